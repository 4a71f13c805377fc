#include "engine/files/CheckCache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/digest/Md5Digest.h"
#include "os/File.h"
#include "os/TemporaryFile.h"

namespace updater {

namespace {

constexpr char kMagic[8] = {'U', 'P', 'D', 'C', 'H', 'E', 'C', 'K'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kChecksumBytes = 16;
// A record without its key: 4 length bytes, 48 bytes of numbers and 16 of digest, 68 together.
// Adopt divides by it to bound the record count.
constexpr std::size_t kRecordFixedBytes = 4 + 8 * 6 + 16;

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Reads numbers from the front of a byte range; `ok` turns false (and stays)
// when the range ends early.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t Number(int width) {
    if (!Has(static_cast<std::size_t>(width))) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
      value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes_[i])) << (8 * i);
    bytes_.remove_prefix(static_cast<std::size_t>(width));
    return value;
  }

  std::string_view Bytes(std::size_t count) {
    if (!Has(count)) return {};
    const std::string_view part = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return part;
  }

  // Failure sticks: after one short read later calls fail too, even for fewer bytes, so a caller
  // can do several reads and test ok() once.
  bool Has(std::size_t count) {
    if (bytes_.size() < count) ok_ = false;
    return ok_;
  }
  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
  bool ok_ = true;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::array<std::uint8_t, 16> ChecksumOf(std::string_view bytes) {
  Md5Digest digest;
  digest.Update(bytes.data(), bytes.size());
  const std::string hex = digest.FinalHex();
  std::array<std::uint8_t, 16> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<std::uint8_t>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  }
  return raw;
}

// The caller guarantees eight bytes from `at`; there is no range check here as in Reader.
std::uint64_t NumberAt(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// The parts of a record after its key: identity, time looked at, digest.
constexpr std::size_t kRecordTailBytes = 8 * 6 + 16;

}  // namespace

CheckCache CheckCache::Parse(std::string_view bytes) { return Adopt(std::string(bytes)); }

CheckCache CheckCache::Adopt(std::string bytes) {
  // The shortest file has no records: 8 bytes of magic, 8 for version and count, 16 of checksum.
  // Without this test the subtraction below could wrap around.
  if (bytes.size() < sizeof kMagic + 8 + kChecksumBytes) return {};
  const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - kChecksumBytes);
  const std::array<std::uint8_t, 16> checksum = ChecksumOf(body);
  if (std::memcmp(checksum.data(), bytes.data() + body.size(), kChecksumBytes) != 0) return {};

  Reader reader(body);
  if (reader.Bytes(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return {};
  if (reader.Number(4) != kVersion) return {};
  const std::uint64_t count = reader.Number(4);
  // Every record takes more than kRecordFixedBytes: a count beyond that is
  // damage, and the reservation below stays bounded by the file's size.
  if (count > reader.left() / kRecordFixedBytes) return {};

  CheckCache cache;
  cache.offsets_.reserve(static_cast<std::size_t>(count));
  std::string_view previousKey;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t offset = body.size() - reader.left();
    const std::uint64_t keyBytes = reader.Number(4);
    if (keyBytes == 0 || keyBytes > kMaxKeyBytes) return {};
    const std::string_view key = reader.Bytes(static_cast<std::size_t>(keyBytes));
    reader.Bytes(kRecordTailBytes);
    if (!reader.ok()) return {};
    // Strict order refuses a repeated key as well as a misplaced one; Find's binary search relies
    // on it.
    if (!cache.offsets_.empty() && !(previousKey < key)) return {};
    previousKey = key;
    cache.offsets_.push_back(offset);
  }
  if (reader.left() != 0) return {};
  // Moved only now, since body, reader and previousKey all view into `bytes`. Offsets count from
  // the file's start, so the first record is at 16; the magic and checksum stay in the buffer
  // unused.
  cache.bytes_ = std::move(bytes);
  return cache;
}

CheckCache CheckCache::Load(const std::string& path) {
  std::string bytes;
  if (ReadWholeFile(path, kMaxFileBytes, &bytes) != WholeFileRead::Read) return CheckCache{};
  return Adopt(std::move(bytes));
}

std::string_view CheckCache::KeyAt(std::size_t offset) const {
  // Reads eight bytes and masks off the upper four. That stays inside the record, because at least
  // 65 bytes follow the length field.
  const std::size_t length = static_cast<std::size_t>(NumberAt(bytes_, offset) & 0xffffffffu);
  return std::string_view(bytes_).substr(offset + 4, length);
}

std::string_view CheckCache::RecordAt(std::size_t offset) const {
  return std::string_view(bytes_).substr(offset, 4 + KeyAt(offset).size() + kRecordTailBytes);
}

std::size_t CheckCache::Find(std::string_view key) const {
  const auto found = std::lower_bound(offsets_.begin(), offsets_.end(), key,
                                      [this](std::size_t offset, std::string_view k) { return KeyAt(offset) < k; });
  if (found == offsets_.end() || KeyAt(*found) != key) return std::string::npos;
  return *found;
}

std::string CheckCache::Serialize() const {
  std::string out(kMagic, sizeof kMagic);
  std::size_t recordBytes = 0;
  for (const std::size_t offset : offsets_) recordBytes += RecordAt(offset).size();
  out.reserve(sizeof kMagic + 8 + recordBytes + kChecksumBytes);
  PutU32(out, kVersion);
  PutU32(out, static_cast<std::uint32_t>(offsets_.size()));
  for (const std::size_t offset : offsets_) out += RecordAt(offset);
  // Taken after the last record is appended, because the checksum covers magic, version, count and
  // records, the same range Adopt recomputes.
  const std::array<std::uint8_t, 16> checksum = ChecksumOf(out);
  out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
  return out;
}

Status CheckCache::Save(const std::string& path) const { return WriteFileAtomically(path, Serialize()); }

std::optional<CheckCache::Hit> CheckCache::Lookup(std::string_view key, const FileIdentity& identity) const {
  const std::size_t offset = Find(key);
  if (offset == std::string::npos) return std::nullopt;
  const std::size_t tail = offset + 4 + key.size();
  FileIdentity recorded;
  recorded.device = NumberAt(bytes_, tail);
  recorded.inode = NumberAt(bytes_, tail + 8);
  recorded.size = NumberAt(bytes_, tail + 16);
  recorded.modifiedNs = static_cast<std::int64_t>(NumberAt(bytes_, tail + 24));
  recorded.changedNs = static_cast<std::int64_t>(NumberAt(bytes_, tail + 32));
  const auto lookedAtNs = static_cast<std::int64_t>(NumberAt(bytes_, tail + 40));
  if (!(recorded == identity)) return std::nullopt;
  const std::int64_t lastWritten = std::max(identity.modifiedNs, identity.changedNs);
  // A file written at 10.0 s and looked at 10.4 s gives 0.4e9, under kRacyNs, so no hit; exactly
  // one second is enough. A look dated before the write gives a negative difference and is refused
  // too.
  if (lookedAtNs - lastWritten < kRacyNs) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes_[tail + 48 + i]);
    text[2 * i] = kHex[byte >> 4];
    text[2 * i + 1] = kHex[byte & 15u];
  }
  return Hit{std::move(text), lookedAtNs};
}

bool CheckCache::Contains(std::string_view key) const { return Find(key) != std::string::npos; }

// Compares record by record instead of the buffers, since one cache may hold a header, a checksum
// or dropped records that the other lacks.
bool CheckCache::operator==(const CheckCache& other) const {
  if (offsets_.size() != other.offsets_.size()) return false;
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    if (RecordAt(offsets_[i]) != other.RecordAt(other.offsets_[i])) return false;
  }
  return true;
}

void CheckCache::Reserve(std::size_t records, std::size_t keyBytes) {
  offsets_.reserve(records);
  bytes_.reserve(records * (4 + kRecordTailBytes) + keyBytes);
}

void CheckCache::Record(std::string_view key, const FileIdentity& identity, std::int64_t lookedAtNs,
                        std::string_view digest) {
  if (key.empty() || key.size() > kMaxKeyBytes || digest.size() != 32) return;
  std::array<char, 16> raw{};
  // The digest is decoded in full before anything is appended, so a bad digit leaves bytes_ and
  // offsets_ untouched. Upper-case digits are accepted; Lookup gives them back in lower case.
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = HexValue(digest[2 * i]);
    const int low = HexValue(digest[2 * i + 1]);
    if (high < 0 || low < 0) return;
    raw[i] = static_cast<char>(high << 4 | low);
  }
  offsets_.push_back(bytes_.size());
  PutU32(bytes_, static_cast<std::uint32_t>(key.size()));
  bytes_ += key;
  PutU64(bytes_, identity.device);
  PutU64(bytes_, identity.inode);
  PutU64(bytes_, identity.size);
  PutU64(bytes_, static_cast<std::uint64_t>(identity.modifiedNs));
  PutU64(bytes_, static_cast<std::uint64_t>(identity.changedNs));
  PutU64(bytes_, static_cast<std::uint64_t>(lookedAtNs));
  bytes_.append(raw.data(), raw.size());
}

void CheckCache::Finish() {
  // Stable, so that of two records of one key the last one recorded comes last.
  std::stable_sort(offsets_.begin(), offsets_.end(),
                   [this](std::size_t a, std::size_t b) { return KeyAt(a) < KeyAt(b); });
  // The earlier records of a key are dropped from the order; their bytes
  // stay unused until the cache is written out.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    if (kept > 0 && KeyAt(offsets_[kept - 1]) == KeyAt(offsets_[i])) {
      // Keys a, b, a recorded in that order sort to first a, second a, b; the second a takes over
      // the first one's slot and b follows, leaving two. Writing in place works because kept never
      // passes i.
      offsets_[kept - 1] = offsets_[i];
    } else {
      offsets_[kept++] = offsets_[i];
    }
  }
  offsets_.resize(kept);
}

}  // namespace updater
