// Reading update.xml into file entries, and placing an entry under the
// client's directory. Pure functions: no file system, no network, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/manifest/ManifestEntries.h"
#include "engine/swarm/SwarmBinding.h"

namespace updater {

// The entries of the first `filelist` of the first `manifest` element, in
// document order. `body` is the received bytes in any encoding pugixml detects.
// A body that is not well-formed XML, or that lacks those elements, lists no
// files: the result is empty (that is not an error).
std::vector<FileEntry> ReadManifest(std::string_view body);

// A body that parsed as a manifest: the first `manifest` element's own
// attributes that the updater reads (trimmed; empty when absent) and its
// entries as ReadManifest gives them, held compactly.
struct ManifestDocument {
  std::string release;  // `release`: the signed release's serial number
  std::string expires;  // `expires`: "YYYY-MM-DDTHH:MM:SSZ" after which it is refused
  // The first `swarm` child, when it binds (SwarmBinding); a release without
  // one is fetched from the mirrors alone.
  std::optional<SwarmBinding> swarm;
  ManifestEntries files;
};

// Empty when `body` is not well-formed XML, nests elements deeper than
// kMaxManifestNesting, or has no `manifest` element directly under the
// document (an HTML page, a compressed body): no manifest arrived. A manifest without `filelist` or `file` elements
// lists no files. The body is taken (move it in): it is read in place and released.
std::optional<ManifestDocument> ReadManifestDocument(std::string body);

// The deepest nesting of elements a manifest may have (a manifest needs 4:
// manifest, filelist, file, url). A deeper document is refused before its
// tree is built: building and walking a tree of that depth could exhaust the
// stack.
inline constexpr std::size_t kMaxManifestNesting = 256;

// Whether `body` opens more than `limit` elements inside one another, counted
// on the markup alone (comments, CDATA sections, processing instructions and
// declarations skipped; quoted attribute values read over; never fewer than
// a parser would open)
// in UTF-8 or any encoding whose markup characters are single code units
// (UTF-16 and UTF-32 of either byte order). A malformed body is counted as far
// as its markup goes. Linear in the body, no allocation.
bool NestsDeeperThan(std::string_view body, std::size_t limit);

// The `size` attribute: decimal, or hexadecimal after "0x"/"0X", leading
// white space skipped and reading stopped at the first character that is not
// a digit. Text that holds no number, a negative number or one that does not
// fit in 64 bits gives 0.
std::uint64_t ReadSize(std::string_view text);

// Where an entry goes on disk, or why it may not go anywhere.
struct LocalPath {
  enum class Refusal {
    None,              // `path` holds the full local path
    PathOutside,       // `path` is absolute or climbs out of the client's directory
    NameInvalid,       // `name` is empty, absolute, names no file, or climbs out
    OwnFile,           // the place of one of the updater's own files (engine/OwnFiles.h)
    PathAbsolute,      // `path` begins with "/": an absolute path, never placed inside
    ControlCharacter,  // `path` or `name` holds a C0 control character or DEL
    NameNotHeld,       // a part this system cannot hold as a name (FileSystem::CanHoldName)
  };
  Refusal refusal = Refusal::None;
  std::string path;
};

// The local path of an entry: the client's directory, then the entry's `path`
// and `name` with "\" taken as "/". Empty parts and "." are dropped and ".."
// takes back the part before it, so the same file always gets the same text.
// Refused: a `path` or `name` holding a control character (below 0x20, or
// DEL); a `path` that begins with "/" (absolute), has a drive prefix ("C:")
// or a leading double separator (a network share); a `name` that begins with
// a separator or a drive prefix, or whose last part is empty, "." or "..";
// anything whose ".." parts would leave the client's directory; and a part
// the system cannot hold as a name (on Windows its reserved names). A single
// leading "\" in `path` is the original manifests' relative form, not an
// absolute path. Refused as well
// (OwnFile): a place the updater keeps its own files, such as another entry's
// partial download file `x.dcw` or `update.log`. `clientDirectory`
// is an absolute directory without a trailing separator (or "/").
LocalPath BuildLocalPath(const std::string& clientDirectory, std::string_view path, std::string_view name);

}  // namespace updater
