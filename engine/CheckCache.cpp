/*
 * Remembers file digests by key, each with the identity the file had when it was looked at, so
 * that Lookup can return a digest while that identity still holds. Record appends in any order;
 * Finish then sorts by key and drops duplicates, which Lookup, Contains and a readable Serialize
 * depend on. The stored form is magic, version, count, records and a checksum over all of these.
 * Parse takes such bytes whole or returns an empty cache.
 */
#include "engine/CheckCache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/Md5Digest.h"
#include "os/WholeFile.h"

namespace {

constexpr char kMagic[8] = {'U', 'P', 'D', 'C', 'H', 'E', 'C', 'K'};
// A change to the record layout needs a new number here, so that Parse turns down files in the old
// layout.
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kChecksumBytes = 16;
// The key's length, six 8-byte numbers and the digest: 4 + 48 + 16 = 68 bytes, with the key's own
// bytes on top.
constexpr std::size_t kRecordFixedBytes = 4 + 8 * 6 + 16;

// Lowest byte first on any machine: 0x01020304 is written as 04 03 02 01.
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

  // Gives 0 when too few bytes are left, which looks like a stored 0, so callers have to consult
  // ok(). The cast through uint8_t stops a negative char from spreading its sign bits over the
  // higher bytes.
  std::uint64_t Number(int width) {
    if (!Has(static_cast<std::size_t>(width))) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes_[i])) << (8 * i);
    bytes_.remove_prefix(static_cast<std::size_t>(width));
    return value;
  }

  std::string_view Bytes(std::size_t count) {
    if (!Has(count)) return {};
    const std::string_view part = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return part;
  }

  // After one failure even a request that would fit is refused, so a single ok() after several
  // reads covers them all.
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

// -1 marks a character that is no hex digit; Record relies on it to refuse a malformed digest.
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
    // Two digits make one byte: '4' and 'f' give 4 << 4 | 15 = 79.
    raw[i] = static_cast<std::uint8_t>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  }
  return raw;
}

}  // namespace

CheckCache CheckCache::Parse(std::string_view bytes) {
  // An empty cache takes 8 + 8 + 16 = 32 bytes. Anything shorter is refused before the subtraction
  // below could wrap.
  if (bytes.size() < sizeof kMagic + 8 + kChecksumBytes) return {};
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  const std::array<std::uint8_t, 16> checksum = ChecksumOf(body);
  // Compared before any field is read, so a damaged file is dropped as a whole.
  if (std::memcmp(checksum.data(), bytes.data() + body.size(), kChecksumBytes) != 0) return {};

  Reader reader(body);
  if (reader.Bytes(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return {};
  if (reader.Number(4) != kVersion) return {};
  const std::uint64_t count = reader.Number(4);
  // Every record takes more than kRecordFixedBytes: a count beyond that is
  // damage, and the reservation below stays bounded by the file's size.
  if (count > reader.left() / kRecordFixedBytes) return {};

  CheckCache cache;
  cache.records_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    CheckRecord record;
    const std::uint64_t keyBytes = reader.Number(4);
    // Also catches a length that could not be read, as Number then returns 0.
    if (keyBytes == 0 || keyBytes > kMaxKeyBytes) return {};
    record.key = std::string(reader.Bytes(static_cast<std::size_t>(keyBytes)));
    record.identity.device = reader.Number(8);
    record.identity.inode = reader.Number(8);
    record.identity.size = reader.Number(8);
    record.identity.modifiedNs = static_cast<std::int64_t>(reader.Number(8));
    record.identity.changedNs = static_cast<std::int64_t>(reader.Number(8));
    record.lookedAtNs = static_cast<std::int64_t>(reader.Number(8));
    const std::string_view digest = reader.Bytes(16);
    // Needed before the copy below: after a failed read `digest` is an empty view with no 16 bytes
    // behind it.
    if (!reader.ok()) return {};
    std::memcpy(record.digest.data(), digest.data(), 16);
    // Keys must rise strictly, because the binary searches depend on the order; a repeated key is
    // refused too.
    if (!cache.records_.empty() && !(cache.records_.back().key < record.key)) return {};
    cache.records_.push_back(std::move(record));
  }
  // Bytes left after the last record mean that the count and the content disagree.
  if (reader.left() != 0) return {};
  return cache;
}

CheckCache CheckCache::Load(const std::string& path) {
  const std::optional<std::string> bytes = ReadWholeFile(path, kMaxFileBytes);
  // When no bytes come back the result is an empty cache, so the caller sees missing records and
  // no error.
  return bytes ? Parse(*bytes) : CheckCache{};
}

// Call Finish first if records were added: Parse rejects keys that are out of order or repeated.
std::string CheckCache::Serialize() const {
  std::string out(kMagic, sizeof kMagic);
  PutU32(out, kVersion);
  PutU32(out, static_cast<std::uint32_t>(records_.size()));
  for (const CheckRecord& record : records_) {
    PutU32(out, static_cast<std::uint32_t>(record.key.size()));
    out += record.key;
    PutU64(out, record.identity.device);
    PutU64(out, record.identity.inode);
    PutU64(out, record.identity.size);
    PutU64(out, static_cast<std::uint64_t>(record.identity.modifiedNs));
    PutU64(out, static_cast<std::uint64_t>(record.identity.changedNs));
    PutU64(out, static_cast<std::uint64_t>(record.lookedAtNs));
    out.append(reinterpret_cast<const char*>(record.digest.data()), record.digest.size());
  }
  const std::array<std::uint8_t, 16> checksum = ChecksumOf(out);
  out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
  return out;
}

bool CheckCache::Save(const std::string& path, std::string* error) const {
  return ReplaceWholeFile(path, Serialize(), error);
}

std::optional<CheckCache::Hit> CheckCache::Lookup(std::string_view key, const FileIdentity& identity) const {
  const auto found = std::lower_bound(records_.begin(), records_.end(), key,
                                      [](const CheckRecord& record, std::string_view k) { return record.key < k; });
  // The key alone is not enough; a file whose identity differs in any compared way is treated as
  // unknown.
  if (found == records_.end() || found->key != key || !(found->identity == identity)) return std::nullopt;
  const std::int64_t lastWritten = std::max(identity.modifiedNs, identity.changedNs);
  // Counts only a look made at least kRacyNs after the later of the two timestamps. A write close
  // to the look can leave coarse timestamps unchanged, and the old digest would then pass for the
  // new content.
  if (found->lookedAtNs - lastWritten < kRacyNs) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    // Digits come out in lower case, whichever case Record was given.
    text[2 * i] = kHex[found->digest[i] >> 4];
    text[2 * i + 1] = kHex[found->digest[i] & 15u];
  }
  return Hit{std::move(text), found->lookedAtNs};
}

// Ignores identity and age, so it can be true for a key that Lookup turns down.
bool CheckCache::Contains(std::string_view key) const {
  const auto found = std::lower_bound(records_.begin(), records_.end(), key,
                                      [](const CheckRecord& record, std::string_view k) { return record.key < k; });
  return found != records_.end() && found->key == key;
}

void CheckCache::Record(std::string key, const FileIdentity& identity, std::int64_t lookedAtNs,
                        std::string_view digest) {
  // Unusable input is dropped without a report. The key limit is the one Parse applies, so a
  // single long key cannot make the saved file unreadable.
  if (key.empty() || key.size() > kMaxKeyBytes || digest.size() != 32) return;
  CheckRecord record;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = HexValue(digest[2 * i]);
    const int low = HexValue(digest[2 * i + 1]);
    if (high < 0 || low < 0) return;
    record.digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  record.key = std::move(key);
  record.identity = identity;
  record.lookedAtNs = lookedAtNs;
  // Appended only after all 32 digits proved valid; the order by key is restored in Finish.
  records_.push_back(std::move(record));
}

void CheckCache::Finish() {
  // Stable, so that of two records of one key the last one recorded comes last.
  std::stable_sort(records_.begin(), records_.end(),
                   [](const CheckRecord& a, const CheckRecord& b) { return a.key < b.key; });
  // Compacted in place: a large cache is not held twice.
  std::size_t kept = 0;
  // The first `kept` records are the finished ones. For keys a, a, b the second a replaces the
  // first in slot 0, b moves from slot 2 to slot 1, and `kept` ends at 2.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (kept > 0 && records_[kept - 1].key == records_[i].key) {
      records_[kept - 1] = std::move(records_[i]);
    } else if (kept != i) {
      records_[kept++] = std::move(records_[i]);
    } else {
      // Already in its place; moving a record onto itself could lose its key.
      ++kept;
    }
  }
  records_.resize(kept);
}
