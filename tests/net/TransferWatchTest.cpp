#include "net/TransferWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace updater {

namespace {

using Verdict = TransferWatch::Verdict;
using std::chrono::milliseconds;

// Something the transfer does at a moment after its start: bytes arrive, or
// the loop asks for a verdict.
struct Step {
  int atMs;
  std::size_t bytes;                   // 0: a check
  Verdict verdict = Verdict::Running;  // of a check
};

// Limits of every row: connection 2 s, stall 1 s, a window of 1 s that must
// bring 100 bytes.
TEST(TransferWatchTest, EachLimitFiresAtItsMomentAndNoSooner) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"BeforeTheFirstByteTheSetUpComesOnTop", {{2999, 0, Verdict::Running}, {3000, 0, Verdict::Stalled}}},
      {"AfterAByteTheStallCountsFromIt", {{500, 300}, {1499, 0, Verdict::Running}, {1500, 0, Verdict::Stalled}}},
      {"EachByteRestartsTheStall",
       {{500, 300}, {1400, 200}, {2300, 200}, {2350, 0, Verdict::Running}, {3299, 0, Verdict::Running}}},
      {"AWindowShortOfItsFloorIsTooSlow",
       {{100, 60}, {100, 0, Verdict::Running}, {600, 30}, {1100, 0, Verdict::TooSlow}}},
      {"TheFirstWindowCountsWhatCameBeforeIt",
       {{100, 60}, {150, 0, Verdict::Running}, {600, 40}, {1150, 0, Verdict::Running}}},
      {"AWindowOnlyEndsAfterItsLength",
       {{100, 10}, {100, 0, Verdict::Running}, {600, 10}, {1099, 0, Verdict::Running}}},
      {"EachWindowIsJudgedOnItsOwn",
       {{100, 150},
        {100, 0, Verdict::Running},
        {900, 10},
        {1100, 0, Verdict::Running},
        {1800, 50},
        {2100, 0, Verdict::TooSlow}}},
      {"NoWindowBeforeTheFirstByte", {{1900, 0, Verdict::Running}}},
  };
  for (const auto& c : cases) {
    const auto started = TransferWatch::Clock::time_point{} + std::chrono::hours(1);
    TransferWatch watch(TransferLimits{2, 1, 1, 100}, started);
    for (const Step& step : c.steps) {
      const auto now = started + milliseconds(step.atMs);
      if (step.bytes != 0) {
        watch.Received(step.bytes, now);
      } else {
        EXPECT_EQ(watch.Check(now), step.verdict) << c.name << " at " << step.atMs << " ms";
      }
    }
  }
}

TEST(TransferWatchTest, AZeroLimitTurnsItsCheckOff) {
  const auto started = TransferWatch::Clock::time_point{} + std::chrono::hours(1);
  TransferWatch noStall(TransferLimits{2, 0, 1, 1}, started);
  EXPECT_EQ(noStall.Check(started + std::chrono::hours(1)), Verdict::Running);
  for (const TransferLimits& limits : {TransferLimits{2, 60, 0, 100}, TransferLimits{2, 60, 1, 0}}) {
    TransferWatch noFloor(limits, started);
    noFloor.Received(1, started);
    EXPECT_EQ(noFloor.Check(started + milliseconds(1)), Verdict::Running);
    EXPECT_EQ(noFloor.Check(started + std::chrono::seconds(30)), Verdict::Running);
  }
}

}  // namespace

}  // namespace updater
