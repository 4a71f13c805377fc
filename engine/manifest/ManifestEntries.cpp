#include "engine/manifest/ManifestEntries.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace updater {

// Keeps each text in one piece, since neighbouring buffers need not touch in memory. If chunks
// were 100 bytes and textEnd_ 230, a text of 80 would not fit the 70 left and would start at 300.
// One of 250 would take three chunks, and the 50 bytes after it would stay usable.
ManifestEntries::Span ManifestEntries::Store(std::string_view text) {
  if (text.empty()) return Span{};
  std::size_t room = textEnd_ % kTextChunkBytes == 0 ? 0 : kTextChunkBytes - textEnd_ % kTextChunkBytes;
  if (text.size() > room) {
    // A new buffer at the next chunk boundary: one chunk, or as many whole
    // chunks as a long text needs.
    const std::size_t chunks = (text.size() + kTextChunkBytes - 1) / kTextChunkBytes;
    constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
    const std::size_t start = textChunks_.size() * kTextChunkBytes;
    // Compared by subtraction so the sum can't overflow; past this limit an offset would no longer
    // fit its 32 bits.
    if (chunks * kTextChunkBytes > kLimit - start) throw std::length_error("manifest texts beyond 4 GiB");
    textBuffers_.push_back(std::make_unique_for_overwrite<char[]>(chunks * kTextChunkBytes));
    textBufferEnds_.push_back(start + chunks * kTextChunkBytes);
    // Each chunk of a long buffer gets its own pointer, so dividing an offset by the chunk size
    // finds the right one for any text.
    for (std::size_t i = 0; i < chunks; ++i) textChunks_.push_back(textBuffers_.back().get() + i * kTextChunkBytes);
    textEnd_ = start;
    room = chunks * kTextChunkBytes;
  }
  char* at = textChunks_[textEnd_ / kTextChunkBytes] + textEnd_ % kTextChunkBytes;
  std::memcpy(at, text.data(), text.size());
  const Span span{static_cast<std::uint32_t>(textEnd_), static_cast<std::uint32_t>(text.size())};
  textEnd_ += text.size();
  return span;
}

void ManifestEntries::Add(const FileEntry& entry) {
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (entry.urls.size() > kLimit - urls_.size() || entry.deltas.size() > (kLimit - deltas_.size()) / 2 ||
      records_.size() == kLimit) {
    throw std::length_error("manifest addresses beyond 4 G");
  }
  Record record;
  record.name = Store(entry.name);
  record.path = Store(entry.path);
  record.version = Store(entry.version);
  record.md5 = Store(entry.md5);
  record.sha256 = Store(entry.sha256);
  record.modeText = Store(entry.mode.text);
  record.swarm = Store(entry.swarm);
  record.size = entry.size;
  record.firstUrl = static_cast<std::uint32_t>(urls_.size());
  record.urlCount = static_cast<std::uint32_t>(entry.urls.size());
  for (const std::string& url : entry.urls) urls_.push_back(Store(url));
  record.firstDelta = static_cast<std::uint32_t>(deltas_.size());
  record.deltaCount = static_cast<std::uint32_t>(entry.deltas.size());
  for (const DeltaSource& source : entry.deltas) {
    deltas_.push_back(Store(source.index));
    deltas_.push_back(Store(source.ranges));
  }
  record.modeBits = entry.mode.bits;
  record.modeReading = static_cast<std::uint8_t>(entry.mode.reading);
  record.flags = static_cast<std::uint8_t>((entry.must ? kMust : 0) | (entry.registerServer ? kRegisterServer : 0) |
                                           (entry.execute ? kExecute : 0) | (entry.unzip ? kUnzip : 0));
  records_.push_back(record);
}

FileMode ManifestEntries::Mode(std::size_t index) const {
  const Record& record = records_[index];
  FileMode mode;
  mode.reading = static_cast<FileMode::Reading>(record.modeReading);
  mode.bits = record.modeBits;
  mode.text = std::string(Text(record.modeText));
  return mode;
}

bool ManifestEntries::SameContent(std::size_t a, std::size_t b) const {
  const Record& first = records_[a];
  const Record& second = records_[b];
  return Text(first.md5) == Text(second.md5) && Text(first.sha256) == Text(second.sha256) &&
         first.size == second.size && first.flags == second.flags && first.modeReading == second.modeReading &&
         first.modeBits == second.modeBits;
}

FileEntry ManifestEntries::At(std::size_t index) const {
  const Record& record = records_[index];
  FileEntry entry;
  entry.name = std::string(Text(record.name));
  entry.path = std::string(Text(record.path));
  entry.version = std::string(Text(record.version));
  entry.md5 = std::string(Text(record.md5));
  entry.sha256 = std::string(Text(record.sha256));
  entry.swarm = std::string(Text(record.swarm));
  entry.size = record.size;
  entry.must = (record.flags & kMust) != 0;
  entry.registerServer = (record.flags & kRegisterServer) != 0;
  entry.execute = (record.flags & kExecute) != 0;
  entry.unzip = (record.flags & kUnzip) != 0;
  entry.mode = Mode(index);
  entry.urls.reserve(record.urlCount);
  for (std::uint32_t i = 0; i < record.urlCount; ++i) entry.urls.emplace_back(Text(urls_[record.firstUrl + i]));
  entry.deltas.reserve(record.deltaCount);
  for (std::uint32_t i = 0; i < record.deltaCount; ++i) {
    const std::size_t at = record.firstDelta + 2 * std::size_t{i};
    entry.deltas.push_back(DeltaSource{std::string(Text(deltas_[at])), std::string(Text(deltas_[at + 1]))});
  }
  return entry;
}

void ManifestEntries::ReleaseBefore(std::size_t index) {
  index = std::min(index, records_.size());
  // Texts are stored in entry order: the first kept text begins where the
  // first non-empty text of the entries from `index` on does.
  std::size_t keptText = textEnd_;
  for (std::size_t entry = index; entry < records_.size() && keptText == textEnd_; ++entry) {
    const Record& record = records_[entry];
    for (const Span span :
         {record.name, record.path, record.version, record.md5, record.sha256, record.modeText, record.swarm}) {
      if (span.length > 0 && keptText == textEnd_) keptText = span.offset;
    }
    for (std::uint32_t i = 0; i < record.urlCount && keptText == textEnd_; ++i) {
      if (urls_[record.firstUrl + i].length > 0) keptText = urls_[record.firstUrl + i].offset;
    }
    for (std::uint32_t i = 0; i < 2 * record.deltaCount && keptText == textEnd_; ++i) {
      if (deltas_[record.firstDelta + i].length > 0) keptText = deltas_[record.firstDelta + i].offset;
    }
  }
  for (std::size_t buffer = 0; buffer < textBuffers_.size() && textBufferEnds_[buffer] <= keptText; ++buffer) {
    textBuffers_[buffer].reset();
  }
  const bool last = index == records_.size();
  urls_.ReleaseBefore(last ? urls_.size() : records_[index].firstUrl);
  deltas_.ReleaseBefore(last ? deltas_.size() : records_[index].firstDelta);
  records_.ReleaseBefore(index);
}

}  // namespace updater
