// Writes the update manifest (update.xml) for a release directory: one file
// element per regular file, with its name, path, size, md5, sha256 and mode
// (the file's permission bits in the release directory), and one url element
// per base address. Chosen files are also packed (a 4-byte length and a zlib
// stream, unzip="YES") next to themselves as "<file>.packed", and those are
// what their url elements name. With --blocks, files of at least a few MiB
// also get a block index "<file>.blocks" for delta updates, named by a blocks
// element per base address. With --swarm, the published files are also
// described as a torrent "<manifest>.torrent" beside the manifest, which the
// manifest binds by its v2 info-hash (a swarm element) and whose files its
// entries name (swarm attributes): players then share the release.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engine/digest/ContentDigests.h"
#include "engine/digest/Md5Digest.h"
#include "engine/fetch/BlockIndex.h"
#include "engine/install/PackedFile.h"
#include "engine/manifest/ReleaseGuard.h"
#include "os/ProgramArguments.h"
#include "tools/SwarmTorrent.h"

using namespace updater;

namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 text in the program; std::filesystem's narrow strings are
// the ANSI code page on Windows, so paths cross as UTF-8 explicitly.
std::string PathText(const fs::path& path) {
  // In C++20 u8string() yields char8_t text, which does not convert to std::string, so the bytes
  // are copied over one by one with their values unchanged.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The inverse of PathText: a path built from char8_t text is read as UTF-8 on every system, while
// one built from plain char would go through the code page on Windows.
fs::path TextPath(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// With "/" between the parts on every system.
std::string GenericText(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The suffixes serve twice: main appends them to name what it generates, and its directory walk
// uses them to leave that output of earlier runs out of the release. Both uses must change
// together.
constexpr const char* kPackedSuffix = ".packed";
constexpr const char* kBlocksSuffix = ".blocks";
constexpr const char* kTorrentSuffix = ".torrent";
// 4 shifted left by 20 bits is 4 * 1048576 = 4194304 bytes, the "4 MiB" that the usage text
// quotes.
constexpr std::uint64_t kDefaultBlocksMinimum = 4u << 20;

// Printed to stderr whenever ParseArguments refuses the command line. It repeats the defaults and
// limits as prose, so a change to the option parsing or to kDefaultBlocksMinimum has to be made
// here as well.
const char* const kUsage =
    "usage: updater-manifest [options] RELEASE-DIR BASE-ADDRESS [FALLBACK-ADDRESS...]\n"
    "\n"
    "Writes RELEASE-DIR/update.xml listing every file under RELEASE-DIR (files named\n"
    "*.packed, *.blocks, the manifest itself, its signature update.xml.minisig and its\n"
    "torrent update.xml.torrent excepted).\n"
    "Each file's url elements are the base addresses, in the order given, followed\n"
    "by the file's path. Each file's mode is its permission bits in RELEASE-DIR\n"
    "(set-id and sticky bits are left out).\n"
    "\n"
    "  --output FILE     write the manifest to FILE instead\n"
    "  --pack PATH       pack PATH (relative to RELEASE-DIR) into PATH.packed and list\n"
    "                    it with unzip=\"YES\"; repeatable\n"
    "  --optional PATH   do not mark PATH must=\"YES\" (it is then only updated where a\n"
    "                    copy exists already); repeatable\n"
    "  --execute PATH    mark PATH execute=\"YES\"; repeatable\n"
    "  --register PATH   mark PATH register=\"YES\"; repeatable\n"
    "  --blocks          write a block index PATH.blocks beside every file of at least\n"
    "                    4 MiB (its unpacked form for packed files) and name it in a\n"
    "                    blocks element per base address, for delta updates\n"
    "  --blocks-min-size BYTES  the smallest file --blocks indexes\n"
    "  --blocks-version N  the block index format: 2 (the default), or 1 for\n"
    "                    players whose updater reads no other\n"
    "  --release N       the release's serial number (a whole number each release\n"
    "                    raises); a signing updater refuses a lower one later\n"
    "  --expires DATE    YYYY-MM-DDTHH:MM:SSZ (UTC) after which a signing updater\n"
    "                    refuses this manifest\n"
    "  --swarm           let players share the release: write the torrent (BitTorrent\n"
    "                    v2 with a v1 part) of the published files beside the manifest\n"
    "                    as MANIFEST.torrent, bind it in the manifest, and print its\n"
    "                    info-hashes (the two access-list lines are what a tracker\n"
    "                    with an access list, such as opentracker's -w file, needs)\n"
    "  --tracker URL     a tracker of the swarm (http://, https:// or udp://), in the\n"
    "                    torrent's announce list; repeatable, needs --swarm. Without\n"
    "                    one, players find each other on their local network only\n"
    "  --piece-size BYTES  the torrent's piece size (a power of two, at least 16384);\n"
    "                    by default libtorrent's choice for the release's size\n"
    "\n"
    "Sign the result with: minisign -S -s KEY -m update.xml\n";

// What the command line asked for. ParseArguments fills it once, and the rest of the program reads
// it without changing it.
struct Settings {
  fs::path release;
  fs::path output;
  // Kept in the order given, which becomes the order of the url elements, and stored without
  // trailing slashes so that a path can be joined with a single "/".
  std::vector<std::string> bases;
  // Paths relative to the release directory, normalized and "/"-separated. They must have the same
  // form as the names main collects, because membership is tested by comparing strings exactly.
  std::set<std::string> pack, optional, execute, registerServer;
  std::string releaseNumber, expires;  // root attributes, empty when not given
  bool blocks = false;
  std::uint64_t blocksMinimum = kDefaultBlocksMinimum;
  std::uint32_t blocksVersion = BlockIndex::kVersion;
  bool swarm = false;
  std::vector<std::string> trackers;
  // 0 means no size was given; IsPieceSize accepts nothing below 16384, so the two cases cannot be
  // confused.
  int pieceBytes = 0;
};

// Replaces all five characters that XML predefines entities for, so the result fits both in
// element text and in quoted attribute values. Working byte by byte is fine for UTF-8, since the
// bytes of a multi-byte character are all above 0x7F and never equal one of the five.
std::string EscapeXml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Percent-encodes everything but unreserved characters and "/".
std::string EncodePath(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : path) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and index kHex out
    // of range after the shift.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '/') {
      encoded += c;
    } else {
      encoded += '%';
      // The high four bits give the first digit and the low four the second: a space (0x20)
      // becomes %20, and a two-byte UTF-8 character C3 A9 becomes %C3%A9.
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The length is compared first because the subtraction is unsigned and would wrap around for a
  // text shorter than the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsTrackerAddress(const std::string& url) {
  // rfind with position 0 can match only at the start, which makes it a prefix test. The
  // comparison is case-sensitive and looks at nothing after the scheme.
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("udp://", 0) == 0;
}

bool IsPieceSize(const std::string& text) {
  // Ten digits are enough for the upper limit of 1073741824 and far below what 64 bits hold, so
  // stoull can neither overflow nor meet a sign or a letter.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::uint64_t bytes = std::stoull(text);
  // A power of two has a single bit set, so subtracting 1 clears it and sets all lower bits: 16384
  // & 16383 is 0, while 24576 & 24575 leaves 16384 and is refused. The cap of 1 << 30 also lets
  // the value fit in the int that Settings keeps.
  return bytes >= 16384 && bytes <= (1u << 30) && (bytes & (bytes - 1)) == 0;
}

// Walks the arguments once, options and positional ones in any order, and settles whatever depends
// on several of them after the loop. On false, settings may be partly filled and must not be used;
// main then prints the usage text.
bool ParseArguments(const std::vector<std::string>& argv, Settings* settings) {
  std::vector<std::string> positional;
  const std::size_t argc = argv.size();
  for (std::size_t i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not see
    // it again. It fails when the option is the last argument.
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    std::string text;
    if (argument == "--blocks") {
      settings->blocks = true;
    } else if (argument == "--blocks-min-size") {
      if (!value(&text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
      settings->blocksMinimum = std::stoull(text);
    } else if (argument == "--blocks-version") {
      if (!value(&text) || (text != "1" && text != "2")) return false;
      settings->blocksVersion = text == "1" ? 1u : 2u;
    } else if (argument == "--swarm") {
      settings->swarm = true;
    } else if (argument == "--tracker") {
      if (!value(&text) || !IsTrackerAddress(text)) return false;
      settings->trackers.push_back(text);
    } else if (argument == "--piece-size") {
      if (!value(&text) || !IsPieceSize(text)) return false;
      settings->pieceBytes = static_cast<int>(std::stoull(text));
    } else if (argument == "--output") {
      if (!value(&text)) return false;
      settings->output = TextPath(text);
    } else if (argument == "--pack" || argument == "--optional" || argument == "--execute" ||
               argument == "--register") {
      if (!value(&text)) return false;
      auto& set = argument == "--pack"       ? settings->pack
                  : argument == "--optional" ? settings->optional
                  : argument == "--execute"  ? settings->execute
                                             : settings->registerServer;
      // Normalizing makes different spellings of a path equal to the name found by the directory
      // walk: "./bin//app" and "bin/x/../app" both become "bin/app".
      set.insert(GenericText(TextPath(text).lexically_normal()));
    } else if (argument == "--release") {
      // The number is kept as text once ParseRelease accepts it, and main copies it into the root
      // element as it was typed.
      if (!value(&settings->releaseNumber) || !ReleaseGuard::ParseRelease(settings->releaseNumber)) return false;
    } else if (argument == "--expires") {
      if (!value(&settings->expires) || !ReleaseGuard::ParseExpiry(settings->expires)) return false;
    } else if (argument.rfind("--", 0) == 0) {
      // This test has to follow the known options. It turns a misspelt option into a usage error,
      // where the branch below would take it for a directory or a base address.
      return false;
    } else {
      positional.push_back(argument);
    }
  }
  // The release directory and at least one base address are required, since without an address no
  // file would get a url element.
  if (positional.size() < 2) return false;
  // Tracker and piece size have an effect only in the torrent, so giving them without --swarm is
  // refused here, after the loop, where the order of the options no longer matters.
  if (!settings->swarm && (!settings->trackers.empty() || settings->pieceBytes != 0)) return false;
  settings->release = TextPath(positional[0]);
  for (std::size_t i = 1; i < positional.size(); ++i) {
    std::string base = positional[i];
    while (!base.empty() && base.back() == '/') base.pop_back();
    settings->bases.push_back(base);
  }
  // The default lies inside the release directory, so it can be set only once the positional
  // arguments are known.
  if (settings->output.empty()) settings->output = settings->release / "update.xml";
  return true;
}

// Writes `bytes` to `target` through a temporary file beside it, so a reader
// never sees half of it.
bool WriteWhole(const fs::path& target, const std::string& bytes) {
  const fs::path temporary = TextPath(PathText(target) + ".tmp");
  {
    // The inner block closes the stream before the rename, as Windows does not normally let an
    // open file be renamed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Writes are buffered, so an error such as a full disk may show up only when the buffer is
    // flushed. Testing here keeps an incomplete file from replacing the target.
    if (!out.flush()) {
      std::fprintf(stderr, "updater-manifest: cannot write %s\n", PathText(temporary).c_str());
      return false;
    }
  }
  std::error_code error;
  // The temporary file is in the target's own directory, hence normally on the same file system,
  // where a rename replaces an existing target in one step.
  fs::rename(temporary, target, error);
  if (error) {
    std::fprintf(stderr, "updater-manifest: cannot write %s: %s\n", PathText(target).c_str(), error.message().c_str());
    // This overwrites error, so the message above has to be printed first.
    fs::remove(temporary, error);
    return false;
  }
  return true;
}

// Builds the torrent of the `shared` files and writes it to `target`, before
// the manifest that binds it.
bool WriteSwarmTorrent(const Settings& settings, const std::vector<SwarmTorrentRequest::File>& shared,
                       const fs::path& target, SwarmTorrent* torrent) {
  const SwarmTorrentRequest request{
      .release = settings.release, .files = shared, .trackers = settings.trackers, .pieceBytes = settings.pieceBytes};
  std::string why;
  if (!MakeSwarmTorrent(request, torrent, &why)) {
    std::fprintf(stderr, "updater-manifest: cannot make the swarm's torrent: %s\n", why.c_str());
    return false;
  }
  return WriteWhole(target, std::string(torrent->bytes.begin(), torrent->bytes.end()));
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArguments(ProgramArguments(argc, argv), &settings)) {
    std::fputs(kUsage, stderr);
    // Exit status 2 stands for a wrong command line, 1 for a failure while working on the release.
    return 2;
  }
  std::error_code error;
  if (!fs::is_directory(settings.release, error)) {
    std::fprintf(stderr, "updater-manifest: %s is not a directory\n", PathText(settings.release).c_str());
    return 1;
  }
  // The weak form also resolves a path whose last parts do not exist yet, as on a first run. The
  // walk below compares canonical paths, so the manifest is recognized however --output spelled
  // it.
  const fs::path outputAbsolute = fs::weakly_canonical(settings.output, error);

  std::vector<std::string> files;  // relative paths, "/"-separated
  // The error_code forms do not throw: a failure ends the loop, and the check after it tells an
  // unreadable directory from a finished walk.
  for (auto it = fs::recursive_directory_iterator(settings.release, error); !error && it != fs::end(it);
       it.increment(error)) {
    // Follows symbolic links, so a link to a regular file is listed like a file. Links to
    // directories are not entered, which is the iterator's default.
    if (!it->is_regular_file()) continue;
    const std::string relative = GenericText(it->path().lexically_relative(settings.release));
    if (EndsWith(relative, kPackedSuffix) || EndsWith(relative, kBlocksSuffix)) continue;
    // The manifest and its minisign signature describe the release; they are not part of it.
    const fs::path canonical = fs::weakly_canonical(it->path());
    if (canonical == outputAbsolute || PathText(canonical) == PathText(outputAbsolute) + ".minisig" ||
        PathText(canonical) == PathText(outputAbsolute) + kTorrentSuffix) {
      continue;
    }
    files.push_back(relative);
  }
  if (error) {
    std::fprintf(stderr, "updater-manifest: cannot read %s: %s\n", PathText(settings.release).c_str(),
                 error.message().c_str());
    return 1;
  }
  // The order of a directory walk is unspecified. Sorting gives the manifest a stable order and is
  // what the binary search below requires.
  std::sort(files.begin(), files.end());
  // Checked before any file is packed or indexed, so a mistyped name stops the run with nothing
  // written.
  for (const auto& wanted : settings.pack) {
    if (!std::binary_search(files.begin(), files.end(), wanted)) {
      std::fprintf(stderr, "updater-manifest: --pack %s: no such file in the release\n", wanted.c_str());
      return 1;
    }
  }

  std::string root = "<manifest";
  if (!settings.releaseNumber.empty()) root += " release=\"" + settings.releaseNumber + "\"";
  if (!settings.expires.empty()) root += " expires=\"" + settings.expires + "\"";
  std::string entries;  // the filelist's file elements
  // The published files for the torrent, gathered by the loop below and turned into a torrent
  // after it.
  std::vector<SwarmTorrentRequest::File> shared;
  for (const std::string& relative : files) {
    const fs::path source = settings.release / TextPath(relative);
    DigestTexts digests;
    try {
      // The digests are those of the plain file, also when it is served packed, whereas the size
      // attribute further down is that of the served form.
      digests = FileContentDigests(PathText(source));
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "updater-manifest: %s: %s\n", PathText(source).c_str(), failure.what());
      return 1;
    }
    const bool packed = settings.pack.count(relative) != 0;
    // The name of the form that gets downloaded: "bin/app", or "bin/app.packed" when packed. The
    // size, the url elements and the swarm attribute follow it; name, path, mode and block index
    // stay with the plain file.
    std::string served = relative;
    if (packed) {
      served += kPackedSuffix;
      PackError why;
      if (!PackFile(PathText(source), PathText(settings.release / TextPath(served)), &why)) {
        std::fprintf(stderr, "updater-manifest: cannot pack %s: %s\n", PathText(source).c_str(), why.reason.c_str());
        return 1;
      }
    }
    const auto size = fs::file_size(settings.release / TextPath(served), error);
    if (error) {
      std::fprintf(stderr, "updater-manifest: %s: %s\n", served.c_str(), error.message().c_str());
      return 1;
    }
    // Taken from the plain file, because the packed copy is a new file whose own permissions say
    // nothing about the release.
    auto permissions = static_cast<unsigned>(fs::status(source, error).permissions());
    if (error) {
      std::fprintf(stderr, "updater-manifest: %s: %s\n", PathText(source).c_str(), error.message().c_str());
      return 1;
    }
    // 07000 covers the set-user-id, set-group-id and sticky bits. This is just a notice: the file
    // is still listed, and the mask with 0777 below drops the bits.
    if ((permissions & 07000) != 0) {
      std::fprintf(stderr, "updater-manifest: %s: set-id and sticky bits are not published\n",
                   PathText(source).c_str());
    }
#ifdef _WIN32
    // Windows has no permission bits; the library shows 0666 (0444 read-only),
    // which a Linux client would install as world-writable.
    permissions &= ~0022u;
#endif
    char mode[8];
    // Three octal digits with leading zeros, such as "644" or "044"; with the terminating null
    // they fit easily into the buffer.
    std::snprintf(mode, sizeof mode, "%03o", permissions & 0777);
    // The index describes the plain file, and the ranges come from it, also
    // when the download is its packed form.
    std::uint64_t plainSize = fs::file_size(source, error);
    const bool indexed = settings.blocks && !error && plainSize >= settings.blocksMinimum;
    if (indexed) {
      std::string why;
      const auto index = BuildBlockIndex(PathText(source), ChooseBlockSize(plainSize), &why, settings.blocksVersion);
      // The file is read a second time for the index, so its md5 is compared with the one computed
      // above. A mismatch means the entry would pair digests and index of two different contents.
      if (!index || index->md5 != digests.md5) {
        std::fprintf(stderr, "updater-manifest: cannot index %s: %s\n", PathText(source).c_str(),
                     index ? "the file changed while it was read" : why.c_str());
        return 1;
      }
      const fs::path indexPath = settings.release / TextPath(relative + kBlocksSuffix);
      std::ofstream out(indexPath, std::ios::binary | std::ios::trunc);
      out << EncodeBlockIndex(*index);
      if (!out.flush()) {
        std::fprintf(stderr, "updater-manifest: cannot write %s\n", PathText(indexPath).c_str());
        return 1;
      }
    }
    const fs::path path = TextPath(relative);
    std::string& xml = entries;
    // The relative path is split in two: "bin/data/a.dll" gives the name "a.dll" and the path
    // "bin/data", and a file at the top of the release gets an empty path.
    xml += "    <file name=\"" + EscapeXml(PathText(path.filename())) + "\" path=\"" +
           EscapeXml(GenericText(path.parent_path())) + "\" size=\"" + std::to_string(size) + "\" md5=\"" +
           digests.md5 + "\" sha256=\"" + digests.sha256 + "\" mode=\"" + mode + "\"";
    // Files are mandatory unless named by --optional, the reverse of the other flags, which are
    // set on request.
    if (settings.optional.count(relative) == 0) xml += " must=\"YES\"";
    if (packed) xml += " unzip=\"YES\"";
    if (settings.execute.count(relative) != 0) xml += " execute=\"YES\"";
    if (settings.registerServer.count(relative) != 0) xml += " register=\"YES\"";
    // An empty file has no piece to share; it is fetched as without a swarm.
    if (settings.swarm && size > 0) {
      xml += " swarm=\"" + EscapeXml(served) + "\"";
      // Name and size both describe the served form, so the torrent covers the same bytes that the
      // url elements deliver.
      shared.push_back({served, size});
    }
    xml += ">\n";
    for (const auto& base : settings.bases) {
      // Percent-encoding comes first and applies to the path alone; the base address is taken as
      // given. Escaping the joined text then covers an "&" in the base, while "a b&c.txt" has
      // already become "a%20b%26c.txt".
      xml += "      <url>" + EscapeXml(base + "/" + EncodePath(served)) + "</url>\n";
    }
    if (indexed) {
      for (const auto& base : settings.bases) {
        // Built from the plain name, not the served one: the ranges address points at the unpacked
        // file, which therefore has to be published next to its packed form. The suffix needs no
        // encoding and can be appended afterwards.
        const std::string plain = base + "/" + EncodePath(relative);
        xml += "      <blocks ranges=\"" + EscapeXml(plain) + "\">" + EscapeXml(plain + kBlocksSuffix) + "</blocks>\n";
      }
    }
    xml += "    </file>\n";
  }

  // The document is put together only now because the swarm element precedes the file list but
  // needs the torrent's hash, and the torrent needs the files gathered by the loop.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root + ">\n";
  SwarmTorrent torrent;
  if (settings.swarm) {
    // The suffix is appended to the full name, giving "update.xml.torrent". The directory walk
    // skips exactly this name, so a torrent from an earlier run is not listed as a release file.
    const fs::path torrentPath = TextPath(PathText(settings.output) + kTorrentSuffix);
    if (!WriteSwarmTorrent(settings, shared, torrentPath, &torrent)) return 1;
    xml += "  <swarm v2=\"" + torrent.v2 + "\">\n";
    // Only the file name goes into the address, so the torrent must be reachable directly under
    // each base address, also when --output places it outside the release directory.
    const std::string served = EncodePath(PathText(torrentPath.filename()));
    for (const auto& base : settings.bases) xml += "    <url>" + EscapeXml(base + "/" + served) + "</url>\n";
    xml += "  </swarm>\n";
  }
  xml += "  <filelist>\n" + entries + "  </filelist>\n</manifest>\n";

  // Written last, when the packed files, block indexes and torrent it names are already on disk.
  if (!WriteWhole(settings.output, xml)) return 1;
  // Counts the files listed, not the packed copies and indexes made from them.
  std::printf("%s: %zu files\n", PathText(settings.output).c_str(), files.size());
  if (settings.swarm) {
    // The access list of opentracker (-w) takes 20-byte hashes: the v1 one
    // and the v2 one cut to its first 20 bytes.
    std::printf("swarm: v1 %s\nswarm: v2 %s\nswarm: access-list %s\nswarm: access-list %s\n", torrent.v1.c_str(),
                torrent.v2.c_str(), torrent.v1.c_str(), torrent.v2.substr(0, 40).c_str());
  }
  return 0;
}
