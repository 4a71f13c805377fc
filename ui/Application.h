// The window thread's event loop: starts and stops SDL, runs work posted from
// other threads, fires timers, runs modal loops and sets the mouse cursor.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/Cursor.h"
#include "ui/Geometry.h"

union SDL_Event;

namespace updater {

class Window;

// One Application exists at a time. The thread that constructs it is the
// window thread: every window, control, timer, cursor and modal loop is used
// on that thread only. Post is the one operation for other threads.
//
// Work is done in passes. A pass handles, in this order: the display's
// events (mouse, keys, window changes, injected test input), the work posted
// so far, the timers that are due (each at most once per pass, like a
// coalesced timer message), and the paint of every visible window that was
// invalidated. A modal loop runs passes and sleeps between them until the next
// event, post or timer; ProcessPending runs passes without sleeping.
//
// Headless: on SDL's dummy video driver (SDL_VIDEODRIVER=dummy) windows exist,
// paint into their images and take injected input; shapes, owners and cursors
// are remembered but not drawn, and no drag or message box happens.
class Application {
 public:
  // Starts SDL's video, timer and event parts on the calling thread. SDL is
  // told to leave signals alone, not to quit when the last window closes, to
  // show windows through the display's plain framebuffer (no renderer that
  // would remake native windows), to count a double click only within 2
  // pixels of the first click, and to act on a click into an inactive
  // window. Check ok(); on failure error() says why and nothing else may be
  // used.
  Application();
  // Every Window must be destroyed before (remaining native windows are
  // dropped without events); stops SDL.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // The live Application, or null. Any thread may read it, but only while it
  // is known to stay alive.
  static Application* Instance();

  bool IsWindowThread() const { return std::this_thread::get_id() == windowThread_; }
  // True on the dummy (or offscreen) video driver: nothing reaches a screen.
  bool IsHeadless() const;

  // Any thread. Queues `work` to run on the window thread; posted work runs
  // one item at a time, in the order posted (across all threads and
  // windows), never inside another item unless that item runs a modal loop.
  // Work still queued when the Application is destroyed is dropped. The
  // posting thread must stop posting before the Application is destroyed.
  // Window::Post is the same with a guard for the window's lifetime.
  void Post(std::function<void()> work);

  // Runs a modal loop for `window` and returns the result it was given with
  // window.EndModal(result); -1 when the window is not created or is
  // destroyed before EndModal. An EndModal made before the loop starts ends
  // it at once. Visibility is not changed: show the window yourself. Other
  // windows go on receiving input and timers. Loops nest; each ends only by
  // its own window's EndModal. The loop leaves after the item (event, post,
  // timer or paint) during which EndModal was called.
  int RunModal(Window& window);

  // Runs passes without sleeping until one finds nothing to do (at most 100,
  // so that a timer due on every pass cannot spin it forever). Tests use it
  // to handle injected input, posted work and due timers deterministically.
  void ProcessPending();

  // Timers. Milliseconds since SDL started, or the manual time. In manual
  // time (tests) the timer clock stands still except through AdvanceTime, so
  // timers fire exactly when a test says; waits in modal loops then wait for
  // events and posts only.
  std::uint64_t Now() const;
  void SetManualTime(bool manual);
  // Moves the manual time forward and runs ProcessPending.
  void AdvanceTime(std::uint32_t milliseconds);

  // The mouse cursor. SetCursor keeps the cursor until the next SetCursor;
  // windows set it on every pointer move (see Window::setcursor_event).
  const Cursor& arrowCursor() const { return *arrow_; }
  const Cursor& handCursor() const { return *hand_; }
  void SetCursor(const Cursor& cursor);
  const Cursor* currentCursor() const { return currentCursor_; }

  // Test input. Each call queues one display event for `window` (points in
  // client coordinates), handled by the next pass exactly like the real
  // event. Only the left button exists for this layer; `clicks` is the click
  // count the display reports (2 for the second press of a double click).
  void InjectMouseMove(const Window& window, Point point);
  void InjectMouseDown(const Window& window, Point point, int clicks = 1);
  void InjectMouseUp(const Window& window, Point point);
  void InjectMouseLeave(const Window& window);
  // The left button is released over another program: no window of ours is
  // told, but the button counts as up from this point of the event stream
  // on (the lost release of a press the system did not capture).
  void InjectLostMouseUp();
  // The window gains or loses the keyboard focus, as the display tells it.
  void InjectFocusChange(const Window& window, bool gained);
  void InjectKeyDown(const Window& window, int key);
  void InjectCloseRequest(const Window& window);

 private:
  friend class Window;
  friend class Control;
  friend class Cursor;

  struct Posted {
    std::weak_ptr<char> guard;  // empty: unguarded
    bool guarded = false;
    std::function<void()> work;
  };
  struct Timer {
    const void* owner = nullptr;
    int id = 0;
    std::uint32_t period = 0;
    std::uint64_t due = 0;
    std::uint64_t serial = 0;
    std::function<void()> fire;
  };
  struct ModalFrame {
    const Window* window = nullptr;
    bool ended = false;
    int result = -1;
  };

  void PostGuarded(std::weak_ptr<char> guard, std::function<void()> work);
  // One pass; true when it found anything to do. Stops early once *stop.
  bool RunPass(const bool* stop);
  void WaitForWork();
  void Dispatch(const SDL_Event& event);
  bool RunPostedWork(const bool* stop);
  bool FireDueTimers(const bool* stop);
  bool PaintInvalidWindows(const bool* stop);

  // For Window, Control and Cursor.
  void SetTimer(const void* owner, int id, std::uint32_t milliseconds, std::function<void()> fire);
  void KillTimer(const void* owner, int id);
  void KillTimers(const void* owner);
  void RegisterWindow(Window* window);
  void UnregisterWindow(Window* window);
  Window* FindWindow(std::uint32_t nativeId) const;
  void EndModal(const Window* window, int result, bool* found);
  void ForgetCursor(const Cursor* cursor);
  // Asks the system to send every mouse event to our windows (or no longer).
  // True when it did: a capture needs a window of ours with the keyboard
  // focus, and the dummy driver has none.
  bool SetMouseCapture(bool captured);
  // Whether the left button is down now: the system's word for real input,
  // the injected input's own state (InjectMouseDown / Up / LostMouseUp, as
  // far as the events are handled) for a press that was injected.
  bool IsLeftButtonDown(bool injectedPress) const;
  Window* focusWindow() const { return focusWindow_; }
  void SetFocusWindow(Window* window);
  const std::vector<Window*>& windows() const { return windows_; }

  bool ok_ = false;
  std::string error_;
  std::thread::id windowThread_;
  std::uint32_t wakeEventType_ = 0;
  std::uint32_t lostReleaseEventType_ = 0;
  bool injectedButtonDown_ = false;

  std::mutex postedMutex_;
  std::deque<Posted> posted_;
  bool wakePending_ = false;

  std::vector<Timer> timers_;
  std::uint64_t nextTimerSerial_ = 1;
  bool manualTime_ = false;
  std::uint64_t manualNow_ = 0;

  std::vector<ModalFrame*> modalFrames_;
  std::vector<Window*> windows_;  // created windows, in creation order
  Window* focusWindow_ = nullptr;

  std::unique_ptr<Cursor> arrow_;
  std::unique_ptr<Cursor> hand_;
  const Cursor* currentCursor_ = nullptr;
};

}  // namespace updater
