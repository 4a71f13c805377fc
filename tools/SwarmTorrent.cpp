/*
 * Builds a BitTorrent torrent from a release directory with libtorrent. The listed files become a
 * file storage, their pieces are hashed from disk, and the encoded result is parsed again for its
 * two info-hashes, kept as hex. Rejected input, hashing errors and thrown exceptions all end as
 * false with a reason in `why`.
 */
#include "tools/SwarmTorrent.h"

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

#include <exception>

namespace updater {

namespace {

template <typename Hash>
std::string HexOf(const Hash& hash) {
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (const char c : hash) {
    // Where char is signed, 0xab would be -85 and the shift would index before the table;
    // unsigned, it gives 10 and 11, so "ab".
    const auto byte = static_cast<unsigned char>(c);
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

bool MakeSwarmTorrent(const SwarmTorrentRequest& request, SwarmTorrent* torrent, std::string* why) {
  // libtorrent reads "<parent>/<name>/<path>": the release directory's own
  // name is the torrent's name directory.
  std::error_code pathError;
  // Resolves links and dots, so "out/." yields the directory's real name. A missing directory and
  // the root both leave `name` empty.
  const std::filesystem::path release = std::filesystem::canonical(request.release, pathError);
  const std::string name = pathError ? std::string() : Utf8(release.filename());
  if (name.empty()) {
    *why = "the release directory needs a name of its own (the torrent's top directory)";
    return false;
  }
  if (request.files.empty()) {
    *why = "no file of the release has any bytes to share";
    return false;
  }
  try {
    lt::file_storage storage;
    for (const auto& file : request.files) {
      storage.add_file(name + "/" + file.path, static_cast<std::int64_t>(file.size));
    }
    // Neither flag: a v2 torrent with a v1 part (pad files keep each file on
    // piece boundaries for both).
    lt::create_torrent maker(storage, request.pieceBytes);
    for (std::size_t i = 0; i < request.trackers.size(); ++i) {
      maker.add_tracker(request.trackers[i], static_cast<int>(i));
    }
    maker.set_creator("updater-manifest");
    lt::error_code error;
    // Stored paths already start with the name, so hashing starts one level up: for /srv/r1,
    // "r1/a" is read under /srv.
    lt::set_piece_hashes(maker, Utf8(release.parent_path()), error);
    if (error) {
      *why = "cannot hash the release: " + error.message();
      return false;
    }
    torrent->bytes = maker.generate_buf();
    // Parsing the finished bytes ties both hashes to exactly what the caller receives.
    const lt::torrent_info info(torrent->bytes, lt::from_span);
    torrent->v1 = HexOf(info.info_hashes().v1);
    torrent->v2 = HexOf(info.info_hashes().v2);
  } catch (const std::exception& failure) {
    *why = failure.what();
    return false;
  }
  return true;
}

}  // namespace updater
