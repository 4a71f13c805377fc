#include "ui/Window.h"

#include <SDL.h>

#include <algorithm>
#include <utility>

#include "ui/Application.h"
#include "ui/Control.h"
#include "ui/ImageSurface.h"
#include "ui/LayeredWindow.h"
#include "ui/NativeWindow.h"

namespace updater {

namespace {

// An empty rectangle counts as nothing here, not as a point. Joining {} with {10,10,20,20} gives
// {10,10,20,20}; a plain min/max would stretch it to {0,0,20,20}.
Rect BoundingBox(const Rect& a, const Rect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

// SDL asks this on X11 for every left press: a draggable answer makes the
// window manager move the window and the press never reaches us.
struct WindowHitTest {
  // The data pointer is the Window that Create registered. It stays valid because the destructor
  // destroys the native window first.
  static SDL_HitTestResult Answer(SDL_Window*, const SDL_Point* area, void* data) {
    auto* window = static_cast<Window*>(data);
    return window->HitTestForSystem({area->x, area->y}) == HitArea::Caption ? SDL_HITTEST_DRAGGABLE
                                                                            : SDL_HITTEST_NORMAL;
  }
};

Window::Window() = default;

// Goes straight to DestroyNative, so this window's destroy_event does not run here, while owned
// windows still get theirs through Destroy.
Window::~Window() {
  Application* application = Application::Instance();
  if (native_ != nullptr) {
    DestroyOwnedWindows();
    DestroyNative();
  }
  // The controls are not deleted here and may outlive the window, so their link back to it must be
  // cut.
  for (Control* control : controls_) {
    control->parent_ = nullptr;
    control->pressedOver_ = false;
  }
  // SetTimer works without a native window, so timers can exist even when DestroyNative had
  // nothing to do. Their callbacks hold a plain pointer to this window.
  if (application != nullptr) application->KillTimers(this);
}

// Fails if the window already exists. The new window starts hidden and needs Show. An empty size
// is kept as 0 in width_ and height_ while the native window gets at least 1x1;
// SyncNativeVisibility keeps such a window off the screen.
bool Window::Create(const WindowOptions& options) {
  Application* application = Application::Instance();
  if (application == nullptr || !application->ok() || native_ != nullptr) return false;
  const int width = std::max(0, options.rect.width());
  const int height = std::max(0, options.rect.height());
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
  if (!options.taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
  native_ = SDL_CreateWindow(options.title.c_str(), options.rect.left, options.rect.top, std::max(width, 1),
                             std::max(height, 1), flags);
  if (native_ == nullptr) return false;
  nativeId_ = SDL_GetWindowID(native_);
  nativeShown_ = false;
  title_ = options.title;
  x_ = options.rect.left;
  y_ = options.rect.top;
  width_ = width;
  height_ = height;
  visible_ = false;
  maximized_ = false;
  minimized_ = false;
  invalid_ = {0, 0, width_, height_};
  SDL_SetWindowHitTest(native_, &WindowHitTest::Answer, this);  // unsupported on the dummy driver
  // The native link needs the owner's native window, so an owner that is not created yet is
  // dropped and the window stands alone.
  owner_ = (options.owner != nullptr && options.owner->IsCreated()) ? options.owner : nullptr;
  if (owner_ != nullptr) ApplyNativeOwner(native_, owner_->native_);
  // A shape set before Create, or left from an earlier native window, takes effect now.
  if (shape_) shapeShown_ = ApplyNativeShape(native_, shape_->rects(), false);
  application->RegisterWindow(this);
  return true;
}

// Owned windows go first, then destroy_event runs while the native window still exists, then the
// native window goes. destroying_ turns a nested Destroy from one of those handlers into a no-op;
// it is reset at the end so that the object can be created and destroyed again.
void Window::Destroy() {
  if (native_ == nullptr || destroying_) return;
  destroying_ = true;
  std::weak_ptr<char> guard = life_;
  DestroyOwnedWindows();
  if (guard.expired()) return;
  destroy_event();
  if (guard.expired()) return;
  DestroyNative();
  destroying_ = false;
}

void Window::DestroyOwnedWindows() {
  Application* application = Application::Instance();
  if (application == nullptr) return;
  // Works on a snapshot, since destroying a window unregisters it and changes the application's
  // list. A handler may also delete or re-own a later entry, hence the second check before each
  // Destroy.
  std::vector<std::pair<Window*, std::weak_ptr<char>>> owned;
  for (Window* window : application->windows()) {
    if (window->owner_ == this) owned.emplace_back(window, window->life_);
  }
  for (auto& [window, guard] : owned) {
    if (!guard.expired() && window->owner_ == this) window->Destroy();
  }
}

void Window::DestroyNative() {
  if (native_ == nullptr) return;
  Application* application = Application::Instance();
  if (application != nullptr) {
    application->KillTimers(this);
    for (Control* control : controls_) application->KillTimers(control);
    if (captured_ || pressed_ != nullptr) application->SetMouseCapture(false);
  }
  for (Control* control : controls_) control->pressedOver_ = false;
  hovered_ = nullptr;
  pressed_ = nullptr;
  captured_ = false;
  captureHeld_ = false;
  buttonDown_ = false;
  pointerInside_ = false;
  pointerAway_ = false;
  lastPressTarget_ = nullptr;
  if (application != nullptr) application->UnregisterWindow(this);
  SDL_DestroyWindow(native_);
  native_ = nullptr;
  nativeId_ = 0;
  nativeShown_ = false;
  visible_ = false;
  maximized_ = false;
  minimized_ = false;
  shapeShown_ = false;
  owner_ = nullptr;
  invalid_ = {};
}

// visible_ records the wish to be shown. With an empty size the native window stays hidden until
// ApplyGeometry gives it an area, yet show_event(true) is sent at once.
void Window::Show() {
  if (native_ == nullptr || visible_) return;
  visible_ = true;
  invalid_ = {0, 0, width_, height_};
  SyncNativeVisibility();
  show_event(true);
}

void Window::Hide() {
  if (native_ == nullptr || !visible_) return;
  std::weak_ptr<char> guard = life_;
  visible_ = false;
  SyncNativeVisibility();
  show_event(false);
  if (guard.expired()) return;
  // A hidden window cannot finish a press, so it is dropped with neither mouseup_event nor a
  // command. The hover is cleared too, unless the window itself holds the capture.
  EndPress();
  if (guard.expired()) return;
  if (!captured_) LeavePointer();
}

// nativeShown_ is what SDL was last told, so SDL is called only on a change. A visible 0x40 window
// stays hidden; resizing it to 100x40 shows it.
void Window::SyncNativeVisibility() {
  const bool wanted = native_ != nullptr && visible_ && width_ > 0 && height_ > 0;
  if (wanted == nativeShown_) return;
  nativeShown_ = wanted;
  if (wanted) {
    SDL_ShowWindow(native_);
  } else {
    SDL_HideWindow(native_);
  }
}

void Window::Move(int x, int y) { ApplyGeometry(x, y, width_, height_); }

void Window::SetClientSize(int width, int height) { ApplyGeometry(x_, y_, width, height); }

void Window::SetRect(const Rect& screenRect) {
  ApplyGeometry(screenRect.left, screenRect.top, screenRect.width(), screenRect.height());
}

// The one path for moves and resizes. Negative sizes become 0, and without a native window the
// values are only stored, with no events. A pure resize also ends in position_changed_event, after
// size_event.
void Window::ApplyGeometry(int x, int y, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  const bool moved = x != x_ || y != y_;
  const bool resized = width != width_ || height != height_;
  if (!moved && !resized) return;
  // Stored before SDL is called, so that HandleMoved finds the same position when SDL reports this
  // move back and sends no second event.
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  if (native_ == nullptr) return;
  // An empty size is not passed to SDL; the window is hidden by SyncNativeVisibility instead.
  if (resized && width > 0 && height > 0) SDL_SetWindowSize(native_, width, height);
  if (moved) SDL_SetWindowPosition(native_, x, y);
  SyncNativeVisibility();
  std::weak_ptr<char> guard = life_;
  if (resized) {
    invalid_ = {0, 0, width_, height_};
    size_event(width_, height_);
    if (guard.expired()) return;
  }
  position_changed_event(rect());
}

// Centres over the owner if that is on screen, else in the usable area of the display. For an
// owner at (100,100) of 800x600 and a window of 400x200, left is 100 + 400 / 2 = 300 and top is
// 100 + 400 / 2 = 300. If the display cannot be queried the window stays where it is.
void Window::Center() {
  Rect area;
  if (owner_ != nullptr && owner_->visible_ && !owner_->minimized_ && owner_->width_ > 0 && owner_->height_ > 0) {
    area = owner_->rect();
  } else {
    int display = native_ != nullptr ? SDL_GetWindowDisplayIndex(native_) : 0;
    if (display < 0) display = 0;
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(display, &bounds) != 0) return;
    area = Rect::FromSize(bounds.x, bounds.y, bounds.w, bounds.h);
  }
  Move(area.left + (area.width() - width_) / 2, area.top + (area.height() - height_) / 2);
}

// Maximizing is an ordinary move and resize to the display's usable area, not an SDL state.
// normalRect_ must be taken before ApplyGeometry overwrites the position and size.
void Window::Maximize() {
  if (native_ == nullptr || maximized_) return;
  int display = SDL_GetWindowDisplayIndex(native_);
  if (display < 0) display = 0;
  SDL_Rect bounds;
  if (SDL_GetDisplayUsableBounds(display, &bounds) != 0) return;
  normalRect_ = rect();
  maximized_ = true;
  ApplyGeometry(bounds.x, bounds.y, bounds.w, bounds.h);
}

void Window::Minimize() {
  if (native_ == nullptr || minimized_) return;
  minimized_ = true;
  SDL_MinimizeWindow(native_);
}

// Undoes one state per call, minimizing first. A window that was maximized and then minimized
// comes back maximized, and a second call returns it to normalRect_.
void Window::Restore() {
  if (native_ == nullptr) return;
  if (minimized_) {
    minimized_ = false;
    SDL_RestoreWindow(native_);
    return;
  }
  if (!maximized_) return;
  maximized_ = false;
  ApplyGeometry(normalRect_.left, normalRect_.top, normalRect_.width(), normalRect_.height());
}

void Window::SetTitle(const std::string& title) {
  title_ = title;
  if (native_ != nullptr) SDL_SetWindowTitle(native_, title_.c_str());
  title_changed_event();
}

bool Window::SetIcon(const Image& icon) {
  if (native_ == nullptr) return false;
  SDL_Surface* surface = CreateAlphaSurface(icon);
  if (surface == nullptr) return false;
  SDL_SetWindowIcon(native_, surface);
  // SDL keeps its own copy of the icon, so the surface can be freed at once.
  SDL_FreeSurface(surface);
  return true;
}

// The shape is remembered without a native window too, and IsInside uses it whether or not the
// system could apply it.
void Window::SetShape(const Region& shape) {
  shape_ = shape;
  shapeShown_ = native_ != nullptr && ApplyNativeShape(native_, shape_->rects(), false);
}

bool Window::ShowLayeredImage(const Image& image, const Region& area) {
  return native_ != nullptr && ApplyNativeLayeredImage(native_, image, area.rects());
}

void Window::ClearShape() {
  shape_.reset();
  if (native_ != nullptr) ApplyNativeShape(native_, {}, true);
  shapeShown_ = false;
}

void Window::Invalidate() { invalid_ = {0, 0, width_, height_}; }

void Window::Invalidate(const Rect& area) { invalid_ = BoundingBox(invalid_, area.Intersect({0, 0, width_, height_})); }

// Draws before returning. Called from inside a paint handler it only marks the area, because Paint
// refuses to nest and leaves invalid_ for the next run.
void Window::RedrawNow() {
  Invalidate();
  Paint();
}

void Window::RedrawNow(const Rect& area) {
  Invalidate(area);
  Paint();
}

void Window::Paint() {
  if (painting_ || native_ == nullptr || width_ <= 0 || height_ <= 0) return;
  const Rect whole{0, 0, width_, height_};
  if (surface_.width() != width_ || surface_.height() != height_) {
    if (!surface_.Create(width_, height_)) {
      invalid_ = {};
      return;
    }
    // A new buffer holds nothing of the old picture, so a partial repaint would leave the rest
    // undrawn.
    invalid_ = whole;
  }
  const Rect area = invalid_.Intersect(whole);
  // Cleared before the handlers run, so that areas they invalidate are kept for the next Paint.
  invalid_ = {};
  if (area.IsEmpty()) return;

  std::weak_ptr<char> guard = life_;
  painting_ = true;
  surface_.ResetClip();
  surface_.SetClipBox(area);
  paint_event(surface_);
  if (guard.expired()) return;

  // A snapshot, because paint handlers may attach, detach or delete controls. Later controls are
  // drawn over earlier ones, the reverse of the search order in ControlAt.
  std::vector<std::pair<Control*, std::weak_ptr<char>>> controls;
  for (Control* control : controls_) controls.emplace_back(control, control->life_);
  for (auto& [control, controlGuard] : controls) {
    if (controlGuard.expired() || control->parent_ != this || !control->visible_) continue;
    const Rect bounds = control->rect_;
    const Rect target = bounds.Intersect(area);
    if (target.IsEmpty()) continue;
    Image& image = control->surface_;
    if (image.width() != bounds.width() || image.height() != bounds.height()) {
      if (!image.Create(bounds.width(), bounds.height())) continue;
    }
    // The control starts from what lies under it, so it may leave pixels
    // alone and let the parent show through.
    image.ResetClip();
    image.Copy(surface_, 0, 0, bounds.width(), bounds.height(), bounds.left, bounds.top);
    // The clip moves into the control's own coordinates. With bounds {50,20,150,60} and area
    // {60,30,200,200} the target is {60,30,150,60} and the clip {10,10,100,40}.
    image.SetClipBox(target.Offset(-bounds.left, -bounds.top));
    control->paint_event(image);
    if (guard.expired()) return;
    // image belongs to the control, so it must not be touched once the control is gone.
    if (controlGuard.expired() || control->parent_ != this) continue;
    image.ResetClip();
    surface_.ResetClip();
    // Limits the copy back to the area being painted.
    surface_.SetClipBox(target);
    if (!control->shape_) {
      surface_.Copy(image, bounds.left, bounds.top, bounds.width(), bounds.height(), 0, 0);
    } else {
      // Only the pieces of the shape are copied back, so what the control drew outside it is
      // dropped and the parent's pixels stay.
      for (const Rect& piece : control->shape_->rects()) {
        surface_.Copy(image, bounds.left + piece.left, bounds.top + piece.top, piece.width(), piece.height(),
                      piece.left, piece.top);
      }
    }
  }
  surface_.ResetClip();
  painting_ = false;
  Present(area);
}

// Copies part of the buffer to the screen. It does nothing while the window is hidden or when the
// buffer no longer matches the size, as after a resize that has not been painted yet.
void Window::Present(const Rect& area) {
  if (!nativeShown_ || surface_.width() != width_ || surface_.height() != height_) return;
  // Fetched on each call, because SDL makes the old window surface invalid when the window is
  // resized.
  SDL_Surface* target = SDL_GetWindowSurface(native_);
  if (target == nullptr) return;
  SDL_Surface* source = CreateSurfaceView(surface_);
  if (source == nullptr) return;
  SDL_Rect from{area.left, area.top, area.width(), area.height()};
  // SDL_BlitSurface writes the clipped result into its target rectangle, so it gets a copy and
  // `from` stays intact for the update call.
  SDL_Rect to = from;
  SDL_BlitSurface(source, &from, target, &to);
  SDL_FreeSurface(source);
  SDL_UpdateWindowSurfaceRects(native_, &from, 1);
}

void Window::SetTimer(int id, std::uint32_t milliseconds) {
  Application* application = Application::Instance();
  if (application == nullptr) return;
  // The callback holds a plain `this`, so timers must be killed before the window dies;
  // DestroyNative and the destructor do that.
  application->SetTimer(this, id, milliseconds, [this, id] { timer_event(id); });
}

void Window::KillTimer(int id) {
  if (Application* application = Application::Instance()) application->KillTimer(this, id);
}

void Window::CaptureMouse() {
  Application* application = Application::Instance();
  if (application == nullptr || native_ == nullptr || captured_) return;
  for (Window* window : application->windows()) {
    window->captured_ = false;
    window->captureHeld_ = false;
  }
  captured_ = true;
  captureHeld_ = application->SetMouseCapture(true);
}

void Window::ReleaseMouse() {
  if (!captured_) return;
  captured_ = false;
  if (pressed_ == nullptr) DropSystemCapture();
}

void Window::DropSystemCapture() {
  captureHeld_ = false;
  if (Application* application = Application::Instance()) application->SetMouseCapture(false);
}

void Window::Focus() {
  Application* application = Application::Instance();
  if (application == nullptr || native_ == nullptr) return;
  if (nativeShown_) SDL_RaiseWindow(native_);
  application->SetFocusWindow(this);
}

bool Window::HasFocus() const {
  Application* application = Application::Instance();
  return application != nullptr && native_ != nullptr && application->focusWindow() == this;
}

// pointer_ is only current while the pointer is inside or its moves are routed here by a capture
// or press; otherwise there is no position to give.
std::optional<Point> Window::pointerPosition() const {
  if (pointerInside_ || captured_ || pressed_ != nullptr) return pointer_;
  return std::nullopt;
}

Control* Window::FindControl(int id) const {
  for (Control* control : controls_) {
    if (control->id_ == id) return control;
  }
  return nullptr;
}

void Window::EndModal(int result) {
  bool found = false;
  if (Application* application = Application::Instance()) application->EndModal(this, result, &found);
  // No modal run was found for this window, so the result is kept.
  if (!found) pendingModalResult_ = result;
}

void Window::SendCommand(int id) { command_event(id); }

void Window::PostCloseRequest() {
  Post([this] { HandleCloseRequest(); });
}

void Window::Post(std::function<void()> work) {
  if (Application* application = Application::Instance()) application->PostGuarded(life_, std::move(work));
}

// Default handlers.

void Window::paint_event(Image& surface) { surface.Fill(surface.clipBox(), 0); }
void Window::size_event(int, int) {}
void Window::position_changed_event(const Rect&) {}
void Window::show_event(bool) {}
void Window::mousemove_event(Point) {}
void Window::mouseleave_event() {}
void Window::mousedown_event(Point) {}
void Window::mouseup_event(Point) {}
void Window::doubleclick_event(Point) {}
bool Window::setcursor_event(Point) { return false; }
void Window::timer_event(int) {}
bool Window::keydown_event(int) { return false; }
void Window::command_event(int) {}
void Window::close_event() { command_event(kCancelCommand); }
void Window::destroy_event() {}
void Window::focus_event(bool) {}
void Window::capturelost_event() {}
void Window::title_changed_event() {}
HitArea Window::hit_test(Point) { return HitArea::Client; }

// Routing of the display's events.

bool Window::IsInside(Point point) const {
  return Rect{0, 0, width_, height_}.Contains(point) && (!shape_ || shape_->Contains(point));
}

// Searches from the last control back, so the one drawn on top wins. Hidden and disabled controls
// are passed over, and the press goes to what lies beneath them.
Control* Window::ControlAt(Point point) const {
  for (auto control = controls_.rbegin(); control != controls_.rend(); ++control) {
    if ((*control)->visible_ && (*control)->enabled_ && (*control)->HitTest(point)) return *control;
  }
  return nullptr;
}

// Controls inside a caption area stay clickable because they are checked before hit_test. During a
// capture or press the answer stays Client, so that no system drag starts.
HitArea Window::HitTestForSystem(Point point) {
  if (captured_ || pressed_ != nullptr || ControlAt(point) != nullptr) return HitArea::Client;
  return hit_test(point);
}

void Window::SetHover(Control* control) {
  if (control == hovered_) return;
  Control* previous = hovered_;
  // Switched before the handler runs, so that it sees the new state. The handler may destroy the
  // window, so callers check their guard before going on.
  hovered_ = control;
  if (previous != nullptr) previous->mouseleave_event();
}

// The control is told before the window. The flags are cleared first, so a nested call from a
// handler does not report the same leave again.
void Window::LeavePointer() {
  const bool wasInside = pointerInside_;
  pointerInside_ = false;
  pointerAway_ = false;
  std::weak_ptr<char> guard = life_;
  if (hovered_ != nullptr) {
    Control* control = hovered_;
    hovered_ = nullptr;
    control->mouseleave_event();
    if (guard.expired()) return;
  }
  if (wasInside) mouseleave_event();
}

void Window::EndPress() {
  if (pressed_ == nullptr) return;
  Control* control = pressed_;
  pressed_ = nullptr;
  control->pressedOver_ = false;
  control->Invalidate();
  if (!captured_) DropSystemCapture();
}

void Window::EndLostPress() {
  std::weak_ptr<char> guard = life_;
  buttonDown_ = false;
  EndPress();
  if (captured_) {
    captured_ = false;
    DropSystemCapture();
    capturelost_event();
    if (guard.expired()) return;
  }
  // As after a release: the pointer leaves, or hovers what it is over.
  if (pointerAway_ || !IsInside(pointer_)) {
    LeavePointer();
  } else {
    SetHover(ControlAt(pointer_));
  }
}

void Window::HandleMouseMove(Point point) {
  Application* application = Application::Instance();
  std::weak_ptr<char> guard = life_;
  pointer_ = point;
  const bool inside = IsInside(point);
  if (pressed_ != nullptr) {
    if (inside) pointerInside_ = true;
    // Remembered so that HandleMouseUp can send the leave that is held back during a press or
    // capture.
    pointerAway_ = !inside;
    Control* control = pressed_;
    const bool over = control->HitTest(point);
    // Redraws only when the pointer crosses the control's edge. The control gets the moves in
    // either case, with local coordinates that may lie outside it.
    if (over != control->pressedOver_) {
      control->pressedOver_ = over;
      control->Invalidate();
    }
    control->mousemove_event(control->ToLocal(point));
    return;
  }
  if (captured_) {
    if (inside) pointerInside_ = true;
    pointerAway_ = !inside;
    mousemove_event(point);
    return;
  }
  if (!inside) {
    LeavePointer();
    return;
  }
  pointerInside_ = true;
  SetHover(ControlAt(point));
  if (guard.expired()) return;

  Control* control = hovered_;
  bool handled = false;
  if (control != nullptr) {
    // The control under the pointer chooses the cursor first, then the window, then the arrow is
    // used.
    handled = control->setcursor_event(control->ToLocal(point));
    if (guard.expired()) return;
  }
  if (!handled) {
    handled = setcursor_event(point);
    if (guard.expired()) return;
  }
  if (!handled && application != nullptr) application->SetCursor(application->arrowCursor());

  // The cursor handlers may have changed the hover. The move goes to the control only if it is
  // still the hovered one, and to the window only if there is none.
  if (hovered_ != nullptr && hovered_ == control) {
    control->mousemove_event(control->ToLocal(point));
  } else if (hovered_ == nullptr) {
    mousemove_event(point);
  }
}

void Window::HandleMouseDown(Point point, int clicks, bool injected) {
  std::weak_ptr<char> guard = life_;
  pointer_ = point;
  // One button: a second press before the release means the release went
  // elsewhere.
  if (buttonDown_ && (pressed_ != nullptr || captured_)) {
    EndLostPress();
    if (guard.expired()) return;
  }
  buttonDown_ = true;
  pressInjected_ = injected;
  const bool secondClick = clicks % 2 == 0;
  if (captured_) {
    const bool doubleClick = secondClick && lastPressTarget_ == this;
    lastPressTarget_ = this;
    if (doubleClick) {
      doubleclick_event(point);
    } else {
      mousedown_event(point);
    }
    return;
  }
  if (!IsInside(point)) return;
  Control* control = ControlAt(point);
  if (control == nullptr && hit_test(point) != HitArea::Client) {
    // The system drags the window (on X11 the press never gets here).
    lastPressTarget_ = nullptr;
    return;
  }
  if (guard.expired()) return;
  const void* target = control != nullptr ? static_cast<const void*>(control) : static_cast<const void*>(this);
  const bool doubleClick = secondClick && lastPressTarget_ == target;
  lastPressTarget_ = target;
  if (control == nullptr) {
    if (doubleClick) {
      doubleclick_event(point);
    } else {
      mousedown_event(point);
    }
    return;
  }
  pointerInside_ = true;
  SetHover(control);
  if (guard.expired() || hovered_ != control) return;
  pressed_ = control;
  control->pressedOver_ = true;
  if (Application* application = Application::Instance()) captureHeld_ = application->SetMouseCapture(true);
  control->Invalidate();
  if (doubleClick) {
    control->doubleclick_event(control->ToLocal(point));
  } else {
    control->mousedown_event(control->ToLocal(point));
  }
}

void Window::HandleMouseUp(Point point) {
  std::weak_ptr<char> guard = life_;
  pointer_ = point;
  buttonDown_ = false;
  if (pressed_ != nullptr) {
    Control* control = pressed_;
    std::weak_ptr<char> controlGuard = control->life_;
    const int id = control->id_;
    const bool releasedOver = control->HitTest(point);
    EndPress();
    control->mouseup_event(control->ToLocal(point));
    if (guard.expired()) return;
    if (releasedOver && !controlGuard.expired() && control->parent_ == this && control->enabled_ && control->visible_) {
      command_event(id);
      if (guard.expired()) return;
    }
    if (captured_ || pressed_ != nullptr) return;
    if (pointerAway_ || !IsInside(point)) {
      LeavePointer();
    } else {
      SetHover(ControlAt(point));
    }
    return;
  }
  if (captured_) {
    mouseup_event(point);
    if (guard.expired()) return;
    if (!captured_ && pressed_ == nullptr && pointerAway_) LeavePointer();
    return;
  }
  if (!IsInside(point)) return;
  if (Control* control = ControlAt(point)) {
    control->mouseup_event(control->ToLocal(point));
  } else {
    mouseup_event(point);
  }
}

void Window::HandlePointerLeft() {
  if (captured_ || pressed_ != nullptr) {
    pointerAway_ = true;
    // Without the system's capture nothing tells us of a release outside:
    // leaving with the button up ends the press.
    Application* application = Application::Instance();
    if (buttonDown_ && !captureHeld_ && application != nullptr && !application->IsLeftButtonDown(pressInjected_)) {
      EndLostPress();
    }
    return;
  }
  LeavePointer();
}

void Window::HandleKeyDown(int key) {
  std::weak_ptr<char> guard = life_;
  // A key that the handler takes, or a handler that destroys the window, ends it here; otherwise
  // Escape and Enter become the cancel and OK commands.
  if (keydown_event(key) || guard.expired()) return;
  if (key == Key::Escape) {
    command_event(kCancelCommand);
  } else if (key == Key::Enter) {
    command_event(kOkCommand);
  }
}

void Window::HandleCloseRequest() { close_event(); }

void Window::HandleMoved() {
  if (native_ == nullptr || !nativeShown_) return;
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(native_, &x, &y);
  // Moves made by ApplyGeometry are already stored, so only moves from outside, such as a drag by
  // the user, raise the event.
  if (x == x_ && y == y_) return;
  x_ = x;
  y_ = y;
  position_changed_event(rect());
}

void Window::HandleExposed() {
  std::weak_ptr<char> guard = life_;
  if (!invalid_.IsEmpty()) Paint();
  if (guard.expired()) return;
  // The screen may have lost its pixels though nothing is invalid, so the whole buffer is copied
  // again.
  Present({0, 0, width_, height_});
}

void Window::HandleMinimized(bool minimized) { minimized_ = minimized; }

void Window::HandleFocus(bool gained) {
  Application* application = Application::Instance();
  if (application == nullptr) return;
  const bool pressOpen = buttonDown_ && (pressed_ != nullptr || captured_);
  if (gained) {
    // The press came before the focus, so the system refused its capture:
    // take it now that it can be had.
    if (pressOpen && !captureHeld_) captureHeld_ = application->SetMouseCapture(true);
    application->SetFocusWindow(this);
  } else {
    // The system gives up the capture with the focus.
    std::weak_ptr<char> guard = life_;
    if (pressOpen) EndLostPress();
    if (guard.expired()) return;
    if (application->focusWindow() == this) application->SetFocusWindow(nullptr);
  }
}

// Controls.

void Window::AttachControl(Control* control) {
  // The newest control goes on top, both in drawing and in hit testing. The list holds plain
  // pointers, so a control must be detached before it dies.
  controls_.push_back(control);
  Invalidate(control->rect_);
}

void Window::DetachControl(Control* control) {
  std::erase(controls_, control);
  // Forgotten without a mouseleave_event, unlike in ControlUnavailable, where the control stays
  // attached.
  if (hovered_ == control) hovered_ = nullptr;
  if (pressed_ == control) EndPress();
  // Targets are compared by address, and a new control could be given the same one; its first
  // press might then pass for a double-click.
  if (lastPressTarget_ == control) lastPressTarget_ = nullptr;
  control->pressedOver_ = false;
  Invalidate(control->rect_);
}

// The control stays in the list but loses its press, without a command, and its hover.
void Window::ControlUnavailable(Control* control) {
  if (pressed_ == control) EndPress();
  if (hovered_ == control) {
    hovered_ = nullptr;
    control->mouseleave_event();
  }
}

}  // namespace updater
