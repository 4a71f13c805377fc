// A window and a control that write down every event they get, as short
// strings ("down 3,4", "command 7"), for the routing tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/Control.h"
#include "ui/Window.h"

namespace updater {

inline std::string At(const char* what, Point p) {
  return std::string(what) + " " + std::to_string(p.x) + "," + std::to_string(p.y);
}

// Each handler appends one entry, so a test can compare the whole list and check order and number
// at once. Paints leave no entry, so the list does not depend on how often the loop repaints.
class RecordingWindow : public Window {
 public:
  std::vector<std::string> events;
  // Returned by keydown_event: true stops Escape and Enter from turning into commands.
  bool discardKeys = false;
  // The answer hit_test gives for every point, so one value makes the whole window caption or
  // client area.
  HitArea area = HitArea::Client;
  // Draws in place of the base class; while empty, Window paints as usual.
  std::function<void(Image&)> painter;
  // This and onCommand run after the event is written down, so the entry comes before any that the
  // callback causes.
  std::function<void(int)> onTimer;
  std::function<void(int)> onCommand;
  // When false, moves go unrecorded, which suits real pointer input, where their number is not
  // fixed.
  bool recordMoves = true;

  bool CreateAt(const Rect& rect, Window* owner = nullptr) {
    WindowOptions options;
    options.title = "test";
    options.rect = rect;
    options.owner = owner;
    return Create(options);
  }
  // Drops the entries only; flags and callbacks stay as set.
  void Clear() { events.clear(); }

 protected:
  void paint_event(Image& surface) override {
    if (painter) {
      painter(surface);
    } else {
      Window::paint_event(surface);
    }
  }
  void size_event(int width, int height) override {
    events.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  void show_event(bool shown) override { events.push_back(shown ? "shown" : "hidden"); }
  void mousemove_event(Point p) override {
    if (recordMoves) events.push_back(At("move", p));
  }
  void mouseleave_event() override { events.push_back("leave"); }
  void mousedown_event(Point p) override { events.push_back(At("down", p)); }
  void mouseup_event(Point p) override { events.push_back(At("up", p)); }
  void doubleclick_event(Point p) override { events.push_back(At("double", p)); }
  void timer_event(int id) override {
    events.push_back("timer " + std::to_string(id));
    if (onTimer) onTimer(id);
  }
  bool keydown_event(int key) override {
    events.push_back("key " + std::to_string(key));
    return discardKeys;
  }
  void command_event(int id) override {
    events.push_back("command " + std::to_string(id));
    if (onCommand) onCommand(id);
  }
  void destroy_event() override { events.push_back("destroy"); }
  void focus_event(bool gained) override { events.push_back(gained ? "focus" : "unfocus"); }
  HitArea hit_test(Point) override { return area; }
};

// Positions are relative to the control's own corner: a click at (45, 35) in the window on a
// control placed at (40, 30) is written as "down 5,5".
class RecordingControl : public Control {
 public:
  std::vector<std::string> events;
  std::uint32_t colour = 0x00FF00;
  bool handCursor = false;

 protected:
  void paint_event(Image& surface) override { surface.Fill({0, 0, surface.width(), surface.height()}, colour); }
  void mousemove_event(Point p) override { events.push_back(At("move", p)); }
  void mouseleave_event() override { events.push_back("leave"); }
  void mousedown_event(Point p) override { events.push_back(At("down", p)); }
  void mouseup_event(Point p) override { events.push_back(At("up", p)); }
  void timer_event(int id) override { events.push_back("timer " + std::to_string(id)); }
  bool setcursor_event(Point) override {
    // False leaves the cursor untouched; true tells the caller that it has been set here.
    if (!handCursor) return false;
    Application::Instance()->SetCursor(Application::Instance()->handCursor());
    return true;
  }
};

}  // namespace updater
