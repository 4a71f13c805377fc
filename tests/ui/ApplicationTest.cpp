/*
 * Tests the event loop that windows share: posted work, timers, modal loops, cursors and the
 * single application instance. Most tests queue work or start timers and then drive the loop with
 * ProcessPending, AdvanceTime or RunModal, reading the outcome from a RecordingWindow's event list
 * or from captured counters. Time moves by AdvanceTime, except in the one test that turns manual
 * time off. Work that must happen inside a modal loop is posted before RunModal, because that call
 * blocks until the loop ends.
 */
#include "ui/Application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/EnvironmentVariable.h"
#include "tests/support/HeadlessUi.h"
#include "tests/ui/Recorders.h"

namespace updater {

namespace {

using ApplicationTest = HeadlessUiTest;

TEST_F(ApplicationTest, PostsFromSeveralThreadsRunOnTheWindowThreadInTheirOrder) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 10, 10}));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the window thread only
  std::atomic<int> offThread{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // t and i are captured by value, as the work runs after the loops have moved on.
        app().Post([&, t, i] {
          if (!app().IsWindowThread()) ++offThread;
          seen[t].push_back(i);
        });
      }
    });
  }
  // The modal loop sleeps between posts and must be woken by them.
  std::thread finisher([&] {
    // Joining the posters first puts EndModal behind all 4 x 300 = 1200 posts, so the loop cannot
    // end before they have run.
    for (auto& thread : threads) thread.join();
    app().Post([&] { window.EndModal(5); });
  });
  EXPECT_EQ(app().RunModal(window), 5);
  finisher.join();
  EXPECT_EQ(offThread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(ApplicationTest, PostsRunInPostingOrderAcrossWindowsAndInsideNestedLoops) {
  RecordingWindow outer;
  RecordingWindow inner;
  ASSERT_TRUE(outer.CreateAt({0, 0, 10, 10}));
  ASSERT_TRUE(inner.CreateAt({0, 0, 10, 10}));
  std::vector<int> order;
  // The first post runs a nested loop, which takes the next two posts and ends with 8. Only then
  // does the first post resume and add 4, giving 1, 2, 3, 4.
  app().Post([&] {
    order.push_back(1);
    // A modal loop run by posted work goes on with the later posts in order.
    EXPECT_EQ(app().RunModal(inner), 8);
    order.push_back(4);
  });
  outer.Post([&] { order.push_back(2); });
  inner.Post([&] {
    order.push_back(3);
    inner.EndModal(8);
  });
  app().ProcessPending();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ApplicationTest, WorkPostedForAWindowIsDroppedOnceTheWindowIsGone) {
  auto window = std::make_unique<RecordingWindow>();
  int ran = 0;
  window->Post([&] { ++ran; });
  app().Post([&] { ++ran; });
  // Destroys the window while its post is still queued. Only the application's own post may run,
  // hence a count of 1; the dropped one could otherwise call into a dead window.
  window.reset();
  app().ProcessPending();
  EXPECT_EQ(ran, 1);
}

TEST_F(ApplicationTest, TimersFireByIdAtTheirPeriodUntilKilled) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 10, 10}));
  window.SetTimer(7, 30);
  window.SetTimer(9, 50);
  struct Step {
    std::uint32_t advance;
    std::vector<std::string> fired;
  };
  // The running times are 29, 30, 50, 60, 89 and 90. Timer 7 is due at 30, 60 and 90, timer 9 at
  // 50, and the steps of 29 stop just short of a deadline.
  const Step steps[] = {
      {29, {}}, {1, {"timer 7"}}, {20, {"timer 9"}}, {10, {"timer 7"}}, {29, {}}, {1, {"timer 7"}},
  };
  for (const Step& step : steps) {
    window.Clear();
    app().AdvanceTime(step.advance);
    EXPECT_EQ(window.events, step.fired) << "after " << app().Now();
  }
  window.KillTimer(7);
  window.Clear();
  // Goes from 90 to 190, past timer 9's deadlines at 100 and 150, yet one event is expected.
  app().AdvanceTime(100);
  EXPECT_EQ(window.events, (std::vector<std::string>{"timer 9"}));  // coalesced: once per pass
  window.KillTimer(9);
  window.Clear();
  app().AdvanceTime(1000);
  EXPECT_TRUE(window.events.empty());
}

TEST_F(ApplicationTest, ATimerCanKillOrRestartItselfAndDiesWithItsWindow) {
  auto window = std::make_unique<RecordingWindow>();
  ASSERT_TRUE(window->CreateAt({0, 0, 10, 10}));
  int ticks = 0;
  // Both timers are changed from inside their own callback, so the loop must cope with its timer
  // list changing while it fires.
  window->onTimer = [&](int id) {
    if (id == 1 && ++ticks == 3) window->KillTimer(1);
    if (id == 2) window->SetTimer(2, 100);  // restart with a longer period
  };
  window->SetTimer(1, 10);
  window->SetTimer(2, 10);
  // Covers 100 ms in ten steps. Timer 1 stops after 30 ms; timer 2 fires at 10 ms and is next due
  // at 110 ms, so it is seen once.
  for (int i = 0; i < 10; ++i) app().AdvanceTime(10);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(std::count(window->events.begin(), window->events.end(), "timer 2"), 1);
  window->SetTimer(3, 10);
  window.reset();
  app().AdvanceTime(500);  // no timer of the gone window may fire
}

TEST_F(ApplicationTest, RealTimeTimersWakeTheModalLoop) {
  // With the real clock nothing advances time by hand, so the modal loop has to wake by itself
  // when the timer is due.
  app().SetManualTime(false);
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 10, 10}));
  int ticks = 0;
  window.onTimer = [&](int) {
    EXPECT_TRUE(app().IsWindowThread());
    if (++ticks == 3) window.EndModal(42);
  };
  window.SetTimer(4, 2);
  EXPECT_EQ(app().RunModal(window), 42);
  EXPECT_EQ(ticks, 3);
}

TEST_F(ApplicationTest, ModalLoopsEndWithTheirOwnResult) {
  RecordingWindow outer;
  RecordingWindow inner;
  ASSERT_TRUE(outer.CreateAt({0, 0, 10, 10}));
  ASSERT_TRUE(inner.CreateAt({0, 0, 10, 10}));
  int innerResult = 0;
  // The inner loop is started from work that the outer loop runs. Both are then ended from within
  // the inner loop, outer first, so the outer result 1 has to be kept until the inner loop has
  // returned 2.
  app().Post([&] {
    app().Post([&] {
      outer.EndModal(1);  // ends the outer loop only after the inner one returned
      inner.EndModal(2);
    });
    innerResult = app().RunModal(inner);
  });
  EXPECT_EQ(app().RunModal(outer), 1);
  EXPECT_EQ(innerResult, 2);
}

TEST_F(ApplicationTest, EndModalBeforeTheLoopEndsItAtOnce) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 10, 10}));
  // The result is remembered although no loop is running; a loop that ignored it would block the
  // test here.
  window.EndModal(3);
  EXPECT_EQ(app().RunModal(window), 3);
}

TEST_F(ApplicationTest, DestroyingTheWindowEndsItsModalLoopWithMinusOne) {
  RecordingWindow window;
  ASSERT_TRUE(window.CreateAt({0, 0, 10, 10}));
  app().Post([&] { window.Destroy(); });
  EXPECT_EQ(app().RunModal(window), -1);
  // A window that was never created gives the same -1 at once rather than a loop that nothing
  // could end.
  RecordingWindow never;
  EXPECT_EQ(app().RunModal(never), -1);
}

TEST_F(ApplicationTest, ADestroyedCursorIsNeverLeftCurrent) {
  EXPECT_EQ(app().currentCursor(), &app().arrowCursor());
  Image picture(32, 32);
  picture.Fill({0, 0, 32, 32}, 0xFFFFFF);
  auto custom = std::make_unique<Cursor>(picture, Point{5, 1});
  EXPECT_EQ(custom->kind(), Cursor::Kind::Custom);
  EXPECT_EQ(custom->hotSpot(), (Point{5, 1}));
  app().SetCursor(*custom);
  EXPECT_EQ(app().currentCursor(), custom.get());
  // Destroying the current cursor must put the arrow back, or the application would keep a pointer
  // to a dead object.
  custom.reset();
  EXPECT_EQ(app().currentCursor(), &app().arrowCursor());
  app().SetCursor(app().handCursor());
  EXPECT_EQ(app().handCursor().kind(), Cursor::Kind::Hand);
}

// A plain TEST, as the fixture's own application would already take the single place.
TEST(ApplicationLifetime, OnlyOneApplicationAtATime) {
  // The false keeps a video driver that is already chosen in the environment.
  SetEnvironmentValue("SDL_VIDEODRIVER", "dummy", false);
  Application first;
  ASSERT_TRUE(first.ok()) << first.error();
  // The second object is constructed but reports failure, and Instance() goes on naming the first.
  Application second;
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(Application::Instance(), &first);
}

}  // namespace

}  // namespace updater
