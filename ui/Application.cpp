#include "ui/Application.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "ui/Window.h"

namespace updater {

namespace {

std::atomic<Application*> liveApplication{nullptr};

constexpr int kMaxIdlePasses = 100;

// The mouse id of injected button events, so that the button state of an
// injected press is the injected input's and not the real mouse's.
constexpr Uint32 kInjectedMouse = 0x7E570001u;

// A zeroed event of `type`, to be filled in and pushed onto SDL's queue.
SDL_Event EventOfType(std::uint32_t type) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  return event;
}

}  // namespace

Application::Application() : windowThread_(std::this_thread::get_id()) {
  Application* expected = nullptr;
  if (!liveApplication.compare_exchange_strong(expected, this)) {
    error_ = "another Application exists";
    return;
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Windows show their images through the display's own framebuffer. With a
  // renderer behind the window surface SDL would recreate the native window
  // (losing its shape and owner) the first time it is shown.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The second click of a double click lands within 2 pixels of the first,
  // as the classic 4 x 4 double-click rectangle had it (SDL allows 32).
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "2");
  // A click on an inactive window acts at once, as on the desktop this
  // program was made for.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
    error_ = SDL_GetError();
    liveApplication.store(nullptr);
    return;
  }
  wakeEventType_ = SDL_RegisterEvents(2);
  lostReleaseEventType_ = wakeEventType_ + 1;
  if (wakeEventType_ == static_cast<std::uint32_t>(-1)) {
    error_ = "no SDL user event left";
    SDL_Quit();
    liveApplication.store(nullptr);
    return;
  }
  arrow_.reset(new Cursor(Cursor::Kind::Arrow));
  hand_.reset(new Cursor(Cursor::Kind::Hand));
  currentCursor_ = arrow_.get();
  ok_ = true;
}

Application::~Application() {
  if (!ok_) return;
  // Windows still alive lose their native part quietly.
  while (!windows_.empty()) windows_.back()->DestroyNative();
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.clear();
  }
  timers_.clear();
  // With no current cursor, ForgetCursor has nothing to match when the two cursors below are
  // destroyed. They have to go before SDL_Quit, as their destructors call SDL_FreeCursor.
  currentCursor_ = nullptr;
  arrow_.reset();
  hand_.reset();
  SDL_Quit();
  liveApplication.store(nullptr);
}

Application* Application::Instance() { return liveApplication.load(); }

bool Application::IsHeadless() const {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

void Application::Post(std::function<void()> work) { PostGuarded({}, std::move(work)); }

void Application::PostGuarded(std::weak_ptr<char> guard, std::function<void()> work) {
  // An empty weak_ptr also reports expired, so the flag records at posting time that there was a
  // guard to watch.
  const bool guarded = !guard.expired();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back({std::move(guard), guarded, std::move(work)});
    // With three posts before the window thread takes the event, the first sets the flag and
    // pushes; the other two only queue their work.
    if (!wakePending_) {
      wakePending_ = true;
      wake = true;
    }
  }
  if (wake) {
    // Wakes a modal loop asleep in SDL_WaitEvent; one wake event covers every
    // post made until it is taken off the queue.
    SDL_Event event = EventOfType(wakeEventType_);
    SDL_PushEvent(&event);
  }
}

int Application::RunModal(Window& window) {
  if (!window.IsCreated()) return -1;
  if (window.pendingModalResult_) {
    const int result = *window.pendingModalResult_;
    window.pendingModalResult_.reset();
    return result;
  }
  // The frame lives on this stack and modalFrames_ only points to it, so it must be erased before
  // returning. A pass may destroy the window, so nothing below the loop uses `window`.
  ModalFrame frame;
  frame.window = &window;
  modalFrames_.push_back(&frame);
  while (!frame.ended) {
    const bool didWork = RunPass(&frame.ended);
    if (frame.ended) break;
    if (!didWork) WaitForWork();
  }
  modalFrames_.erase(std::find(modalFrames_.begin(), modalFrames_.end(), &frame));
  return frame.result;
}

void Application::ProcessPending() {
  for (int pass = 0; pass < kMaxIdlePasses; ++pass) {
    if (!RunPass(nullptr)) return;
  }
}

bool Application::RunPass(const bool* stop) {
  bool didWork = false;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    didWork = true;
    Dispatch(event);
    if (stop != nullptr && *stop) return true;
  }
  // `|=` evaluates its right side even when didWork is already true, so a busy stage does not hold
  // back the next.
  didWork |= RunPostedWork(stop);
  if (stop != nullptr && *stop) return true;
  didWork |= FireDueTimers(stop);
  if (stop != nullptr && *stop) return true;
  didWork |= PaintInvalidWindows(stop);
  return didWork;
}

void Application::WaitForWork() {
  // UINT64_MAX means that no timer limits the sleep; in manual time it stays so, as real waiting
  // cannot make a timer due.
  std::uint64_t nextDue = UINT64_MAX;
  if (!manualTime_) {
    for (const Timer& timer : timers_) nextDue = std::min(nextDue, timer.due);
  }
  if (nextDue == UINT64_MAX) {
    SDL_WaitEvent(nullptr);
    return;
  }
  const std::uint64_t now = Now();
  if (nextDue <= now) return;
  // The cap keeps the value within int. A timer due in 90,000 ms sleeps 60,000, finds an idle pass
  // and sleeps the other 30,000.
  const std::uint64_t wait = std::min<std::uint64_t>(nextDue - now, 60'000);
  SDL_WaitEventTimeout(nullptr, static_cast<int>(wait));
}

bool Application::RunPostedWork(const bool* stop) {
  // At most as many items as are queued now are run. Work that keeps posting more work therefore
  // cannot starve timers and painting.
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    count = posted_.size();
  }
  bool didWork = false;
  // One item at a time off the shared queue, so that a modal loop started by
  // an item goes on with the next items in order.
  for (std::size_t i = 0; i < count; ++i) {
    Posted item;
    {
      std::lock_guard<std::mutex> lock(postedMutex_);
      if (posted_.empty()) break;
      item = std::move(posted_.front());
      posted_.pop_front();
    }
    didWork = true;
    if (item.guarded && item.guard.expired()) continue;
    // Run without the lock, since the work may call Post, which takes the same mutex.
    item.work();
    if (stop != nullptr && *stop) break;
  }
  return didWork;
}

bool Application::FireDueTimers(const bool* stop) {
  const std::uint64_t now = Now();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> due;  // (due time, serial)
  for (const Timer& timer : timers_) {
    if (timer.due <= now) due.emplace_back(timer.due, timer.serial);
  }
  if (due.empty()) return false;
  // Earliest due time first; equal times go by serial, so the timer set first fires first: (500,
  // 7) before (500, 9) before (510, 3).
  std::sort(due.begin(), due.end());
  for (const auto& entry : due) {
    const std::uint64_t serial = entry.second;
    // Looked up afresh because an earlier handler may have changed timers_. SetTimer gives a
    // restarted timer a new serial, so its old entry finds nothing; one already fired by a nested
    // loop has a later due time.
    auto timer = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.serial == serial; });
    if (timer == timers_.end() || timer->due > now) continue;  // killed or reset meanwhile
    // Counted from now, so missed periods are not made up: with period 100 and due 1000, a pass at
    // 1350 fires once and sets 1450. Done before the call, so a modal loop inside the handler does
    // not fire it again at once, and because the handler may invalidate `timer`.
    timer->due = now + timer->period;
    std::function<void()> fire = timer->fire;  // the handler may kill or reset it
    fire();
    if (stop != nullptr && *stop) break;
  }
  return true;
}

bool Application::PaintInvalidWindows(const bool* stop) {
  // Painting can destroy windows or change windows_, so the candidates are copied first, each with
  // a guard at the same index.
  std::vector<std::weak_ptr<char>> guards;
  std::vector<Window*> candidates;
  for (Window* window : windows_) {
    if (window->NeedsPaint()) {
      guards.push_back(window->life_);
      candidates.push_back(window);
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (guards[i].expired() || !candidates[i]->NeedsPaint()) continue;
    candidates[i]->Paint();
    if (stop != nullptr && *stop) break;
  }
  return !candidates.empty();
}

std::uint64_t Application::Now() const { return manualTime_ ? manualNow_ : SDL_GetTicks64(); }

void Application::SetManualTime(bool manual) {
  if (manual == manualTime_) return;
  if (manual) manualNow_ = SDL_GetTicks64();
  // Leaving manual time at 5000 with the real clock at 9000, a timer due at 5200 moves to 9200 and
  // still has 200 ms left.
  const std::uint64_t before = Now();
  manualTime_ = manual;
  const std::uint64_t after = Now();
  // Timers keep their remaining time across the switch.
  for (Timer& timer : timers_) timer.due = timer.due - before + after;
}

void Application::AdvanceTime(std::uint32_t milliseconds) {
  // The whole step is made before any timer is looked at, so a 10 ms timer fires once, not ten
  // times, for an advance of 100.
  if (manualTime_) manualNow_ += milliseconds;
  ProcessPending();
}

void Application::SetCursor(const Cursor& cursor) {
  currentCursor_ = &cursor;
  if (cursor.native_ != nullptr && SDL_GetCursor() != cursor.native_) SDL_SetCursor(cursor.native_);
}

void Application::ForgetCursor(const Cursor* cursor) {
  if (currentCursor_ == cursor && cursor != arrow_.get()) {
    // Never leave SDL drawing a freed cursor.
    if (arrow_) SetCursor(*arrow_);
  }
}

void Application::SetTimer(const void* owner, int id, std::uint32_t milliseconds, std::function<void()> fire) {
  const std::uint32_t period = std::max<std::uint32_t>(milliseconds, 1);
  auto timer =
      std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.owner == owner && t.id == id; });
  if (timer == timers_.end()) {
    timers_.push_back({});
    timer = timers_.end() - 1;
    timer->owner = owner;
    timer->id = id;
  }
  timer->period = period;
  timer->due = Now() + period;
  timer->serial = nextTimerSerial_++;
  timer->fire = std::move(fire);
}

void Application::KillTimer(const void* owner, int id) {
  std::erase_if(timers_, [&](const Timer& t) { return t.owner == owner && t.id == id; });
}

void Application::KillTimers(const void* owner) {
  std::erase_if(timers_, [&](const Timer& t) { return t.owner == owner; });
}

void Application::RegisterWindow(Window* window) { windows_.push_back(window); }

void Application::UnregisterWindow(Window* window) {
  std::erase(windows_, window);
  if (focusWindow_ == window) focusWindow_ = nullptr;
  for (ModalFrame* frame : modalFrames_) {
    // A result already given by EndModal is kept: EndModal(1) followed by destruction still
    // returns 1.
    if (frame->window == window && !frame->ended) {
      frame->ended = true;
      frame->result = -1;
    }
  }
}

Window* Application::FindWindow(std::uint32_t nativeId) const {
  for (Window* window : windows_) {
    if (window->nativeId_ == nativeId) return window;
  }
  return nullptr;
}

void Application::EndModal(const Window* window, int result, bool* found) {
  *found = false;
  // Searched from the innermost loop outwards, so if a window runs two loops, the inner one ends
  // first. `found` tells the caller whether a loop took the result.
  for (auto frame = modalFrames_.rbegin(); frame != modalFrames_.rend(); ++frame) {
    if ((*frame)->window == window && !(*frame)->ended) {
      (*frame)->ended = true;
      (*frame)->result = result;
      *found = true;
      return;
    }
  }
}

bool Application::SetMouseCapture(bool captured) { return SDL_CaptureMouse(captured ? SDL_TRUE : SDL_FALSE) == 0; }

bool Application::IsLeftButtonDown(bool injectedPress) const {
  if (injectedPress) return injectedButtonDown_;
  return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
}

void Application::SetFocusWindow(Window* window) {
  if (focusWindow_ == window) return;
  Window* previous = focusWindow_;
  // Changed before the events are sent, so handlers see the new focus. The first handler may
  // destroy `window` or move the focus again, hence the checks before the second event.
  focusWindow_ = window;
  std::weak_ptr<char> guard;
  if (window != nullptr) guard = window->life_;
  if (previous != nullptr) previous->focus_event(false);
  if (window != nullptr && !guard.expired() && focusWindow_ == window) window->focus_event(true);
}

void Application::Dispatch(const SDL_Event& event) {
  if (event.type == wakeEventType_) {
    std::lock_guard<std::mutex> lock(postedMutex_);
    wakePending_ = false;
    return;
  }
  if (event.type == lostReleaseEventType_) {
    injectedButtonDown_ = false;
    return;
  }
  switch (event.type) {
    case SDL_MOUSEMOTION:
      if (Window* window = FindWindow(event.motion.windowID)) window->HandleMouseMove({event.motion.x, event.motion.y});
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button != SDL_BUTTON_LEFT) break;
      if (event.button.which == kInjectedMouse) injectedButtonDown_ = true;
      if (Window* window = FindWindow(event.button.windowID)) {
        window->HandleMouseDown({event.button.x, event.button.y}, event.button.clicks,
                                event.button.which == kInjectedMouse);
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button != SDL_BUTTON_LEFT) break;
      if (event.button.which == kInjectedMouse) injectedButtonDown_ = false;
      if (Window* window = FindWindow(event.button.windowID)) window->HandleMouseUp({event.button.x, event.button.y});
      break;
    case SDL_KEYDOWN:
      if (Window* window = FindWindow(event.key.windowID)) {
        const int key = event.key.keysym.sym == SDLK_KP_ENTER ? Key::Enter : static_cast<int>(event.key.keysym.sym);
        window->HandleKeyDown(key);
      }
      break;
    case SDL_WINDOWEVENT: {
      Window* window = FindWindow(event.window.windowID);
      if (window == nullptr) break;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          window->HandleExposed();
          break;
        case SDL_WINDOWEVENT_MOVED:
          window->HandleMoved();
          break;
        case SDL_WINDOWEVENT_LEAVE:
          window->HandlePointerLeft();
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          window->HandleFocus(true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          window->HandleFocus(false);
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          window->HandleMinimized(true);
          break;
        case SDL_WINDOWEVENT_RESTORED:
          window->HandleMinimized(false);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          window->HandleCloseRequest();
          break;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
}

void Application::InjectMouseMove(const Window& window, Point point) {
  SDL_Event event = EventOfType(SDL_MOUSEMOTION);
  event.motion.windowID = window.nativeId_;
  event.motion.x = point.x;
  event.motion.y = point.y;
  SDL_PushEvent(&event);
}

void Application::InjectMouseDown(const Window& window, Point point, int clicks) {
  SDL_Event event = EventOfType(SDL_MOUSEBUTTONDOWN);
  event.button.windowID = window.nativeId_;
  event.button.which = kInjectedMouse;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_PRESSED;
  event.button.clicks = static_cast<Uint8>(std::clamp(clicks, 1, 255));
  event.button.x = point.x;
  event.button.y = point.y;
  SDL_PushEvent(&event);
}

void Application::InjectMouseUp(const Window& window, Point point) {
  SDL_Event event = EventOfType(SDL_MOUSEBUTTONUP);
  event.button.windowID = window.nativeId_;
  event.button.which = kInjectedMouse;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = point.x;
  event.button.y = point.y;
  SDL_PushEvent(&event);
}

void Application::InjectMouseLeave(const Window& window) {
  SDL_Event event = EventOfType(SDL_WINDOWEVENT);
  event.window.windowID = window.nativeId_;
  event.window.event = SDL_WINDOWEVENT_LEAVE;
  SDL_PushEvent(&event);
}

void Application::InjectLostMouseUp() {
  SDL_Event event = EventOfType(lostReleaseEventType_);
  SDL_PushEvent(&event);
}

void Application::InjectFocusChange(const Window& window, bool gained) {
  SDL_Event event = EventOfType(SDL_WINDOWEVENT);
  event.window.windowID = window.nativeId_;
  event.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&event);
}

void Application::InjectKeyDown(const Window& window, int key) {
  SDL_Event event = EventOfType(SDL_KEYDOWN);
  event.key.windowID = window.nativeId_;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  SDL_PushEvent(&event);
}

void Application::InjectCloseRequest(const Window& window) {
  SDL_Event event = EventOfType(SDL_WINDOWEVENT);
  event.window.windowID = window.nativeId_;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&event);
}

}  // namespace updater
