// The release guard's case that only Linux can run: a symbolic link, which
// Windows makes only with a privilege tests do not have.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/manifest/ReleaseGuard.h"
#include "os/Clock.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

// 2030-01-01T00:00:00Z, as ReleaseGuardTest.cpp's clock.
class FixedClock final : public Clock {
 public:
  std::uint32_t TickCount() override { return 0; }
  std::time_t Now() override { return 1893456000; }
};

TEST(ReleaseGuardTest, ARecordThatIsALinkIsNeitherFollowedNorTrusted) {
  TemporaryDirectory client("release-guard-link");
  FixedClock clock;
  WriteFile(client.path() / "elsewhere", "1\n");
  fs::create_symlink(client.path() / "elsewhere", client.path() / "update.release");
  const ReleaseGuard guard(PathText(client.path()), clock);
  const auto found = guard.Refusal("9", "");
  ASSERT_TRUE(found);
  const std::string refusal = found->In(Language::English);
  EXPECT_NE(refusal.find("is damaged (a symbolic link)"), std::string::npos) << refusal;
  EXPECT_EQ(ReadFile(client.path() / "elsewhere"), "1\n");
}

}  // namespace

}  // namespace updater
