#include "engine/swarm/PieceMap.h"

#include <algorithm>

namespace updater {

std::optional<FilePieces> PiecesOf(const TorrentFile& file, std::uint32_t pieceLength) {
  if (pieceLength == 0 || file.offset % pieceLength != 0) return std::nullopt;
  FilePieces pieces;
  pieces.first = static_cast<int>(file.offset / pieceLength);
  pieces.count = static_cast<int>((file.size + pieceLength - 1) / pieceLength);
  pieces.size = file.size;
  pieces.pieceLength = pieceLength;
  return pieces;
}

FileSpan RangeOf(const FilePieces& file, int piece) { return RangeOf(file, PieceRun{piece, 1}); }

FileSpan RangeOf(const FilePieces& file, PieceRun run) {
  const std::uint64_t begin = static_cast<std::uint64_t>(run.first - file.first) * file.pieceLength;
  const std::uint64_t end = std::min<std::uint64_t>(
      file.size, static_cast<std::uint64_t>(run.first - file.first + run.count) * file.pieceLength);
  return FileSpan{begin, end > begin ? end - begin : 0};
}

std::vector<PieceRun> JoinRuns(const std::vector<int>& pieces, int maxPieces) {
  maxPieces = std::max(maxPieces, 1);
  std::vector<PieceRun> runs;
  for (const int piece : pieces) {
    if (!runs.empty() && runs.back().first + runs.back().count == piece && runs.back().count < maxPieces) {
      ++runs.back().count;
    } else {
      runs.push_back(PieceRun{piece, 1});
    }
  }
  return runs;
}

}  // namespace updater
