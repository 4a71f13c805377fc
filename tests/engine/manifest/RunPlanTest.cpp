// The run's decisions as one table: manifest entries and what the check
// found at their paths, against what the run does with each entry and the
// log lines it writes. No file system, no server: the findings and the free
// space are values.
#include "engine/manifest/RunPlan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/install/FileMode.h"
#include "engine/manifest/LocalPlaces.h"
#include "os/ShownPath.h"

namespace updater {

namespace {

using Finding = CheckedFile::Finding;
using Steps = std::vector<std::string>;

constexpr const char* kClient = "/client";
// What the files on disk hold, and other digests.
constexpr const char* kCurrent = "0123456789abcdef0123456789abcdef";
constexpr const char* kCurrentUpper = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kOther = "fedcba9876543210fedcba9876543210";
constexpr const char* kThird = "00112233445566778899aabbccddeeff";

// An entry of the manifest: what the decisions read of it.
struct Listed {
  const char* name;
  const char* md5 = kCurrent;
  bool must = true;
  const char* path = "";
  const char* mode = "";
  const char* sha256 = "";
  std::uint64_t size = 0;
  bool unzip = false;
  bool deltas = false;  // lists a block index
};

// What the check found at a path (relative to the client's directory); a
// path not found is missing.
struct Found {
  const char* path;
  Finding finding;
  const char* digest = kCurrent;  // Digested, Reused
  std::uint64_t size = 0;         // Digested, Reused
  int error = 0;                  // Unreadable
};

struct Space {
  std::optional<std::uint64_t> available;  // free bytes, when known
  std::uint64_t held = 0;                  // what each partial download holds
};

// The plan carried out, a line a step: "log <line>", "mode <path>", "fetch
// <path>", "delta <path>", "unchecked <path>" (a task without addresses), and
// "space <needed> <available>" when nothing is handed over for want of space.
struct Row {
  const char* name;
  std::vector<Listed> listed;
  std::vector<Found> found;
  Steps steps;
  Space space = {};
  std::vector<const char*> handedOver = {};  // by an earlier attempt of the run
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string Unreadable(const char* path, int error) {
  return "log 检查文件" + ShownPath(std::string(kClient) + "/" + path) + " 失败，无法读取（" + std::strerror(error) +
         "）！";
}

// The line for a local file that cannot be checked, its path as lines show it.
std::string CheckLine(const char* path, const char* why) {
  return "log 检查文件" + ShownPath(path) + " 失败，" + why + "！";
}

const Row kRows[] = {
    // Present or not, and the digest.
    {"MissingAndMust", {{.name = "a.bin"}}, {}, {"fetch a.bin"}},
    {"MissingNotMust", {{.name = "a.bin", .must = false}}, {}, {}},
    {"DigestEqual", {{.name = "a.bin"}}, {{"a.bin", Finding::Digested}}, {}},
    {"DigestDiffers",
     {{.name = "a.bin", .md5 = kOther, .must = false}},
     {{"a.bin", Finding::Digested}},
     {"fetch a.bin"}},
    // Compared byte for byte: a digest in capitals is another text.
    {"DigestDiffersInCaseOnly",
     {{.name = "a.bin", .md5 = kCurrentUpper}},
     {{"a.bin", Finding::Digested}},
     {"fetch a.bin"}},
    {"CachedDigestEqual", {{.name = "a.bin"}}, {{"a.bin", Finding::Reused}}, {}},
    {"CachedDigestDiffers", {{.name = "a.bin"}}, {{"a.bin", Finding::Reused, kOther}}, {"fetch a.bin"}},
    {"NoDigestListed", {{.name = "a.bin", .md5 = ""}}, {{"a.bin", Finding::Digested}}, {"fetch a.bin"}},
    // A link is replaced by the fetched file, never followed, never the old copy of a delta.
    {"SymbolicLinkInPlace",
     {{.name = "a.bin", .must = false, .deltas = true}},
     {{"a.bin", Finding::SymbolicLink}},
     {"fetch a.bin"}},

    // What cannot be checked fails alone, with its line.
    {"Directory",
     {{.name = "maps", .md5 = "x"}},
     {{"maps", Finding::Directory}},
     {CheckLine("/client/maps", "这是一个目录"), "unchecked maps"}},
    {"Fifo",
     {{.name = "pipe.dat", .md5 = "x"}},
     {{"pipe.dat", Finding::NotRegular}},
     {CheckLine("/client/pipe.dat", "这不是普通文件"), "unchecked pipe.dat"}},
    // Never a delta: its task must not open what is there.
    {"FifoWithDeltaSources",
     {{.name = "pipe.dat", .md5 = kOther, .deltas = true}},
     {{"pipe.dat", Finding::NotRegular}},
     {CheckLine("/client/pipe.dat", "这不是普通文件"), "unchecked pipe.dat"}},
    {"Unreadable",
     {{.name = "secret.bin", .must = false}},
     {{"secret.bin", Finding::Unreadable, kCurrent, 0, EACCES}},
     {Unreadable("secret.bin", EACCES), "unchecked secret.bin"}},
    {"UnreadableWithoutAReason",
     {{.name = "secret.bin", .path = "bin"}},
     {{"bin/secret.bin", Finding::Unreadable}},
     {CheckLine("/client/bin/secret.bin", "无法读取"), "unchecked bin/secret.bin"}},

    // Places that are refused.
    {"PathOutsideTheClientDirectory",
     {{.name = "d.dll", .path = "../outside"}, {.name = "e.dll", .path = "C:\\Windows"}},
     {},
     {"log 文件路径../outside 超出客户端目录！", "log 文件路径C:\\Windows 超出客户端目录！"}},
    {"NameInvalid",
     {{.name = "../../g.dll", .path = "bin"}, {.name = ""}},
     {},
     {"log 文件名../../g.dll 无效！", "log 文件名 无效！"}},
    {"OwnFileName",
     {{.name = "update.log"}, {.name = "a.bin.dcw", .path = "data"}},
     {},
     {"log 文件名update.log 是更新程序自己的文件，不能下载！", "log 文件名a.bin.dcw 是更新程序自己的文件，不能下载！"}},
    {"AbsolutePath",
     {{.name = "passwd", .path = "/etc"}, {.name = "a.dll", .path = "\\bin"}},
     {},
     {"log 文件路径/etc 是绝对路径，拒绝更新！", "fetch bin/a.dll"}},
    {"ControlCharacterInAName",
     {{.name = "a\x1b[2J.dll", .path = "bin"}, {.name = "b\x7f", .path = ""}},
     {},
     {"log 文件名bin/a\x1b[2J.dll 含有控制字符，拒绝更新！", "log 文件名b\x7f 含有控制字符，拒绝更新！"}},

    // One task a path. Entries of one path that differ are refused together,
    // whatever the file there holds (it matches the first, the second, or
    // neither): the file never alternates between them from run to run.
    {"DuplicatePathsDifferingInDigestNeitherCurrent",
     {{.name = "a.bin", .md5 = kOther}, {.name = "a.bin", .md5 = kThird, .path = "./"}},
     {{"a.bin", Finding::Digested}},
     {"log 文件a.bin 在更新列表中出现多次且内容不同，不更新！"}},
    {"DuplicatePathsDifferingTheFirstCurrent",
     {{.name = "a.bin"}, {.name = "a.bin", .md5 = kOther, .path = "bin/.."}},
     {{"a.bin", Finding::Digested}},
     {"log 文件a.bin 在更新列表中出现多次且内容不同，不更新！"}},
    {"DuplicatePathsDifferingTheSecondCurrent",
     {{.name = "a.bin", .md5 = kOther}, {.name = "a.bin", .path = "bin/.."}},
     {{"a.bin", Finding::Digested}},
     {"log 文件a.bin 在更新列表中出现多次且内容不同，不更新！"}},
    {"DuplicatePathsDifferingNothingThere",
     {{.name = "b.bin"}, {.name = "a.bin"}, {.name = "b.bin", .md5 = kOther}, {.name = "c.bin"}},
     {},
     {"log 文件b.bin 在更新列表中出现多次且内容不同，不更新！", "fetch a.bin", "fetch c.bin"}},
    {"DuplicatePathsDifferingInSize",
     {{.name = "a.bin", .md5 = kOther, .size = 10}, {.name = "a.bin", .md5 = kOther, .size = 11}},
     {{"a.bin", Finding::Digested}},
     {"log 文件a.bin 在更新列表中出现多次且内容不同，不更新！"}},
    {"DuplicatePathsDifferingInAFlag",
     {{.name = "a.pak", .md5 = kOther}, {.name = "a.pak", .md5 = kOther, .unzip = true}},
     {},
     {"log 文件a.pak 在更新列表中出现多次且内容不同，不更新！"}},
    {"DuplicatePathsDifferingInMode",
     {{.name = "run.sh", .mode = "755"}, {.name = "run.sh", .mode = "644"}},
     {{"run.sh", Finding::Digested}},
     {"log 文件run.sh 在更新列表中出现多次且内容不同，不更新！"}},
    {"DuplicatePathsDifferingInTheSecondDigest",
     {{.name = "b.dll", .sha256 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {.name = "b.dll"}},
     {},
     {"log 文件b.dll 在更新列表中出现多次且内容不同，不更新！"}},
    // Identical entries are harmless: the first is used, once.
    {"DuplicatePathsAlikeOneTask",
     {{.name = "a.bin", .md5 = kOther}, {.name = "a.bin", .md5 = kOther, .path = "./"}},
     {{"a.bin", Finding::Digested}},
     {"fetch a.bin"}},
    {"DuplicatePathsAlikeCurrent",
     {{.name = "a.bin", .mode = "755"}, {.name = "a.bin", .path = "bin/..", .mode = "0755"}},
     {{"a.bin", Finding::Digested}},
     {"mode a.bin"}},
    {"HandedOverByAnEarlierAttempt", {{.name = "a.bin"}, {.name = "b.bin"}}, {}, {"fetch b.bin"}, {}, {"a.bin"}},

    // The mode.
    {"ModeOnlyChange", {{.name = "run.sh", .mode = "755"}}, {{"run.sh", Finding::Digested}}, {"mode run.sh"}},
    {"ModeOfACachedFile", {{.name = "run.sh", .mode = "0755"}}, {{"run.sh", Finding::Reused}}, {"mode run.sh"}},
    {"ModeWithNothingThere", {{.name = "run.sh", .must = false, .mode = "755"}}, {}, {}},
    {"ModeTravelsWithAFetch",
     {{.name = "run.sh", .md5 = kOther, .mode = "755"}},
     {{"run.sh", Finding::Digested}},
     {"fetch run.sh"}},
    {"ModeWithSpecialBits",
     {{.name = "setuid.bin", .mode = "4755"}},
     {{"setuid.bin", Finding::Digested}},
     {"log 文件setuid.bin 的权限4755 含有set-id或sticky位，拒绝更新！"}},
    {"ModeNotOctal",
     {{.name = "word.bin", .mode = "rwxr-xr-x"}},
     {},
     {"log 文件word.bin 的权限rwxr-xr-x 无效，拒绝更新！"}},
    // Group and other write bits are dropped (said once), execute bits kept.
    {"ModeWritableByOthersFetched",
     {{.name = "game.bin", .md5 = kOther, .mode = "777"}},
     {{"game.bin", Finding::Digested}},
     {"log 文件game.bin 的权限777 允许组或其他用户写入，按755 安装！", "fetch game.bin"}},
    {"ModeWritableByOthersOfACurrentFile",
     {{.name = "a.dat", .mode = "666"}},
     {{"a.dat", Finding::Digested}},
     {"log 文件a.dat 的权限666 允许组或其他用户写入，按644 安装！", "mode a.dat"}},
    {"ModeRefusedOfAPathHandedOver",
     {{.name = "a.bin", .mode = "1777"}},
     {},
     {"log 文件a.bin 的权限1777 含有set-id或sticky位，拒绝更新！"},
     {},
     {"a.bin"}},

    // The second digest.
    {"Sha256Malformed", {{.name = "a.dll", .sha256 = "1234"}}, {}, {"log 文件a.dll 的sha256值无效，不下载！"}},
    {"Sha256WellFormed",
     {{.name = "b.dll", .sha256 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},
     {},
     {"fetch b.dll"}},

    // Deltas.
    {"DeltaAvailable",
     {{.name = "a.pak", .md5 = kOther, .deltas = true}},
     {{"a.pak", Finding::Digested}},
     {"delta a.pak"}},
    {"DeltaAgainstACachedFile",
     {{.name = "a.pak", .md5 = kOther, .deltas = true}},
     {{"a.pak", Finding::Reused}},
     {"delta a.pak"}},
    {"DeltaWithoutAnOldCopy", {{.name = "a.pak", .deltas = true}}, {}, {"fetch a.pak"}},
    {"DeltaWithoutADigestToCheck",
     {{.name = "a.pak", .md5 = "v2", .deltas = true}},
     {{"a.pak", Finding::Digested}},
     {"fetch a.pak"}},

    // The space the fetches need: every download in full less what its
    // partial download holds, plus the largest copy one file makes.
    {"SpaceShortage",
     {{.name = "maps", .md5 = "x"},
      {.name = "big.bin", .size = 700'000},
      {.name = "small.bin", .size = 100'000},
      {.name = "run.sh", .mode = "755"}},
     {{"maps", Finding::Directory}, {"run.sh", Finding::Digested}},
     {CheckLine("/client/maps", "这是一个目录"), "mode run.sh", "space 1500000 1000000"},
     {1'000'000}},
    {"SpaceJustEnough",
     {{.name = "big.bin", .size = 700'000}, {.name = "small.bin", .size = 100'000}},
     {},
     {"fetch big.bin", "fetch small.bin"},
     {1'500'000}},
    {"SpaceFitsWithWhatPartialDownloadsHold",
     {{.name = "a.bin", .size = 300'000}, {.name = "b.bin", .size = 300'000}},
     {},
     {"fetch a.bin", "fetch b.bin"},
     {400'000, 290'000}},
    // Expanded beside the target, a packed file counts as the larger of the
    // download and the present file.
    {"SpacePackedFileCountsTheLargerPresentFile",
     {{.name = "a.pak", .md5 = kOther, .size = 100'000, .unzip = true}},
     {{"a.pak", Finding::Digested, kCurrent, 500'000}},
     {"space 600000 550000"},
     {550'000}},
    // The largest sizes taken add up without wrapping.
    {"SpaceAtTheLargestSizes",
     {{.name = "a.bin", .size = (1ull << 50) - 1},
      {.name = "b.bin", .size = (1ull << 50) - 1},
      {.name = "c.bin", .size = (1ull << 50) - 1}},
     {},
     {"space 4503599627370492 1000000"},
     {1'000'000}},
    {"SizeBeyondAnyDisk",
     {{.name = "huge.bin", .size = 1ull << 63}, {.name = "b.bin", .size = 10}},
     {},
     {"log 文件huge.bin 的大小9223372036854775808 无效，不下载！", "fetch b.bin"},
     {1'000'000}},
    {"SpaceNotKnown", {{.name = "big.bin", .size = 700'000}}, {}, {"fetch big.bin"}, {std::nullopt}},
    {"SpaceUnusedByCurrentFiles", {{.name = "big.bin", .size = 700'000}}, {{"big.bin", Finding::Digested}}, {}, {0}},

    // Lines and tasks keep the manifest's order.
    {"ManifestOrder",
     {{.name = "maps", .md5 = "x"},
      {.name = "link.bin"},
      {.name = "d.dll", .path = "../outside"},
      {.name = "missing.bin"},
      {.name = "changed.bin", .md5 = kOther},
      {.name = "target.bin"},
      {.name = "pipe.dat", .md5 = "x"}},
     {{"maps", Finding::Directory},
      {"link.bin", Finding::SymbolicLink},
      {"changed.bin", Finding::Digested},
      {"target.bin", Finding::Digested},
      {"pipe.dat", Finding::NotRegular}},
     {CheckLine("/client/maps", "这是一个目录"), "unchecked maps", "fetch link.bin",
      "log 文件路径../outside 超出客户端目录！", "fetch missing.bin", "fetch changed.bin",
      CheckLine("/client/pipe.dat", "这不是普通文件"), "unchecked pipe.dat"}},
};

ManifestEntries EntriesOf(const std::vector<Listed>& listed) {
  ManifestEntries entries;
  for (const Listed& item : listed) {
    FileEntry entry;
    entry.name = item.name;
    entry.path = item.path;
    entry.md5 = item.md5;
    entry.sha256 = item.sha256;
    entry.size = item.size;
    entry.must = item.must;
    entry.unzip = item.unzip;
    entry.mode = ReadFileMode(item.mode);
    entry.urls = {std::string("http://127.0.0.1:9/") + item.name};
    if (item.deltas) entry.deltas = {DeltaSource{"http://127.0.0.1:9/a.blocks", "http://127.0.0.1:9/a"}};
    entries.Add(entry);
  }
  return entries;
}

std::vector<CheckedFile> FindingsOf(const CheckList& list, const std::vector<Found>& found) {
  std::vector<CheckedFile> files(list.items.size());
  for (std::size_t k = 0; k < list.items.size(); ++k) {
    for (const Found& at : found) {
      if (list.items[k].path != at.path) continue;
      CheckedFile& file = files[k];
      file.finding = at.finding;
      if (file.IsFile()) {
        std::memcpy(file.digest.data(), at.digest, file.digest.size());
        file.identity.size = at.size;
      }
      file.error = at.error;
    }
  }
  return files;
}

// The plan of a row, made as the manifest task makes it.
class Planned {
 public:
  explicit Planned(const Row& row) : entries_(EntriesOf(row.listed)), places_(entries_, kClient) {
    for (const char* path : row.handedOver) handedOver_.Add(path);
    list_ = MakeCheckList(entries_, places_, handedOver_);
    const std::vector<CheckedFile> files = FindingsOf(list_, row.found);
    plan_ = MakeRunPlan(entries_, places_, list_, files, row.space.available,
                        [&](const std::string& localPath, std::string_view md5) {
                          heldAsked_.push_back(localPath + " " + std::string(md5));
                          return row.space.held;
                        });
  }

  // The steps ManifestTask takes when it carries the plan out.
  Steps Carried() const {
    Steps steps;
    for (const RunDecision& decision : plan_.decisions) {
      if (decision.logLine != RunDecision::kNoLine)
        steps.push_back("log " + plan_.logLines.at(decision.logLine).In(kDefaultLanguage));
      const std::string path(places_.Path(decision.entry));
      switch (decision.action) {
        case RunDecision::Action::Refuse:
          break;
        case RunDecision::Action::SetMode:
          steps.push_back("mode " + path);
          break;
        case RunDecision::Action::Fetch:
          if (plan_.fits) steps.push_back("fetch " + path);
          break;
        case RunDecision::Action::FetchDelta:
          if (plan_.fits) steps.push_back("delta " + path);
          break;
        case RunDecision::Action::Unchecked:
          if (plan_.fits) steps.push_back("unchecked " + path);
          break;
      }
    }
    if (!plan_.fits) {
      steps.push_back("space " + std::to_string(plan_.need.total()) + " " + std::to_string(*plan_.availableBytes));
    }
    return steps;
  }

  const RunPlan& plan() const { return plan_; }
  const LocalPlaces& places() const { return places_; }
  const std::vector<std::string>& heldAsked() const { return heldAsked_; }

 private:
  ManifestEntries entries_;
  LocalPlaces places_;
  PathSet handedOver_;
  CheckList list_;
  RunPlan plan_;
  std::vector<std::string> heldAsked_;
};

class RunPlanTest : public ::testing::TestWithParam<Row> {};

TEST_P(RunPlanTest, DecidesWhatTheRunDoesWithEachEntry) { EXPECT_EQ(Planned(GetParam()).Carried(), GetParam().steps); }

// Whatever the row: one decision at most an entry, in manifest order; a
// refusal and an unchecked entry always say why, a mode losing its write bits
// says so, nothing else writes a line;
// a path gets one task; the partial downloads are asked about the fetches
// alone, by their full paths.
TEST_P(RunPlanTest, DecisionsKeepTheManifestsOrderAndAPathGetsOneTask) {
  const Planned planned(GetParam());
  const RunPlan& plan = planned.plan();
  std::set<std::string> tasked;
  std::size_t fetches = 0;
  for (std::size_t d = 0; d < plan.decisions.size(); ++d) {
    const RunDecision& decision = plan.decisions[d];
    if (d > 0) {
      EXPECT_LT(plan.decisions[d - 1].entry, decision.entry);
    }
    const bool saysWhy = decision.action == RunDecision::Action::Refuse ||
                         decision.action == RunDecision::Action::Unchecked ||
                         ReadFileMode(GetParam().listed.at(decision.entry).mode).dropsWriteBits();
    EXPECT_EQ(decision.logLine != RunDecision::kNoLine, saysWhy) << "decision " << d;
    if (!decision.MakesTask()) continue;
    EXPECT_TRUE(tasked.insert(std::string(planned.places().Path(decision.entry))).second) << "decision " << d;
    if (decision.Fetches()) {
      ASSERT_LT(fetches, planned.heldAsked().size());
      EXPECT_EQ(planned.heldAsked()[fetches].rfind(planned.places().FullPath(decision.entry) + " ", 0), 0u);
      ++fetches;
    }
  }
  EXPECT_EQ(planned.heldAsked().size(), fetches);
  EXPECT_EQ(plan.fits, !plan.availableBytes || plan.need.total() <= *plan.availableBytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, RunPlanTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckListTest, EachPathIsListedOnceInTheOrderOfItsFirstEntry) {
  const ManifestEntries entries = EntriesOf({{.name = "b.bin"},
                                             {.name = "a.bin"},
                                             {.name = "x.dll", .path = "../outside"},
                                             {.name = "b.bin", .path = "data/.."},
                                             {.name = "done.bin"},
                                             {.name = "a.bin", .path = "\\"}});
  const LocalPlaces places(entries, kClient);
  PathSet handedOver;
  handedOver.Add("done.bin");
  const CheckList list = MakeCheckList(entries, places, handedOver);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].path, "b.bin");
  EXPECT_EQ(list.items[1].path, "a.bin");
  EXPECT_EQ(list.itemOf, (std::vector<std::uint32_t>{0, 1, CheckList::kNoItem, 0, CheckList::kNoItem, 1}));
  EXPECT_EQ(list.keyBytes, 10u);
  EXPECT_EQ(places.FullPath(3), "/client/b.bin");
  EXPECT_TRUE(list.conflicts.empty());
}

// A path whose entries differ is decided before the check: it is not looked
// at, and its first entry stands for it.
TEST(CheckListTest, APathListedWithDifferentContentsIsNotChecked) {
  const ManifestEntries entries = EntriesOf({{.name = "a.bin"},
                                             {.name = "b.bin"},
                                             {.name = "a.bin", .md5 = kOther, .path = "./"},
                                             {.name = "b.bin", .path = "data/.."},
                                             {.name = "a.bin"}});
  const LocalPlaces places(entries, kClient);
  PathSet handedOver;
  const CheckList list = MakeCheckList(entries, places, handedOver);
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].path, "b.bin");
  const std::uint32_t c = CheckList::kConflicting;
  EXPECT_EQ(list.itemOf, (std::vector<std::uint32_t>{c, 0, c, 0, c}));
  EXPECT_EQ(list.conflicts, (std::vector<std::uint32_t>{0}));
}

}  // namespace

}  // namespace updater
