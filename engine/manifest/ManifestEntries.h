// The file entries of a manifest, and the compact list that holds them while
// a run checks and fetches: a manifest of 100,000 entries is held for the
// whole check, so its texts are kept once, side by side, not as strings of
// their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fetch/DeltaSource.h"
#include "engine/install/FileMode.h"

namespace updater {

// One `file` element of the manifest. Texts are trimmed at both ends; flags
// are set only by the exact value "YES".
struct FileEntry {
  std::string name;     // last part of the local path
  std::string path;     // directory relative to the client's, "\" or "/" separated
  std::string version;  // read for completeness; decides nothing
  std::string md5;      // digest text of the current file, as written
  std::string sha256;   // a second, strong digest of the current file; empty when not given
  std::uint64_t size = 0;
  bool must = false;  // fetch also when there is no local copy
  bool registerServer = false;
  bool execute = false;
  bool unzip = false;
  FileMode mode;                  // permission bits of the installed file, when given
  std::vector<std::string> urls;  // trimmed `url` texts, empty ones dropped, in order; a space as "%20"
  // `blocks` elements: the text is the block index's address, `ranges` the
  // plain file's; elements lacking either are dropped. Older readers ignore them.
  std::vector<DeltaSource> deltas;
  // `swarm`: the file's path in the release's torrent (under its name
  // directory), when the release offers a swarm; empty otherwise.
  std::string swarm;

  bool operator==(const FileEntry&) const = default;
};

// Entries in manifest order, in fixed records (about 90 bytes) of offsets
// into the entries' texts. Everything lives in small chunks allocated as the
// list grows: the reader frees the parsed document piece by piece while it
// adds, and small chunks take the freed places instead of a large buffer
// that doubles on top of them. Entries are added whole and read back whole
// (At) or by part, without copying. Not thread-safe for writing; const
// methods from any thread. Add throws std::length_error once the texts pass
// 4 GiB (a manifest body is bounded far below that).
class ManifestEntries {
 public:
  ManifestEntries() = default;
  ManifestEntries(ManifestEntries&&) noexcept = default;
  ManifestEntries& operator=(ManifestEntries&&) noexcept = default;

  void Add(const FileEntry& entry);

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.size() == 0; }

  // The entry at `index`, its texts copied.
  FileEntry At(std::size_t index) const;

  // Gives back the memory of the entries before `index`, as far as whole
  // chunks hold nothing else: a reader that goes through the list once lets
  // its memory go as it goes. Those entries must not be read again; `size()`
  // stays.
  void ReleaseBefore(std::size_t index);

  // Parts of the entry at `index`; views stay valid while the list lives.
  std::string_view Name(std::size_t index) const { return Text(records_[index].name); }
  std::string_view Path(std::size_t index) const { return Text(records_[index].path); }
  std::string_view Md5(std::size_t index) const { return Text(records_[index].md5); }
  std::string_view Sha256(std::size_t index) const { return Text(records_[index].sha256); }
  std::string_view Swarm(std::size_t index) const { return Text(records_[index].swarm); }
  std::uint64_t Size(std::size_t index) const { return records_[index].size; }
  bool Must(std::size_t index) const { return (records_[index].flags & kMust) != 0; }
  bool Unzip(std::size_t index) const { return (records_[index].flags & kUnzip) != 0; }
  bool HasDeltas(std::size_t index) const { return records_[index].deltaCount != 0; }
  FileMode Mode(std::size_t index) const;
  // Whether two entries describe the same installed file: the same digests,
  // size, flags and mode (names, paths, versions and addresses aside).
  bool SameContent(std::size_t a, std::size_t b) const;

 private:
  // A growing array in chunks of 32 KiB; elements never move.
  template <typename T>
  class ChunkedArray {
   public:
    static constexpr std::size_t kPerChunk = (32u << 10) / sizeof(T);
    void push_back(const T& value) {
      if (size_ % kPerChunk == 0) chunks_.push_back(std::make_unique<T[]>(kPerChunk));
      chunks_.back()[size_ % kPerChunk] = value;
      ++size_;
    }
    const T& operator[](std::size_t index) const { return chunks_[index / kPerChunk][index % kPerChunk]; }
    std::size_t size() const { return size_; }
    // Frees the chunks that hold only elements before `index`.
    void ReleaseBefore(std::size_t index) {
      for (std::size_t chunk = 0; chunk < index / kPerChunk && chunk < chunks_.size(); ++chunk) chunks_[chunk].reset();
    }

   private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
  };

  // Where a text is: an offset into the texts' address space (chunks of
  // kTextChunkBytes; a text never crosses the end of its buffer) and a length.
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  struct Record {
    Span name, path, version, md5, sha256, modeText, swarm;
    std::uint64_t size = 0;
    std::uint32_t firstUrl = 0;  // into urls_
    std::uint32_t urlCount = 0;
    std::uint32_t firstDelta = 0;  // into deltas_: pairs of index and ranges addresses
    std::uint32_t deltaCount = 0;
    std::uint32_t modeBits = 0;
    std::uint8_t modeReading = 0;  // FileMode::Reading
    std::uint8_t flags = 0;
  };
  static constexpr std::uint8_t kMust = 1, kRegisterServer = 2, kExecute = 4, kUnzip = 8;
  static constexpr std::size_t kTextChunkBytes = 32u << 10;

  Span Store(std::string_view text);
  std::string_view Text(Span span) const {
    if (span.length == 0) return {};
    return std::string_view(textChunks_[span.offset / kTextChunkBytes] + span.offset % kTextChunkBytes, span.length);
  }

  ChunkedArray<Record> records_;
  ChunkedArray<Span> urls_;
  ChunkedArray<Span> deltas_;
  std::vector<std::unique_ptr<char[]>> textBuffers_;  // owned; a long text gets a buffer of its own
  std::vector<std::size_t> textBufferEnds_;           // where each buffer's part of the address space ends
  std::vector<char*> textChunks_;                     // each kTextChunkBytes of the address space
  std::size_t textEnd_ = 0;                           // the next free offset
};

}  // namespace updater
