// The names a manifest may list but Windows cannot hold (a device name, a
// reserved character, a trailing dot or space), in the name or in the path:
// the entry is refused before anything is made on disk. Names in Chinese are
// ordinary names.
#include <gtest/gtest.h>

#include "engine/manifest/ManifestReader.h"

namespace updater {

namespace {

using Refusal = LocalPath::Refusal;

TEST(WindowsLocalPathTest, NamesWindowsCannotHoldAreRefusedWherever) {
  const struct {
    const char* path;
    const char* name;
    Refusal refusal;
    const char* local;
  } cases[] = {
      {"bin", "con.txt", Refusal::NameNotHeld, ""},
      {"bin", "sub/NUL", Refusal::NameNotHeld, ""},
      {"aux", "a.dll", Refusal::NameNotHeld, ""},
      {"bin/com1.dir", "a.dll", Refusal::NameNotHeld, ""},
      {"bin", "ab:stream.dll", Refusal::NameNotHeld, ""},
      {"bin", "a?.dll", Refusal::NameNotHeld, ""},
      {"bin", "a*.dll", Refusal::NameNotHeld, ""},
      {"bin", "a<b>.dll", Refusal::NameNotHeld, ""},
      {"bin", "a|b.dll", Refusal::NameNotHeld, ""},
      {"bin", "a\"b.dll", Refusal::NameNotHeld, ""},
      {"bin", "a.dll.", Refusal::NameNotHeld, ""},
      {"data ", "a.dll", Refusal::NameNotHeld, ""},
      {"bin", "console.txt", Refusal::None, "C:/game/bin/console.txt"},
      {"存档", "地图.pak", Refusal::None, "C:/game/存档/地图.pak"},
  };
  for (const auto& c : cases) {
    const LocalPath local = BuildLocalPath("C:/game", c.path, c.name);
    EXPECT_EQ(local.refusal, c.refusal) << c.path << " + " << c.name;
    EXPECT_EQ(local.path, c.local) << c.path << " + " << c.name;
  }
}

}  // namespace

}  // namespace updater
