// A top-level window that paints itself into an off-screen image and is told
// about input and changes through one virtual handler per event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Geometry.h"
#include "ui/Image.h"
#include "ui/Region.h"

struct SDL_Window;

namespace updater {

class Control;
class Window;

// Key codes given to keydown_event: SDL key codes, which equal the ASCII code
// for printable keys, Esc and Enter (the keypad's Enter arrives as Enter).
namespace Key {
inline constexpr int Escape = 27;
inline constexpr int Enter = 13;
}  // namespace Key

// The commands a window gives itself: Enter not taken by keydown_event sends
// kOkCommand, Esc and close requests send kCancelCommand.
inline constexpr int kOkCommand = 1;
inline constexpr int kCancelCommand = 2;

// What a point of the window is for the system: Caption lets the user drag
// the window by it.
enum class HitArea { Client, Caption };

struct WindowOptions {
  std::string title;        // UTF-8
  Rect rect;                // the client area in screen coordinates; width and height may be 0
  bool borderless = true;   // no system caption or border: the window draws everything
  bool taskbar = true;      // false: no task-bar entry (pop-ups and helper windows)
  Window* owner = nullptr;  // an owned window stays above its owner and is destroyed with it
};

// Everything here is for the window thread only, except Post. All points
// and rectangles are in client coordinates unless said otherwise; a
// borderless window's client area is the whole window.
//
// Painting: the window keeps one 32-bit off-screen image of its client size.
// Invalidate marks (part of) it out of date; the next pass of the
// Application (or RedrawNow at once) sets the image's clip box to the out of
// date area, calls paint_event, which paints everything (there is no separate
// erase), draws the controls over it, and shows the area on the display in
// one copy. surface() is that image, for tests and screenshots.
//
// Size 0: a window may have a width or height of 0. It then keeps its logical
// size and position but has nothing on the display (the native window is
// hidden) until it is given a size again.
//
// Mouse: only the left button is seen. On a pointer move the window (or the
// control under it) first gets setcursor_event, then mousemove_event; a
// control gets the events of the points inside its rectangle and shape
// (Control). The second press of a double click (within the desktop's
// double-click time and 2 pixels of the first) comes as doubleclick_event
// instead of mousedown_event, when both presses hit the same control or the
// window itself. A press where hit_test answers Caption starts the system's
// window drag and is not delivered. mouseleave_event comes once when the
// pointer leaves the client area or the window's shape; while the mouse is
// captured it is held back until the button is released.
//
// A lost release: the system captures the mouse for a press only while one
// of our windows has the keyboard focus (a click into an inactive window has
// none yet; a focus gained during the press captures it then), so the
// release of an uncaptured press can go to another program. A press (on a
// control, or on the window while it holds the capture) then ends as if
// released outside, without a click, at the first of: the next press (handled
// as a new press), the loss of the focus, and the pointer leaving while the
// button is up. The window's capture ends with it (capturelost_event).
//
// A handler may destroy its window (or delete it); the layer touches nothing
// of a window after it is gone.
class Window {
 public:
  Window();
  // Destroys the native window without calling destroy_event (the derived
  // part is already gone): derived windows that want destroy_event call
  // Destroy in their own destructor. Controls are detached, pending posts
  // dropped, timers killed.
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Makes the native window, hidden. False when there is no Application,
  // the window already exists, or SDL fails. size_event is not called for the
  // initial size.
  bool Create(const WindowOptions& options);
  // Destroys the windows it owns, calls destroy_event, kills its timers and
  // its controls' timers, releases capture and focus, ends a modal loop
  // running for it (with -1 unless EndModal came first), and destroys the
  // native window. The object stays usable for a new Create; its controls
  // stay attached.
  void Destroy();
  bool IsCreated() const { return native_ != nullptr; }

  // Show and Hide call show_event when the visibility changes. Showing
  // invalidates the whole window; hiding ends a control's press (no command)
  // and sends the mouse leave.
  void Show();
  void Hide();
  bool IsVisible() const { return visible_; }

  // Geometry. Each change of a created window calls size_event (when the
  // size changed) and then position_changed_event, before it returns.
  void Move(int x, int y);
  void SetClientSize(int width, int height);  // keeps the position
  void SetRect(const Rect& screenRect);       // client area in screen coordinates
  // Centres the window on its owner, or on the usable area of its display
  // when it has none (an owner hidden, minimised or of size 0 counts as
  // none).
  void Center();
  Rect rect() const { return Rect::FromSize(x_, y_, width_, height_); }  // screen coordinates
  int width() const { return width_; }
  int height() const { return height_; }

  // Maximize fills the usable area of the display and remembers the normal
  // rectangle; Restore brings a minimised window back, otherwise a maximised
  // one to its normal rectangle. The maximised state is the layer's own (the
  // same on every driver); minimising is the window manager's.
  void Maximize();
  void Minimize();
  void Restore();
  bool IsMaximized() const { return maximized_; }
  bool IsMinimized() const { return minimized_; }

  // The title (UTF-8); SetTitle then calls title_changed_event.
  void SetTitle(const std::string& title);
  const std::string& title() const { return title_; }
  // The window's icon. Alpha as for Cursor. False when SDL cannot take it.
  bool SetIcon(const Image& icon);

  // The window's shape (client coordinates): outside it nothing is shown and
  // the mouse reaches the window below. On displays without shapes only the
  // layer's own routing of injected input follows it. The shape stays until
  // ClearShape; it does not follow size changes.
  void SetShape(const Region& shape);
  void ClearShape();
  // Shows `image` (the client size, fourth bytes alpha) inside `area`
  // blended over what lies below the window, where the system blends windows
  // (ui/LayeredWindow.h); outside `area` the window is neither seen nor hit,
  // and its own painting no longer shows. False elsewhere (X11), and nothing
  // changes.
  bool ShowLayeredImage(const Image& image, const Region& area);
  const Region* shape() const { return shape_ ? &*shape_ : nullptr; }
  // True when the display applied the last shape (X11 with the Shape
  // extension).
  bool isShapeShown() const { return shapeShown_; }

  void Invalidate();
  void Invalidate(const Rect& area);
  // Paints the out-of-date area together with `area` (default: the whole
  // window) at once, also while hidden; shown only while visible.
  void RedrawNow();
  void RedrawNow(const Rect& area);
  const Image& surface() const { return surface_; }

  // Timers by id: timer_event(id) every `milliseconds` (at least 1) on the
  // window thread until KillTimer. Setting an id that runs restarts it with the
  // new period. Timers run whether or not the window is visible.
  void SetTimer(int id, std::uint32_t milliseconds);
  void KillTimer(int id);

  // While captured, all mouse events go to the window itself (not to its
  // controls), also from outside it. One window holds the capture at a time.
  // A capture taken for a press whose release was lost ends with that press
  // (see above).
  void CaptureMouse();
  void ReleaseMouse();
  bool HasCapture() const { return captured_; }

  // Keyboard focus: key events go to the focused window. Focus raises the
  // window and calls focus_event(false) on the window that had the focus and
  // focus_event(true) here.
  void Focus();
  bool HasFocus() const;

  // The last pointer position seen over the window (or anywhere while it has
  // the capture or a control is pressed); nothing while the pointer is away.
  std::optional<Point> pointerPosition() const;

  Window* owner() const { return owner_; }
  // The attached controls in painting order (later ones on top).
  const std::vector<Control*>& controls() const { return controls_; }
  Control* FindControl(int id) const;

  // Ends the modal loop run for this window with `result` (Application).
  void EndModal(int result);
  // Calls command_event(id) now.
  void SendCommand(int id);
  // Queues close_event, as the window manager's close button does.
  void PostCloseRequest();

  // Any thread, while this object exists. Like Application::Post, in the same
  // order as all posts, but the work is dropped when this object has been
  // destroyed by the time it would run.
  void Post(std::function<void()> work);

  // The SDL window, for the layer's own use; null while not created.
  SDL_Window* native() const { return native_; }

 protected:
  // Paint every pixel of the out-of-date area (surface.clipBox()); drawing is
  // clipped to it. The image has the client size. Default: black.
  virtual void paint_event(Image& surface);
  virtual void size_event(int width, int height);
  virtual void position_changed_event(const Rect& screenRect);
  virtual void show_event(bool shown);
  virtual void mousemove_event(Point point);
  virtual void mouseleave_event();
  virtual void mousedown_event(Point point);
  virtual void mouseup_event(Point point);
  virtual void doubleclick_event(Point point);
  // Set a cursor (Application::SetCursor) and return true; false leaves the
  // arrow. Not called while the mouse is captured.
  virtual bool setcursor_event(Point point);
  virtual void timer_event(int id);
  // Return true to discard the key. Default false: Esc then sends
  // kCancelCommand and Enter kOkCommand to command_event.
  virtual bool keydown_event(int key);
  // Commands from controls (their id), from SendCommand and the defaults
  // above. Default: nothing.
  virtual void command_event(int id);
  // A close request (window manager, PostCloseRequest). Default: sends
  // kCancelCommand to command_event.
  virtual void close_event();
  // The native window is about to go away.
  virtual void destroy_event();
  virtual void focus_event(bool gained);
  // The capture ended without a release: the press it was taken for lost
  // its release (see above). Forget the press; no click. Default: nothing.
  virtual void capturelost_event();
  virtual void title_changed_event();
  // Asked on a press that no control takes (and by the system on X11).
  // Default: Client.
  virtual HitArea hit_test(Point point);

 private:
  friend class Application;
  friend class Control;
  friend struct WindowHitTest;

  // From the Application's dispatch.
  void HandleMouseMove(Point point);
  void HandleMouseDown(Point point, int clicks, bool injected);
  void HandleMouseUp(Point point);
  void HandlePointerLeft();
  void HandleKeyDown(int key);
  void HandleCloseRequest();
  void HandleMoved();
  void HandleExposed();
  void HandleMinimized(bool minimized);
  void HandleFocus(bool gained);
  HitArea HitTestForSystem(Point point);

  bool IsInside(Point point) const;
  Control* ControlAt(Point point) const;
  void LeavePointer();
  void SetHover(Control* control);
  void EndPress();
  void EndLostPress();
  void DropSystemCapture();
  void DestroyOwnedWindows();
  void Paint();
  void Present(const Rect& area);
  bool NeedsPaint() const { return !invalid_.IsEmpty() && visible_ && native_ != nullptr; }
  void ApplyGeometry(int x, int y, int width, int height);
  void SyncNativeVisibility();
  void DestroyNative();

  // For Control.
  void AttachControl(Control* control);
  void DetachControl(Control* control);
  void ControlUnavailable(Control* control);

  std::shared_ptr<char> life_ = std::make_shared<char>();
  SDL_Window* native_ = nullptr;
  std::uint32_t nativeId_ = 0;
  bool nativeShown_ = false;
  std::string title_;
  Window* owner_ = nullptr;
  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  Rect normalRect_;
  std::optional<Region> shape_;
  bool shapeShown_ = false;

  Image surface_;
  Rect invalid_;
  bool painting_ = false;
  bool destroying_ = false;

  std::vector<Control*> controls_;
  Control* hovered_ = nullptr;
  Control* pressed_ = nullptr;  // the control the left button went down on
  bool captured_ = false;
  bool captureHeld_ = false;    // the system holds the capture for us
  bool buttonDown_ = false;     // a press was seen and no release since
  bool pressInjected_ = false;  // that press was test input
  bool pointerInside_ = false;  // moves were delivered and no leave since
  bool pointerAway_ = false;    // seen outside while captured or pressed: leave on release
  Point pointer_;
  const void* lastPressTarget_ = nullptr;  // for double clicks: a Control or this
  std::optional<int> pendingModalResult_;
};

}  // namespace updater
