// The updater killed (SIGKILL) at random moments while it fetches and
// installs a mixed release from nginx's slow location: after every kill each
// target holds its old or its new content (or is still missing), nothing was
// written outside the client's directory and nothing but the updater's own
// files was added; a last, undisturbed run brings everything up to date and
// leaves none of the updater's temporaries behind.
//
// UPDATER_TORTURE_KILLS sets the number of kills (default 4: the suite's
// short version; scripts/torture runs hundreds), UPDATER_TORTURE_START the
// start value of the random kill times (default: the clock, printed).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/OwnFiles.h"
#include "engine/install/PackedFile.h"
#include "tests/e2e/ReleaseFixture.h"

namespace updater {

namespace {

using namespace e2e;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Target {
  std::string name;  // relative to the client's directory
  std::string newContent;
  std::optional<std::string> oldContent;  // nullopt: missing before
  bool packed = false;
  std::size_t heldBeforehand = 0;  // bytes of the new content held in a partial download
};

std::string Text(std::size_t lines, const std::string& word) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += word + " " + std::to_string(i) + "\n";
  return text;
}

std::uint64_t EnvironmentNumber(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

class CrashConsistencyTest : public ReleaseFixture {
 protected:
  CrashConsistencyTest() : ReleaseFixture(96 * 1024) {}

  void SetUp() override {
    ReleaseFixture::SetUp();
    targets_ = {
        {"plain.bin", NoiseBytes(300'000, 11), NoiseBytes(250'000, 12)},
        {"new.bin", NoiseBytes(200'000, 13), std::nullopt},
        {"packed.dat", Text(40'000, "new line"), Text(30'000, "old line"), true},
        {"resumed.bin", NoiseBytes(300'000, 14), NoiseBytes(300'000, 15), false, 120'000},
        {"data/maps/deep.bin", NoiseBytes(150'000, 16), NoiseBytes(150'000, 17)},
        {"current.txt", "the same in both\n", "the same in both\n"},
    };
    std::string entries;
    for (const Target& target : targets_) {
      const fs::path served = release() / (target.name + (target.packed ? ".packed" : ""));
      if (target.packed) {
        WriteFile(temporary.path() / "pack-source", target.newContent);
        fs::create_directories(served.parent_path());
        ASSERT_TRUE(PackFile((temporary.path() / "pack-source").string(), served.string()));
      } else {
        WriteFile(served, target.newContent);
      }
      const std::size_t slash = target.name.rfind('/');
      const std::string path = slash == std::string::npos ? "" : target.name.substr(0, slash);
      const std::string name = target.name.substr(slash + 1);
      const std::string address = nginx->Url("/slow/" + target.name + (target.packed ? ".packed" : ""));
      entries += FileElement({.name = name,
                              .path = path,
                              .size = fs::file_size(served),
                              .md5 = DigestOf(target.newContent),
                              .attributes = target.packed ? "unzip=\"YES\"" : "",
                              .urls = {address}});
    }
    WriteManifest(entries);
    PutOldRelease();
  }

  // The client as the update finds it: old versions in place, one file
  // missing, one partly downloaded already.
  void PutOldRelease() {
    for (const Target& target : targets_) {
      fs::remove(client() / target.name);
      fs::remove(client() / (target.name + ".dcw"));
      if (target.oldContent) WriteFile(client() / target.name, *target.oldContent);
      if (target.heldBeforehand > 0) {
        std::string header = DigestOf(target.newContent);
        WriteFile(client() / (target.name + ".dcw"), header + target.newContent.substr(0, target.heldBeforehand));
      }
    }
  }

  // After a kill: every target old or new, and only the updater's own files besides.
  void CheckDirectory(int kill) {
    std::set<std::string> expected = {clientProgram, "started.txt", "update.log", "update.lock", "update.checkcache"};
    for (const Target& target : targets_) {
      expected.insert(target.name);
      const fs::path path = client() / target.name;
      if (!fs::exists(path)) {
        EXPECT_FALSE(target.oldContent.has_value()) << "kill " << kill << ": " << target.name << " vanished";
        continue;
      }
      const std::string content = ReadFile(path);
      EXPECT_TRUE(content == target.newContent || (target.oldContent && content == *target.oldContent))
          << "kill " << kill << ": " << target.name << " is neither old nor new (" << content.size() << " bytes)";
    }
    for (const std::string& name : FilesUnder(client())) {
      if (expected.count(name) != 0 || fs::is_directory(client() / name)) continue;
      EXPECT_TRUE(IsUpdaterOwnFile(name)) << "kill " << kill << ": unexpected " << name;
    }
    // Outside the client's directory only the test's own things exist.
    for (const std::string& name : FilesUnder(temporary.path())) {
      const bool known = name.starts_with("client/") || name.starts_with("release/") || name.starts_with("nginx/") ||
                         name == "pack-source" || name.starts_with("updater.");
      EXPECT_TRUE(known) << "kill " << kill << ": written outside the client's directory: " << name;
    }
  }

  std::vector<Target> targets_;
};

TEST_F(CrashConsistencyTest, EveryTargetIsOldOrNewAfterEachKillAndACleanRunFinishesTheUpdate) {
  const std::uint64_t kills = EnvironmentNumber("UPDATER_TORTURE_KILLS", 4);
  const std::uint64_t start = EnvironmentNumber(
      "UPDATER_TORTURE_START", static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::printf("crash consistency: %llu kills, start value %llu\n", static_cast<unsigned long long>(kills),
              static_cast<unsigned long long>(start));
  std::mt19937_64 random(start);
  // The whole update takes about 3 s at the slow rate (six files at a time);
  // kills land anywhere in it, some after it: then the old release is put
  // back for the next round.
  std::uniform_int_distribution<int> delay(20, 3500);

  int landed = 0;
  for (std::uint64_t kill = 0; kill < kills; ++kill) {
    auto updater = StartUpdater(LaunchText());
    std::this_thread::sleep_for(milliseconds(delay(random)));
    updater->Signal(SIGKILL);
    const std::optional<int> status = updater->Wait(seconds(10));
    ASSERT_TRUE(status.has_value());
    if (*status == -1) ++landed;
    CheckDirectory(static_cast<int>(kill));
    if (HasFailure()) break;
    if (*status != -1) PutOldRelease();
  }
  std::printf("crash consistency: %d of %llu kills landed while the updater ran\n", landed,
              static_cast<unsigned long long>(kills));

  const UpdaterRun run = RunUpdater(LaunchText());
  ASSERT_EQ(run.status, 0) << run.Describe();
  for (const Target& target : targets_) EXPECT_EQ(ReadFile(client() / target.name), target.newContent) << target.name;
  for (const std::string& name : FilesUnder(client())) {
    EXPECT_FALSE(IsUpdaterOwnFile(name) && name != "update.log" && name != "update.lock" && name != "update.checkcache")
        << "left behind after the clean run: " << name;
  }
}

}  // namespace

}  // namespace updater
