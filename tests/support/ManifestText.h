// Manifests for tests: a `file` element from named fields and the document
// around the elements, in place of XML typed by hand. Fixtures that test the
// reader on unusual text (character references, odd nesting) keep theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace updater {

// One `file` element. Values are written as given, between double quotes:
// text with markup characters must come escaped (&amp;, &#27;).
struct ManifestFile {
  std::string name = {};
  std::optional<std::string> path = {};    // none: no path attribute
  std::optional<std::uint64_t> size = {};  // none: no size attribute
  std::string md5 = {};                    // empty: no md5 attribute
  bool must = true;                        // must="YES"
  std::string attributes = {};             // further attributes as written: unzip="YES"
  std::vector<std::string> urls = {};      // one url element each
};

// <file name=".." path=".." size=".." md5=".." must="YES" ..><url>..</url></file>,
// the element empty (<file .../>) when it lists no url.
std::string FileElement(const ManifestFile& file);

// The manifest document holding `elements` (FileElement's, one after another).
std::string ManifestText(const std::string& elements);

}  // namespace updater
