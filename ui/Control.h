// A lightweight child control: a rectangle of its parent window that paints
// itself into the parent's image and takes the mouse over its area.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/Geometry.h"
#include "ui/Image.h"
#include "ui/Region.h"

namespace updater {

class Window;

// Window thread only. A control has no native window: its parent routes the
// mouse to it and draws it after its own paint_event, in attach order. The
// control object belongs to whoever made it (usually a member of the parent
// window's class); it detaches itself when destroyed, and it outlives or dies
// before its parent as it likes.
//
// Mouse: the control gets the events at points inside its rectangle and, when
// it has one, its shape, while it is visible and enabled; the points it gets
// are in its own coordinates (0,0 = its top-left corner). Points outside its
// shape, and everything while it is disabled or hidden, go to the parent
// window as if the control were not there. A press on the control makes it
// the pressed control: it then gets every move and the release, wherever the
// pointer is, and no other control or the parent sees them. A release over
// the control (rectangle and shape, still enabled) sends command_event(id) to
// the parent after mouseup_event. mouseleave_event comes once when the pointer
// leaves the control (held back while it is pressed), when it is disabled or
// hidden under the pointer, and when the parent window loses the pointer.
class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Attaches the control to `parent` at `rect` (parent client coordinates).
  // False when it is already attached. The parent need not be created yet.
  bool Create(Window& parent, int id, const Rect& rect);
  // Detaches it (killing its timers); it can be created again.
  void Destroy();
  Window* parent() const { return parent_; }
  int id() const { return id_; }

  const Rect& rect() const { return rect_; }
  void SetRect(const Rect& rect);
  // The shape in control coordinates; points outside it belong to the parent
  // and the parent's pixels show there.
  void SetShape(const Region& shape);
  void ClearShape();
  const Region* shape() const { return shape_ ? &*shape_ : nullptr; }

  // Disabling or hiding a control that is pressed or under the pointer ends
  // that (mouseleave_event, no command).
  void Enable(bool enabled);
  bool IsEnabled() const { return enabled_; }
  void Show(bool shown);
  bool IsVisible() const { return visible_; }

  // The caption, UTF-8; drawing it is the control's own business.
  void SetText(const std::string& text);
  const std::string& text() const { return text_; }

  // Invalidate the parent's image under the control (no-op while detached).
  void Invalidate();
  void RedrawNow();

  // Timers by id, as Window::SetTimer, calling this control's timer_event.
  void SetTimer(int id, std::uint32_t milliseconds);
  void KillTimer(int id);

  // The pointer is over the control (and no other control is pressed).
  bool IsHovered() const;
  // The left button went down on the control, is still down, and the pointer
  // is over it: the state in which a release clicks. Changes of it
  // invalidate the control.
  bool IsPressed() const;

  // True when the parent-coordinates point is inside the rectangle and shape.
  bool HitTest(Point parentPoint) const;

  // The image of the last paint_event.
  const Image& surface() const { return surface_; }

 protected:
  // Paint the control into `surface`, an image of the control's size in
  // control coordinates that already holds the parent's pixels under the
  // control; its clip box is the out-of-date part. Only the pixels inside the
  // shape reach the parent. Default: nothing (the parent shows through).
  virtual void paint_event(Image& surface);
  virtual void mousemove_event(Point point);
  virtual void mouseleave_event();
  virtual void mousedown_event(Point point);
  virtual void mouseup_event(Point point);
  // The second press of a double click. Default: mousedown_event, so a fast
  // second click presses like the first.
  virtual void doubleclick_event(Point point);
  virtual void timer_event(int id);
  // Set a cursor and return true; false asks the parent window's
  // setcursor_event next.
  virtual bool setcursor_event(Point point);

 private:
  friend class Window;

  Point ToLocal(Point parentPoint) const { return {parentPoint.x - rect_.left, parentPoint.y - rect_.top}; }

  std::shared_ptr<char> life_ = std::make_shared<char>();
  Window* parent_ = nullptr;
  int id_ = 0;
  Rect rect_;
  std::optional<Region> shape_;
  bool enabled_ = true;
  bool visible_ = true;
  std::string text_;
  Image surface_;
  bool pressedOver_ = false;  // while pressed: the pointer is over it
};

}  // namespace updater
