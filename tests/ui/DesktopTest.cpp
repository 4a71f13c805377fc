/*
 * Checks that desktop requests which cannot be met return false instead of blocking or failing
 * loudly: a message box without a display, with and without an owner window, and the opening of an
 * empty address.
 */
#include "ui/Desktop.h"

#include <gtest/gtest.h>

#include "tests/support/HeadlessUi.h"
#include "tests/ui/Recorders.h"

namespace updater {

namespace {

using DesktopTest = HeadlessUiTest;

TEST_F(DesktopTest, NoMessageBoxWithoutADisplay) {
  RecordingWindow owner;
  ASSERT_TRUE(owner.CreateAt({0, 0, 10, 10}));
  if (!app().IsHeadless()) GTEST_SKIP() << "a real display would wait for a user";
  EXPECT_FALSE(Desktop::System().ShowMessage("自动更新", "客户端不存在", &owner));
  EXPECT_FALSE(Desktop::System().ShowMessage("title", "text", nullptr));
}

TEST(DesktopAddress, AnEmptyAddressIsNotOpened) { EXPECT_FALSE(Desktop::System().OpenUrl("")); }

}  // namespace

}  // namespace updater
