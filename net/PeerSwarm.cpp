#include "net/PeerSwarm.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/load_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace updater {

namespace lt = libtorrent;

namespace {

// A torrent names a release's files; far below this is enough for any.
constexpr int kMaxTorrentBytes = 64 << 20;

lt::load_torrent_limits TorrentLimits() {
  lt::load_torrent_limits limits;
  limits.max_buffer_size = kMaxTorrentBytes;
  return limits;
}

std::string Hex(const lt::sha256_hash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const char byte : hash) {
    const auto value = static_cast<unsigned char>(byte);
    text += kDigits[value >> 4];
    text += kDigits[value & 15];
  }
  return text;
}

std::string StoragePath(const lt::file_storage& files, lt::file_index_t index) {
  std::string path = files.file_path(index);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The file's path relative to the torrent's name directory, "/" separated.
std::string RelativePath(const lt::file_storage& files, lt::file_index_t index) {
  std::string path = StoragePath(files, index);
  const std::string& name = files.name();
  if (path.size() > name.size() && path.compare(0, name.size(), name) == 0 && path[name.size()] == '/') {
    path.erase(0, name.size() + 1);
  }
  return path;
}

lt::settings_pack SessionSettings(const PeerSwarmOptions& options) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, options.listenInterfaces);
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, options.localDiscovery);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  // TCP only: a connection to a port nobody listens on is refused at once,
  // where a uTP attempt waits seconds for its time-out before TCP is tried
  // (with players finding each other's stale or own addresses, that held
  // the first exchange back past the time the mirrors alone take). The
  // upload cap, not uTP's congestion control, keeps a player's line free.
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  // Players behind one address (a café's NAT) are several peers.
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  pack.set_int(lt::settings_pack::alert_mask,
               lt::alert_category::status | lt::alert_category::error | lt::alert_category::storage);
  // Every peer is rate-limited (EveryAddressLimited), and the library hands
  // a limited connection its bytes only on its tick, even when the limit is
  // far from used: each step of a handshake then waits for one. Ticks of
  // 100 ms (500 by default) let two players start exchanging in a fraction
  // of a second instead of about two.
  pack.set_int(lt::settings_pack::tick_interval, 100);
  // A handful of threads is plenty for one release.
  pack.set_int(lt::settings_pack::aio_threads, 2);
  pack.set_int(lt::settings_pack::hashing_threads, 1);
  if (options.uploadBytesPerSecond == 0) {
    // The library takes a limit of 0 as none: no peer is unchoked instead.
    pack.set_int(lt::settings_pack::unchoke_slots_limit, 0);
  } else {
    pack.set_int(lt::settings_pack::upload_rate_limit,
                 static_cast<int>(std::min<std::uint32_t>(options.uploadBytesPerSecond, 0x7fffffff)));
  }
  return pack;
}

// Every address in the global class, whose limits bind: by default peers on
// private and loopback addresses are in a class without limits.
lt::ip_filter EveryAddressLimited() {
  lt::ip_filter filter;
  const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
  filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
  filter.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
  return filter;
}

// The interfaces' form with every port 0 set to `port`.
std::string WithPort(const std::string& interfaces, int port) {
  std::string pinned;
  std::size_t start = 0;
  while (start <= interfaces.size()) {
    std::size_t end = interfaces.find(',', start);
    if (end == std::string::npos) end = interfaces.size();
    std::string entry = interfaces.substr(start, end - start);
    if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, ":0") == 0) {
      entry.replace(entry.size() - 1, 1, std::to_string(port));
    }
    if (!pinned.empty()) pinned += ',';
    pinned += entry;
    start = end + 1;
  }
  return pinned;
}

// An address with port 0 is opened on every interface, each with a port of
// its own; but local service discovery announces one port on all of them
// (and a firewall rule names one): the port the system gave the first is
// then asked for on every interface.
void PinListenPort(lt::session& session, const std::string& interfaces) {
  const int port = session.listen_port();
  const std::string pinned = WithPort(interfaces, port);
  if (port == 0 || pinned == interfaces) return;
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, pinned);
  session.apply_settings(std::move(pack));
}

}  // namespace

struct PeerSwarm::State {
  std::unique_ptr<lt::session> session;
  lt::torrent_handle torrent;
  int pieceCount = 0;
  std::shared_ptr<const lt::torrent_info> info;
};

std::optional<TorrentLayout> ReadTorrent(std::string_view bytes, std::string* error) {
  try {
    const lt::torrent_info info(lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())),
                                TorrentLimits(), lt::from_span);
    TorrentLayout layout;
    if (info.info_hashes().has_v2()) layout.v2 = Hex(info.info_hashes().v2);
    const lt::file_storage& files = info.files();
    layout.name = files.name();
    layout.pieceLength = static_cast<std::uint32_t>(files.piece_length());
    layout.totalSize = static_cast<std::uint64_t>(files.total_size());
    layout.pieceCount = files.num_pieces();
    for (const lt::file_index_t index : files.file_range()) {
      if (files.pad_file_at(index)) continue;
      layout.files.push_back(TorrentFile{static_cast<int>(index), RelativePath(files, index), StoragePath(files, index),
                                         static_cast<std::uint64_t>(files.file_size(index)),
                                         static_cast<std::uint64_t>(files.file_offset(index))});
    }
    return layout;
  } catch (const std::exception& failure) {
    if (error != nullptr) *error = failure.what();
    return std::nullopt;
  }
}

PeerSwarm::PeerSwarm(std::unique_ptr<State> state) : state_(std::move(state)) {}

PeerSwarm::~PeerSwarm() = default;

std::unique_ptr<PeerSwarm> PeerSwarm::Start(const PeerSwarmOptions& options, std::string* error) {
  try {
    auto state = std::make_unique<State>();
    state->session = std::make_unique<lt::session>(lt::session_params(SessionSettings(options)));
    state->session->set_peer_class_filter(EveryAddressLimited());
    PinListenPort(*state->session, options.listenInterfaces);
    return std::unique_ptr<PeerSwarm>(new PeerSwarm(std::move(state)));
  } catch (const std::exception& failure) {
    if (error != nullptr) *error = failure.what();
    return nullptr;
  }
}

bool PeerSwarm::Add(std::string_view torrentBytes, const std::string& directory, const std::vector<int>& wanted,
                    std::string* error) {
  try {
    lt::add_torrent_params params = lt::load_torrent_buffer(
        lt::span<const char>(torrentBytes.data(), static_cast<std::ptrdiff_t>(torrentBytes.size())), TorrentLimits());
    params.save_path = directory;
    params.file_priorities.assign(static_cast<std::size_t>(params.ti->num_files()), lt::dont_download);
    for (const int index : wanted) {
      if (index >= 0 && index < params.ti->num_files()) {
        params.file_priorities[static_cast<std::size_t>(index)] = lt::default_priority;
      }
    }
    // Never its own web sources: the mirrors are fed in by the caller.
    params.url_seeds.clear();
    params.http_seeds.clear();
    params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::seed_mode);
    params.flags |= lt::torrent_flags::paused;
    state_->pieceCount = params.ti->num_pieces();
    state_->info = params.ti;
    lt::error_code code;
    lt::torrent_handle torrent = state_->session->add_torrent(std::move(params), code);
    if (code) {
      if (error != nullptr) *error = code.message();
      return false;
    }
    for (const std::string& url : torrent.url_seeds()) torrent.remove_url_seed(url);
    for (const std::string& url : torrent.http_seeds()) torrent.remove_http_seed(url);
    torrent.resume();
    state_->torrent = torrent;
    return true;
  } catch (const std::exception& failure) {
    if (error != nullptr) *error = failure.what();
    return false;
  }
}

std::vector<bool> PeerSwarm::HeldPieces() const {
  std::vector<bool> held;
  if (!state_->torrent.is_valid()) return held;
  const lt::torrent_status status = state_->torrent.status(lt::torrent_handle::query_pieces);
  held.resize(static_cast<std::size_t>(state_->pieceCount));
  for (int piece = 0; piece < state_->pieceCount && piece < status.pieces.size(); ++piece) {
    held[static_cast<std::size_t>(piece)] = status.pieces.get_bit(lt::piece_index_t(piece));
  }
  return held;
}

std::vector<int> PeerSwarm::Availability() const {
  std::vector<int> availability;
  if (state_->torrent.is_valid()) state_->torrent.piece_availability(availability);
  availability.resize(static_cast<std::size_t>(state_->pieceCount), 0);
  return availability;
}

std::vector<int> PeerSwarm::PiecesInFlight() const {
  std::vector<int> pieces;
  if (!state_->torrent.is_valid()) return pieces;
  for (const lt::partial_piece_info& info : state_->torrent.get_download_queue()) {
    pieces.push_back(static_cast<int>(info.piece_index));
  }
  return pieces;
}

std::uint64_t PeerSwarm::FileBytes(int index) const {
  if (!state_->torrent.is_valid()) return 0;
  const std::vector<std::int64_t> progress = state_->torrent.file_progress(lt::torrent_handle::piece_granularity);
  if (index < 0 || static_cast<std::size_t>(index) >= progress.size()) return 0;
  return static_cast<std::uint64_t>(progress[static_cast<std::size_t>(index)]);
}

SwarmFigures PeerSwarm::Figures() const {
  SwarmFigures figures;
  if (!state_->torrent.is_valid()) return figures;
  const lt::torrent_status status = state_->torrent.status();
  figures.peers = status.num_peers;
  figures.fromPeers = static_cast<std::uint64_t>(std::max<std::int64_t>(status.total_payload_download, 0));
  figures.peerRate = static_cast<std::uint64_t>(std::max(status.download_payload_rate, 0));
  figures.uploaded = static_cast<std::uint64_t>(std::max<std::int64_t>(status.total_payload_upload, 0));
  figures.checking =
      status.state == lt::torrent_status::checking_files || status.state == lt::torrent_status::checking_resume_data;
  return figures;
}

void PeerSwarm::AddPiece(int piece, std::vector<char> data) {
  if (!state_->torrent.is_valid() || piece < 0 || piece >= state_->pieceCount) return;
  // A file's last piece is followed by the pad file that fills the piece:
  // the library takes the piece whole, the padding being zeros.
  const auto size = static_cast<std::size_t>(state_->info->piece_size(lt::piece_index_t(piece)));
  if (data.size() < size) data.resize(size, 0);
  state_->torrent.add_piece(lt::piece_index_t(piece), std::move(data));
}

SwarmEvents PeerSwarm::Poll() {
  SwarmEvents events;
  std::vector<lt::alert*> alerts;
  state_->session->pop_alerts(&alerts);
  for (const lt::alert* alert : alerts) {
    if (const auto* failed = lt::alert_cast<lt::hash_failed_alert>(alert)) {
      events.failedPieces.push_back(static_cast<int>(failed->piece_index));
    } else if (const auto* fileError = lt::alert_cast<lt::file_error_alert>(alert)) {
      events.fileErrors.push_back(fileError->message());
    } else if (lt::alert_cast<lt::torrent_checked_alert>(alert) != nullptr) {
      events.checked = true;
    } else if (lt::alert_cast<lt::tracker_reply_alert>(alert) != nullptr) {
      // Errors do not count: every listen socket announces, and those that
      // cannot reach the tracker (loopback) fail at once.
      events.trackerAnswered = true;
    }
  }
  return events;
}

void PeerSwarm::ConnectPeer(const std::string& address, int port) {
  if (!state_->torrent.is_valid()) return;
  lt::error_code code;
  const lt::address peer = lt::make_address(address, code);
  if (!code) state_->torrent.connect_peer(lt::tcp::endpoint(peer, static_cast<unsigned short>(port)));
}

bool PeerSwarm::HasTrackers() const { return state_->info && !state_->info->trackers().empty(); }

int PeerSwarm::ListenPort() const { return state_->session->listen_port(); }

}  // namespace updater
