/*
 * Keeps a control's own state and passes what concerns the window on to the parent. A null parent_
 * means detached, and calls that need the window then do nothing. Which control is hovered or
 * pressed is stored in the Window; timers live in the Application, keyed by this control's
 * address.
 */
#include "ui/Control.h"

#include "ui/Application.h"
#include "ui/Window.h"

namespace updater {

Control::Control() = default;

Control::~Control() {
  Destroy();
  // SetTimer also works while detached, and Destroy returns early then, so timers are killed here
  // too; each holds `this`.
  if (Application* application = Application::Instance()) application->KillTimers(this);
}

bool Control::Create(Window& parent, int id, const Rect& rect) {
  if (parent_ != nullptr) return false;
  parent_ = &parent;
  id_ = id;
  rect_ = rect;
  parent.AttachControl(this);
  return true;
}

void Control::Destroy() {
  if (parent_ == nullptr) return;
  if (Application* application = Application::Instance()) application->KillTimers(this);
  Window* parent = parent_;
  // Cleared first, so a Destroy called again from within DetachControl returns at once.
  parent_ = nullptr;
  parent->DetachControl(this);
}

void Control::SetRect(const Rect& rect) {
  if (rect == rect_) return;
  // The old area is redrawn too, or the control's pixels would stay there.
  Invalidate();
  rect_ = rect;
  Invalidate();
}

void Control::SetShape(const Region& shape) {
  shape_ = shape;
  Invalidate();
}

void Control::ClearShape() {
  shape_.reset();
  Invalidate();
}

void Control::Enable(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  // ControlUnavailable can run handlers that destroy this control; life_ dies with it, so the
  // guard tells whether Invalidate may still touch members.
  std::weak_ptr<char> guard = life_;
  if (!enabled && parent_ != nullptr) parent_->ControlUnavailable(this);
  if (!guard.expired()) Invalidate();
}

void Control::Show(bool shown) {
  if (shown == visible_) return;
  visible_ = shown;
  std::weak_ptr<char> guard = life_;
  if (!shown && parent_ != nullptr) parent_->ControlUnavailable(this);
  if (!guard.expired()) Invalidate();
}

void Control::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  Invalidate();
}

void Control::Invalidate() {
  if (parent_ != nullptr) parent_->Invalidate(rect_);
}

void Control::RedrawNow() {
  if (parent_ != nullptr) parent_->RedrawNow(rect_);
}

void Control::SetTimer(int id, std::uint32_t milliseconds) {
  Application* application = Application::Instance();
  if (application == nullptr) return;
  application->SetTimer(this, id, milliseconds, [this, id] { timer_event(id); });
}

void Control::KillTimer(int id) {
  if (Application* application = Application::Instance()) application->KillTimer(this, id);
}

bool Control::IsHovered() const {
  if (parent_ == nullptr || parent_->hovered_ != this) return false;
  return parent_->pressed_ == nullptr || (parent_->pressed_ == this && pressedOver_);
}

bool Control::IsPressed() const { return parent_ != nullptr && parent_->pressed_ == this && pressedOver_; }

bool Control::HitTest(Point parentPoint) const {
  // The shape is in control coordinates: with the rectangle at (10, 20), point (15, 22) is tested
  // as (5, 2).
  return rect_.Contains(parentPoint) && (!shape_ || shape_->Contains(ToLocal(parentPoint)));
}

void Control::paint_event(Image&) {}
void Control::mousemove_event(Point) {}
void Control::mouseleave_event() {}
void Control::mousedown_event(Point) {}
void Control::mouseup_event(Point) {}
void Control::doubleclick_event(Point point) { mousedown_event(point); }
void Control::timer_event(int) {}
bool Control::setcursor_event(Point) { return false; }

}  // namespace updater
