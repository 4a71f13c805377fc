/*
 * Creates a window of a known class, sends to that class through ClientWindowNotifier and reads
 * back what the window received.
 */
#include <gtest/gtest.h>

#include "os/ClientWindowNotifier.h"
#include "tests/support/StandInClientWindow.h"

namespace updater {

namespace {

TEST(WindowsClientNotifierTest, TheClientWindowOfTheClassGetsTheMessage) {
  StandInClientWindow client("UpdaterStandInClient");
  // Packs two numbers into one value: 3 in the upper 16 bits and 2 in the lower, 196610 in all.
  const std::uint32_t serverAndKind = 3u * 65536u + 2u;
  ASSERT_TRUE(ClientWindowNotifier::NotifyRunningClient("UpdaterStandInClient", {2024, 20, serverAndKind}));
  const auto notification = client.NextNotification();
  ASSERT_TRUE(notification.has_value());
  EXPECT_EQ(notification->data[0], 2024);
  EXPECT_EQ(notification->data[1], 20);
  EXPECT_EQ(notification->data[2], static_cast<long>(serverAndKind));
}

TEST(WindowsClientNotifierTest, NoWindowOfTheClassMeansNothingSent) {
  StandInClientWindow client("UpdaterStandInClient");
  EXPECT_FALSE(ClientWindowNotifier::NotifyRunningClient("NoSuchClientClass", {2024, 20, 1}));
  // An empty class name must not match just any window.
  EXPECT_FALSE(ClientWindowNotifier::NotifyRunningClient("", {2024, 20, 1}));
  EXPECT_FALSE(client.NextNotification().has_value());
}

}  // namespace

}  // namespace updater
