/*
 * Runs a table of run outcomes through ExitStatusFor and compares the status each one gives. Most
 * rows start from a fully successful outcome and change only what their case is about, so a
 * mismatch points at the changed fields. The numbers of two statuses are then checked on their
 * own.
 */
#include "console/ExitStatus.h"

#include <gtest/gtest.h>

namespace updater {

namespace {

struct ExitCase {
  // Printed when the row fails, since the loop gives no other hint of which case it was.
  const char* what;
  RunOutcome outcome;
  ExitStatus status;
};

// The baseline that maps to Success; fields not set here keep the defaults of RunOutcome.
RunOutcome Good() {
  RunOutcome outcome;
  outcome.manifestReceived = true;
  outcome.clientStarted = true;
  return outcome;
}

// Changes a fresh outcome on each call, so no row can affect another.
template <typename Change>
RunOutcome GoodBut(Change change) {
  RunOutcome outcome = Good();
  change(outcome);
  return outcome;
}

TEST(ExitStatusTest, MapsEachOutcome) {
  const ExitCase cases[] = {
      {"all current, client started", Good(), ExitStatus::Success},
      {"no addresses: nothing done", RunOutcome{.noAddresses = true}, ExitStatus::Success},
      {"a file failed", GoodBut([](RunOutcome& o) { o.failedFiles = 1; }), ExitStatus::Failure},
      {"no manifest", GoodBut([](RunOutcome& o) { o.manifestReceived = false; }), ExitStatus::Failure},
      {"interrupted", GoodBut([](RunOutcome& o) {
         o.interrupted = true;
         o.clientStarted = false;
       }),
       ExitStatus::Failure},
      {"client not handed over, no reason known", GoodBut([](RunOutcome& o) { o.clientStarted = false; }),
       ExitStatus::Failure},
      {"client could not start", GoodBut([](RunOutcome& o) {
         o.clientStartFailed = true;
         o.clientStarted = false;
       }),
       ExitStatus::ClientUnavailable},
      {"client could not start after a failed file", GoodBut([](RunOutcome& o) {
         // Both conditions hold at once: a client that cannot start outranks the failed file, so
         // the status is ClientUnavailable, not Failure.
         o.clientStartFailed = true;
         o.clientStarted = false;
         o.failedFiles = 1;
       }),
       ExitStatus::ClientUnavailable},
      {"not enough disk space: nothing fetched, client started",
       GoodBut([](RunOutcome& o) { o.notEnoughSpace = true; }), ExitStatus::Failure},
      {"client missing", GoodBut([](RunOutcome& o) {
         o.clientMissing = true;
         o.clientStarted = false;
       }),
       ExitStatus::ClientUnavailable},
      {"client missing after a failed file", GoodBut([](RunOutcome& o) {
         o.clientMissing = true;
         o.clientStarted = false;
         o.failedFiles = 2;
       }),
       ExitStatus::ClientUnavailable},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitStatusFor(c.outcome), c.status) << c.what;
  // No row above yields BadUsage, and comparing enumerators would not notice a changed number, so
  // the values are pinned here.
  EXPECT_EQ(static_cast<int>(ExitStatus::BadUsage), 2);
  EXPECT_EQ(static_cast<int>(ExitStatus::ClientUnavailable), 3);
}

}  // namespace

}  // namespace updater
