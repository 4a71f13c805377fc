// Where a torrent file's pieces lie in the file, and how the pieces a run
// still needs are joined into range requests. In a v2 torrent every file
// begins on a piece boundary, so a piece is one range of one file (the last
// piece of a file may be short). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "net/PeerSwarm.h"

namespace updater {

// The pieces of one file: `count` pieces from `first`.
struct FilePieces {
  int first = 0;
  int count = 0;
  std::uint64_t size = 0;  // the file's bytes
  std::uint32_t pieceLength = 0;
};

// A range of a file's bytes.
struct FileSpan {
  std::uint64_t begin = 0;
  std::uint64_t length = 0;
  bool operator==(const FileSpan&) const = default;
};

// Consecutive pieces of one file.
struct PieceRun {
  int first = 0;
  int count = 0;
  bool operator==(const PieceRun&) const = default;
};

// The pieces of `file`; empty when it does not begin on a piece boundary
// (a torrent without v2 alignment: a piece could hold bytes of two files)
// or `pieceLength` is 0. A file of no bytes has no pieces.
std::optional<FilePieces> PiecesOf(const TorrentFile& file, std::uint32_t pieceLength);

// The bytes of the file that piece `piece` (one of the file's) covers.
FileSpan RangeOf(const FilePieces& file, int piece);
// The bytes the pieces of `run` cover, one range.
FileSpan RangeOf(const FilePieces& file, PieceRun run);

// `pieces` (ascending, no repeats) joined into runs of consecutive pieces
// of at most `maxPieces` each (at least 1), in order.
std::vector<PieceRun> JoinRuns(const std::vector<int>& pieces, int maxPieces);

}  // namespace updater
