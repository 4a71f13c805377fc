// The files under res/: what the program embeds is exactly what they hold, and the generator
// remakes every one of them byte for byte, so the artwork can always be redrawn from source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "res/Resources.h"
#include "tests/support/SystemExpectations.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

namespace {

namespace fs = std::filesystem;

const fs::path kResourceDirectory = fs::path(UPDATER_SOURCE_DIR) / "res";

// Binary mode keeps Windows from translating line endings. A file that cannot be opened yields an
// empty vector, which callers must tell apart from content themselves.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ListedFile {
  std::string kind;
  std::string key;
  std::string file;
};

// Keeps the order of the list, which the embedding test relies on to pair entries by index.
std::vector<ListedFile> ReadResourceList() {
  std::ifstream in(kResourceDirectory / "resources.list");
  std::vector<ListedFile> listed;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ListedFile entry;
    // A blank line fails the extraction and is skipped like a comment line.
    if (!(fields >> entry.kind) || entry.kind.starts_with("#")) continue;
    fields >> entry.key >> entry.file;
    listed.push_back(entry);
  }
  return listed;
}

TEST(ResourceFilesTest, EmbeddedBytesAreTheListedFiles) {
  const std::vector<ListedFile> listed = ReadResourceList();
  const std::span<const ResourceEntry> table = AllResources();
  ASSERT_EQ(listed.size(), table.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].file);
    const std::vector<std::uint8_t> file = ReadAll(kResourceDirectory / listed[i].file);
    ASSERT_FALSE(file.empty());
    const ResourceData& data = table[i].data;
    EXPECT_EQ(std::vector<std::uint8_t>(data.bytes, data.bytes + data.size), file);
    EXPECT_EQ(table[i].name.empty() ? std::to_string(table[i].id) : std::string(table[i].name), listed[i].key);
  }
}

TEST(ResourceFilesTest, GeneratorRemakesTheCommittedFiles) {
#ifndef MAKE_SKIN_RESOURCES
  GTEST_SKIP() << "make-skin-resources is not built here (no freetype2)";
#else
  const fs::path font = "/usr/share/fonts/truetype/arphic/uming.ttc";
  if (!fs::exists(font)) GTEST_SKIP() << "the Song face " << font << " is not installed";
  TemporaryDirectory output("skin-resources");
  ASSERT_FALSE(output.path().empty());
  const std::string command =
      ShellCommandLine(ShellQuoted(MAKE_SKIN_RESOURCES) + " " + ShellQuoted(output.path().string()) + " --font " +
                       ShellQuoted(font.string()));
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::map<std::string, std::vector<std::uint8_t> > made;
  for (const fs::directory_entry& entry : fs::directory_iterator(output.path()))
    made[entry.path().filename().string()] = ReadAll(entry.path());
  std::map<std::string, std::vector<std::uint8_t> > committed;
  for (const ListedFile& listed : ReadResourceList())
    committed[listed.file] = ReadAll(kResourceDirectory / listed.file);

  ASSERT_EQ(made.size(), committed.size());
  for (const auto& [name, bytes] : committed) {
    ASSERT_TRUE(made.contains(name)) << name << " is not made by the generator";
    EXPECT_TRUE(made[name] == bytes) << name << " differs from what the generator makes; "
                                     << "remake res/ with make-skin-resources";
  }
#endif
}

}  // namespace

}  // namespace updater
