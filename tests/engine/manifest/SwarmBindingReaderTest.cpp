// The manifest's `swarm` element and the files' `swarm` attribute.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/manifest/ManifestEntries.h"
#include "engine/manifest/ManifestReader.h"

namespace updater {

namespace {

// Sixty-four hex digits, the length the reader takes as a hash; the cases below with 63 digits, or
// with a 'g' as the 64th character, expect no binding.
const std::string kHash(64, 'a');

// Each case is wrapped in a whole manifest, read, and compared with the binding expected. Space
// around the hash and the addresses is trimmed, and a blank address is dropped rather than kept as
// an empty string. Only the first element is considered: when its hash is 'x', the good one after
// it is not used instead.
TEST(SwarmBindingReaderTest, TheFirstBindingWithAHashAndAnAddressCounts) {
  struct Case {
    const char* name;
    std::string inside;  // the manifest's children besides the filelist
    // With nullopt the manifest must still be read; only the binding is absent.
    std::optional<SwarmBinding> expected;
  } cases[] = {
      {"none", "", std::nullopt},
      {"before the filelist", "<swarm v2=' " + kHash + " '><url> http://a/u.torrent </url><url> </url></swarm>",
       SwarmBinding{kHash, {"http://a/u.torrent"}}},
      {"uppercase hex taken as written", "<swarm v2='" + std::string(64, 'F') + "'><url>http://a/t</url></swarm>",
       SwarmBinding{std::string(64, 'F'), {"http://a/t"}}},
      {"addresses in order", "<swarm v2='" + kHash + "'><url>http://one/t</url><url>http://two/t</url></swarm>",
       SwarmBinding{kHash, {"http://one/t", "http://two/t"}}},
      {"only the first element",
       "<swarm v2='" + kHash + "'><url>http://one/t</url></swarm><swarm v2='" + std::string(64, 'b') +
           "'><url>http://two/t</url></swarm>",
       SwarmBinding{kHash, {"http://one/t"}}},
      {"a short hash binds nothing", "<swarm v2='" + std::string(63, 'a') + "'><url>http://a/t</url></swarm>",
       std::nullopt},
      {"a hash that is not hex binds nothing",
       "<swarm v2='" + std::string(63, 'a') + "g'><url>http://a/t</url></swarm>", std::nullopt},
      {"no hash binds nothing", "<swarm><url>http://a/t</url></swarm>", std::nullopt},
      {"no address binds nothing", "<swarm v2='" + kHash + "'><url>  </url></swarm>", std::nullopt},
      {"the first binds nothing: none",
       "<swarm v2='x'><url>http://a/t</url></swarm><swarm v2='" + kHash + "'><url>http://a/t</url></swarm>",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The filelist is the same in each case, so its one entry shows that a refused binding does
    // not cost the manifest its files.
    const std::string body = "<manifest release='7'>" + c.inside +
                             "<filelist><file name='a' swarm=' data/a.packed '/></filelist></manifest>";
    const std::optional<ManifestDocument> document = ReadManifestDocument(body);
    // Stops the test here on failure, because the lines below dereference the optional.
    ASSERT_TRUE(document) << c.name;
    EXPECT_EQ(document->swarm, c.expected) << c.name;
    ASSERT_EQ(document->files.size(), 1u) << c.name;
  }
}

TEST(SwarmBindingReaderTest, ABindingAfterTheFilelistCountsAndEveryEntryKeepsItsOwnSwarmPath) {
  // The first entry gives the attribute twice: the first value counts, trimmed, and 'other' is
  // dropped. Its own address and the binding's must not mix, though both are url elements.
  const std::optional<ManifestDocument> document = ReadManifestDocument(
      "<manifest><filelist><file name='a' swarm=' data/a.packed ' swarm='other'><url>http://m/a</url></file>"
      "<file name='b'/><file name='c' swarm='c'/></filelist><swarm v2='" +
      kHash + "'><url>http://m/u.torrent</url></swarm></manifest>");
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->swarm);
  EXPECT_EQ(document->swarm->urls, std::vector<std::string>{"http://m/u.torrent"});
  ASSERT_EQ(document->files.size(), 3u);
  EXPECT_EQ(document->files.Swarm(0), "data/a.packed");
  EXPECT_EQ(document->files.Swarm(1), "");  // not inherited from the entry before
  // Read through At() here and through Swarm() above, so both ways to an entry's path are checked.
  EXPECT_EQ(document->files.At(2).swarm, "c");
  EXPECT_EQ(document->files.At(0).urls, std::vector<std::string>{"http://m/a"});
}

}  // namespace

}  // namespace updater
