// A release and its torrent made in a test, mirrors on 127.0.0.1, and the
// order a run would give the swarm for it. The torrent is made with
// libtorrent's create_torrent (a hybrid torrent, as the release tool makes).
#pragma once

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/swarm/SwarmRun.h"
#include "engine/task/TaskProgress.h"
#include "engine/text/Language.h"
#include "net/PeerSwarm.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

// The files of one release (relative path, content) under the torrent's
// name directory "release".
struct SwarmRelease {
  std::vector<std::pair<std::string, std::string>> files;
  std::string torrent;  // bencoded
  std::string v2;

  SwarmRelease(const TemporaryDirectory& place, std::vector<std::pair<std::string, std::string>> contents,
               int pieceBytes)
      : files(std::move(contents)) {
    const std::filesystem::path root = place.path() / "published";
    for (const auto& [path, content] : files) {
      std::filesystem::create_directories((root / "release" / path).parent_path());
      WriteFile(root / "release" / path, content);
    }
    libtorrent::file_storage storage;
    libtorrent::add_files(storage, (root / "release").string());
    libtorrent::create_torrent maker(storage, pieceBytes);
    libtorrent::set_piece_hashes(maker, root.string());
    std::vector<char> bytes;
    libtorrent::bencode(std::back_inserter(bytes), maker.generate());
    torrent.assign(bytes.begin(), bytes.end());
    std::string error;
    v2 = ReadTorrent(torrent, &error).value().v2;
  }
};

// A client directory and what its run gives the swarm.
struct SwarmPlayer {
  TemporaryDirectory client{"updater-swarm"};
  std::vector<std::string> log;  // the lines, in English
  std::mutex logMutex;

  std::string Directory() const { return client.path().string() + "/"; }

  SwarmOrder Order(const SwarmRelease& release, const std::string& torrentUrl,
                   const std::vector<std::vector<std::string>>& mirrors) const {
    SwarmOrder order;
    order.binding = SwarmBinding{release.v2, {torrentUrl}};
    order.clientDirectory = Directory();
    for (std::size_t k = 0; k < release.files.size(); ++k) {
      const auto& [path, content] = release.files[k];
      order.files.push_back(SwarmFileOrder{path, content.size(), mirrors[k], Directory() + path, false, {}, ""});
    }
    order.settings.uploadKiBPerSecond = 100000;
    order.listenInterfaces = "127.0.0.1:0";
    order.localDiscovery = false;
    return order;
  }

  std::shared_ptr<SwarmRun> Begin(SwarmOrder order) {
    return SwarmRun::Begin(
        std::move(order),
        [this](Message line) {
          std::lock_guard<std::mutex> lock(logMutex);
          log.push_back(line.In(Language::English));
        },
        [] { return false; });
  }

  // Whether a line holds `words`.
  bool Logged(const std::string& words) {
    std::lock_guard<std::mutex> lock(logMutex);
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.find(words) != std::string::npos; });
  }
};

// Wait, given up (Cancelled) after `limit`.
inline SharedSource::Outcome WaitWithin(SwarmRun& run, std::size_t key, TaskProgress& progress,
                                        std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
  });
  SharedSource::Outcome outcome = run.Wait(key, progress, cancel);
  done = true;
  watchdog.join();
  return outcome;
}

}  // namespace updater
