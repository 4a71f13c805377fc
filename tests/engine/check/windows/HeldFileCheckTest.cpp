// A listed file another program holds without read sharing cannot be
// digested: the check reports it unreadable (in use) and goes on with the
// others, as it does on Linux for a file without read permission.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/check/LocalCheck.h"
#include "engine/task/WorkerPool.h"
#include "os/windows/WideText.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

TEST(HeldFileCheckTest, AFileHeldWithoutReadSharingIsReportedAsUnreadable) {
  const TemporaryDirectory client("held-file-check");
  WriteFile(client.path() / "held.pak", "content");
  WriteFile(client.path() / "open.pak", "content");
  const HANDLE holder = CreateFileW(windows::WidePath(client.File("held.pak")).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  WorkerPool pool(1);
  LocalCheck check(nullptr, pool, client.File(""));
  std::vector<CheckedFile::Finding> findings;
  int error = 0;
  std::atomic<bool> stop{false};
  check.Run(
      {{"held.pak"}, {"open.pak"}},
      [&](std::size_t, const CheckedFile& file, const CheckFigures&) {
        findings.push_back(file.finding);
        if (file.error != 0) error = file.error;
        return true;
      },
      stop);
  CloseHandle(holder);

  EXPECT_EQ(findings,
            (std::vector<CheckedFile::Finding>{CheckedFile::Finding::Unreadable, CheckedFile::Finding::Digested}));
  EXPECT_EQ(error, EBUSY);
}

}  // namespace

}  // namespace updater
