#include "engine/manifest/ManifestReader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <limits>
#include <utility>

// The tree of a large manifest is the larger part of the updater's memory at
// its peak; the compact tree is about a fifth of the usual one.
#ifndef PUGIXML_COMPACT
#error "pugixml is to be built with PUGIXML_COMPACT (see CMakeLists.txt)"
#endif

#include "engine/files/OwnFiles.h"
#include "net/HttpAddress.h"
#include "os/FileSystem.h"

namespace updater {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// Fills `entry` from a `file` element. The attributes are read in one pass
// (the first of a repeated name counts, as a lookup by name would find it),
// and `entry` keeps its texts' memory from the entry before: a manifest of
// many entries is read without allocating for each.
void ReadFileEntry(const pugi::xml_node& file, FileEntry& entry) {
  enum Seen : unsigned {
    kName = 1u << 0,
    kPath = 1u << 1,
    kVersion = 1u << 2,
    kMd5 = 1u << 3,
    kSha256 = 1u << 4,
    kSize = 1u << 5,
    kMust = 1u << 6,
    kRegister = 1u << 7,
    kExecute = 1u << 8,
    kUnzip = 1u << 9,
    kMode = 1u << 10,
    kSwarm = 1u << 11,
  };
  unsigned seen = 0;
  const auto firstOf = [&seen](unsigned bit) {
    const bool first = (seen & bit) == 0;
    seen |= bit;
    return first;
  };
  entry.name.clear();
  entry.path.clear();
  entry.version.clear();
  entry.md5.clear();
  entry.sha256.clear();
  entry.swarm.clear();
  entry.size = 0;
  entry.must = entry.registerServer = entry.execute = entry.unzip = false;
  entry.mode = ReadFileMode({});
  for (pugi::xml_attribute attribute = file.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    const std::string_view name = attribute.name();
    const std::string_view value = attribute.value();
    if (name == "name") {
      if (firstOf(kName)) entry.name.assign(Trim(value));
    } else if (name == "path") {
      if (firstOf(kPath)) entry.path.assign(Trim(value));
    } else if (name == "version") {
      if (firstOf(kVersion)) entry.version.assign(Trim(value));
    } else if (name == "md5") {
      if (firstOf(kMd5)) entry.md5.assign(Trim(value));
    } else if (name == "sha256") {
      if (firstOf(kSha256)) entry.sha256.assign(Trim(value));
    } else if (name == "size") {
      if (firstOf(kSize)) entry.size = ReadSize(value);
    } else if (name == "must") {
      if (firstOf(kMust)) entry.must = value == "YES";
    } else if (name == "register") {
      if (firstOf(kRegister)) entry.registerServer = value == "YES";
    } else if (name == "execute") {
      if (firstOf(kExecute)) entry.execute = value == "YES";
    } else if (name == "unzip") {
      if (firstOf(kUnzip)) entry.unzip = value == "YES";
    } else if (name == "mode") {
      if (firstOf(kMode)) entry.mode = ReadFileMode(Trim(value));
    } else if (name == "swarm") {
      if (firstOf(kSwarm)) entry.swarm.assign(Trim(value));
    }
  }
  std::size_t urlCount = 0;
  for (pugi::xml_node url = file.child("url"); url; url = url.next_sibling("url")) {
    const std::string_view text = Trim(url.child_value());
    if (text.empty()) continue;
    if (urlCount == entry.urls.size()) entry.urls.emplace_back();
    // A literal space is encoded as the request needs it (raw UTF-8 goes
    // as it is: libcurl encodes it).
    if (text.find(' ') == std::string_view::npos) {
      entry.urls[urlCount++].assign(text);
    } else {
      entry.urls[urlCount++] = WithSpacesEncoded(text);
    }
  }
  entry.urls.resize(urlCount);
  entry.deltas.clear();
  for (pugi::xml_node blocks = file.child("blocks"); blocks; blocks = blocks.next_sibling("blocks")) {
    DeltaSource source{std::string(Trim(blocks.child_value())),
                       std::string(Trim(blocks.attribute("ranges").as_string()))};
    if (!source.index.empty() && !source.ranges.empty()) entry.deltas.push_back(std::move(source));
  }
}

// The first `swarm` child of `manifest`, when it binds a v2 info-hash and
// names at least one address of the torrent.
std::optional<SwarmBinding> ReadSwarmBinding(const pugi::xml_node& manifest) {
  const pugi::xml_node swarm = manifest.child("swarm");
  if (!swarm) return std::nullopt;
  SwarmBinding binding;
  binding.v2 = Trim(swarm.attribute("v2").as_string());
  const bool hex = std::all_of(binding.v2.begin(), binding.v2.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (binding.v2.size() != 64 || !hex) return std::nullopt;
  for (pugi::xml_node url = swarm.child("url"); url; url = url.next_sibling("url")) {
    const std::string_view text = Trim(url.child_value());
    if (!text.empty()) binding.urls.emplace_back(text);
  }
  if (binding.urls.empty()) return std::nullopt;
  return binding;
}

int DigitValue(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hexadecimal) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDrivePrefix(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Appends the parts of `text` to `parts`, resolving "." and "..". False when a
// ".." would climb above the client's directory.
bool AppendParts(std::string_view text, std::vector<std::string>& parts) {
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = begin;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::string_view part = text.substr(begin, end - begin);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    begin = end + 1;
  }
  return true;
}

// Reads `body` one code unit at a time in the width and byte order its first
// bytes show (as pugixml detects them); units above 0x7F are never markup.
class CodeUnits {
 public:
  explicit CodeUnits(std::string_view body) : bytes_(body) {
    const auto at = [&](std::size_t i) { return i < body.size() ? static_cast<unsigned char>(body[i]) : 0x100u; };
    if ((at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) ||
        (at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) == '<')) {
      width_ = 4;
      bigEndian_ = true;
    } else if ((at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) ||
               (at(0) == '<' && at(1) == 0 && at(2) == 0 && at(3) == 0)) {
      width_ = 4;
    } else if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<')) {
      width_ = 2;
      bigEndian_ = true;
    } else if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0)) {
      width_ = 2;
    }
  }

  std::size_t size() const { return bytes_.size() / width_; }

  // The unit at `index` when it is ASCII, else 0x80 (nothing markup cares about).
  unsigned At(std::size_t index) const {
    std::uint32_t unit = 0;
    for (std::size_t i = 0; i < width_; ++i) {
      const std::size_t byte = bigEndian_ ? i : width_ - 1 - i;
      unit = (unit << 8) | static_cast<unsigned char>(bytes_[index * width_ + byte]);
    }
    return unit < 0x80 ? unit : 0x80;
  }

  // Whether the units from `index` spell `text`.
  bool Spells(std::size_t index, std::string_view text) const {
    if (index + text.size() > size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (At(index + i) != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }

  // The index just past the first `text` from `index` on; size() when none.
  std::size_t After(std::size_t index, std::string_view text) const {
    for (; index < size(); ++index) {
      if (Spells(index, text)) return index + text.size();
    }
    return size();
  }

 private:
  std::string_view bytes_;
  std::size_t width_ = 1;
  bool bigEndian_ = false;
};

}  // namespace

bool NestsDeeperThan(std::string_view body, std::size_t limit) {
  const CodeUnits units(body);
  const std::size_t end = units.size();
  std::size_t depth = 0;
  std::size_t at = 0;
  while (at < end) {
    if (units.At(at) != '<') {
      ++at;
      continue;
    }
    if (units.Spells(at, "<!--")) {
      at = units.After(at + 4, "-->");
    } else if (units.Spells(at, "<![CDATA[")) {
      at = units.After(at + 9, "]]>");
    } else if (units.Spells(at, "<?")) {
      at = units.After(at + 2, "?>");
    } else if (units.Spells(at, "<!")) {
      // A declaration, each of a document type's own declarations read as
      // one: whatever is skipped holds no start tag a parser would take.
      at = units.After(at + 2, ">");
    } else if (units.Spells(at, "</")) {
      if (depth > 0) --depth;
      at = units.After(at + 2, ">");
    } else {
      // A start tag: read to its '>' over quoted values; "/>" opens nothing.
      unsigned quote = 0;
      unsigned last = 0;
      for (++at; at < end; ++at) {
        const unsigned c = units.At(at);
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
        last = c;
      }
      ++at;
      if (last != '/' && ++depth > limit) return true;
    }
  }
  return false;
}

std::uint64_t ReadSize(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
    ++at;
  }
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    if (text[at] == '-') return 0;
    ++at;
  }
  bool hexadecimal = false;
  if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    hexadecimal = true;
    at += 2;
  }
  const std::uint64_t base = hexadecimal ? 16 : 10;
  constexpr std::uint64_t kMaximum = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = DigitValue(text[at], hexadecimal);
    if (digit < 0) break;
    if (value > (kMaximum - static_cast<std::uint64_t>(digit)) / base) return 0;
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::vector<FileEntry> ReadManifest(std::string_view body) {
  const std::optional<ManifestDocument> document = ReadManifestDocument(std::string(body));
  std::vector<FileEntry> entries;
  if (!document) return entries;
  entries.reserve(document->files.size());
  for (std::size_t i = 0; i < document->files.size(); ++i) entries.push_back(document->files.At(i));
  return entries;
}

std::optional<ManifestDocument> ReadManifestDocument(std::string body) {
  // The tree's texts stay in `body` (parsed in place), and a `url` text is the
  // element's own value instead of a node of its own: a manifest of many
  // entries is not held twice.
  if (NestsDeeperThan(body, kMaxManifestNesting)) return std::nullopt;
  pugi::xml_document document;
  if (!document.load_buffer_inplace(body.data(), body.size(), pugi::parse_default | pugi::parse_embed_pcdata)) {
    return std::nullopt;
  }
  const pugi::xml_node manifest = document.child("manifest");
  if (!manifest) return std::nullopt;
  ManifestDocument result;
  result.release = Trim(manifest.attribute("release").as_string());
  result.expires = Trim(manifest.attribute("expires").as_string());
  result.swarm = ReadSwarmBinding(manifest);
  FileEntry entry;
  pugi::xml_node filelist = manifest.child("filelist");
  // Each element is dropped from the tree once read; the tree's memory goes
  // back as the entries grow, so the two are never both whole.
  for (pugi::xml_node file = filelist.child("file"); file;) {
    const pugi::xml_node next = file.next_sibling("file");
    ReadFileEntry(file, entry);
    result.files.Add(entry);
    filelist.remove_child(file);
    file = next;
  }
  return result;
}

LocalPath BuildLocalPath(const std::string& clientDirectory, std::string_view path, std::string_view name) {
  LocalPath result;
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (std::any_of(path.begin(), path.end(), control) || std::any_of(name.begin(), name.end(), control)) {
    result.refusal = LocalPath::Refusal::ControlCharacter;
    return result;
  }
  if (!path.empty() && path.front() == '/' && !(path.size() >= 2 && IsSeparator(path[1]))) {
    result.refusal = LocalPath::Refusal::PathAbsolute;
    return result;
  }
  const bool networkShare = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  std::vector<std::string> parts;
  if (HasDrivePrefix(path) || networkShare || !AppendParts(path, parts)) {
    result.refusal = LocalPath::Refusal::PathOutside;
    return result;
  }
  const std::size_t lastSeparator = name.find_last_of("/\\");
  const std::string_view lastPart = lastSeparator == std::string_view::npos ? name : name.substr(lastSeparator + 1);
  if (name.empty() || IsSeparator(name.front()) || HasDrivePrefix(name) || lastPart.empty() || lastPart == "." ||
      lastPart == ".." || !AppendParts(name, parts)) {
    result.refusal = LocalPath::Refusal::NameInvalid;
    return result;
  }
  if (!std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return FileSystem::CanHoldName(part); })) {
    result.refusal = LocalPath::Refusal::NameNotHeld;
    return result;
  }
  std::string relative;
  for (const std::string& part : parts) {
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  if (IsUpdaterOwnFile(relative)) {
    result.refusal = LocalPath::Refusal::OwnFile;
    return result;
  }
  result.path = clientDirectory;
  for (const std::string& part : parts) {
    if (result.path.empty() || result.path.back() != '/') result.path += '/';
    result.path += part;
  }
  return result;
}

}  // namespace updater
