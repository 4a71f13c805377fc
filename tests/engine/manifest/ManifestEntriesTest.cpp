#include "engine/manifest/ManifestEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updater {

namespace {

FileEntry SomeEntry(std::size_t number) {
  FileEntry entry;
  entry.name = "file" + std::to_string(number) + ".pak";
  entry.path = number % 3 == 0 ? "" : "data/level" + std::to_string(number % 7);
  entry.version = number % 2 == 0 ? "1.0." + std::to_string(number) : "";
  entry.md5 = std::string(32, static_cast<char>('a' + number % 6));
  entry.sha256 = number % 5 == 0 ? std::string(64, 'f') : "";
  entry.size = number * 1'000'003ull;
  entry.must = number % 2 == 1;
  entry.registerServer = number % 4 == 1;
  entry.execute = number % 5 == 2;
  entry.unzip = number % 3 == 1;
  entry.mode = ReadFileMode(number % 4 == 0 ? "755" : number % 4 == 1 ? "4755" : number % 4 == 2 ? "x9" : "");
  for (std::size_t i = 0; i < number % 3; ++i)
    entry.urls.push_back("http://mirror" + std::to_string(i) + "/" + entry.name);
  if (number % 4 == 3) entry.deltas.push_back({"http://h/" + entry.name + ".blocks", "http://h/" + entry.name});
  return entry;
}

// What goes in comes back, whole and by part, however the texts fall across
// the list's chunks: thousands of short entries, texts of a chunk's length
// and longer, empty ones.
TEST(ManifestEntriesTest, GivesBackEveryEntryAsItWasAdded) {
  std::vector<FileEntry> added;
  for (std::size_t i = 0; i < 3000; ++i) added.push_back(SomeEntry(i));
  for (const std::size_t length : {std::size_t{32} << 10, (std::size_t{32} << 10) - 1, std::size_t{100'000}}) {
    FileEntry entry = SomeEntry(added.size());
    entry.urls = {std::string(length, 'u'), "http://after/long"};
    added.push_back(entry);
    added.push_back(SomeEntry(added.size()));
  }
  added.push_back(FileEntry{});

  ManifestEntries entries;
  for (const FileEntry& entry : added) entries.Add(entry);
  ASSERT_EQ(entries.size(), added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    ASSERT_EQ(entries.At(i), added[i]) << "entry " << i;
    EXPECT_EQ(entries.Name(i), added[i].name);
    EXPECT_EQ(entries.Path(i), added[i].path);
    EXPECT_EQ(entries.Md5(i), added[i].md5);
    EXPECT_EQ(entries.Sha256(i), added[i].sha256);
    EXPECT_EQ(entries.Size(i), added[i].size);
    EXPECT_EQ(entries.Must(i), added[i].must);
    EXPECT_EQ(entries.Unzip(i), added[i].unzip);
    EXPECT_EQ(entries.Mode(i), added[i].mode);
  }
}

// Going through the list once and letting each part go behind: what is
// still ahead reads back whole, whatever chunks were given back.
TEST(ManifestEntriesTest, EntriesAfterAReleaseReadBackWhole) {
  std::vector<FileEntry> added;
  for (std::size_t i = 0; i < 2000; ++i) {
    FileEntry entry = SomeEntry(i);
    if (i % 300 == 7) entry.urls.push_back(std::string(70'000, 'u'));  // a buffer of its own
    if (i % 500 == 11) entry = FileEntry{};                            // no texts at all
    added.push_back(entry);
  }
  ManifestEntries entries;
  for (const FileEntry& entry : added) entries.Add(entry);
  for (std::size_t i = 0; i < added.size(); i += 37) {
    entries.ReleaseBefore(i);
    ASSERT_EQ(entries.At(i), added[i]) << "entry " << i;
    ASSERT_EQ(entries.At(added.size() - 1), added.back());
  }
  entries.ReleaseBefore(added.size());
  EXPECT_EQ(entries.size(), added.size());
}

TEST(ManifestEntriesTest, AMovedListKeepsItsEntries) {
  ManifestEntries entries;
  entries.Add(SomeEntry(7));
  ManifestEntries moved = std::move(entries);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved.At(0), SomeEntry(7));
}

}  // namespace

}  // namespace updater
