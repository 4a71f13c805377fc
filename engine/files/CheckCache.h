// The check cache: what the local check learned about each listed file, kept
// in the client's directory so that a later run need not digest a file again
// while nothing about it has changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/File.h"

namespace updater {

// On disk ("update.checkcache" in the client's directory), all numbers
// little-endian:
//   8 bytes   "UPDCHECK"
//   u32       format version, 1
//   u32       number of records
//   records, sorted by key (byte order), each key once:
//     u32       key length (1 to 4096), then the key: the file's path
//               relative to the client's directory, "/"-separated
//     u64 u64 u64   device, inode, size
//     i64 i64       modification and status-change time, ns since the epoch
//     i64           when the file was looked at for this record, ns since the epoch
//     16 bytes      the file's MD5 digest
//   16 bytes  MD5 of every byte before it
// Anything else (another magic or version, a wrong checksum, a record that
// runs past the end, keys out of order, bytes left over) is damage: Parse
// gives an empty cache, so the run digests every file; nothing from a damaged
// file is ever used.
//
// A record is used only when the file's whole identity (device, inode, size,
// both times) equals the recorded one, and the record is not racy: a file
// written less than one second before it was looked at may have been written
// again within the same tick of the file system's clock, after it was read,
// without its times changing (git's "racy clean" entries), so such a record
// is kept but not believed; the next run digests the file again and records
// it afresh.
//
// Threads: a built cache is read-only and may be looked up from several
// threads at once; Record and Finish from one thread only.
class CheckCache {
 public:
  static constexpr const char* kFileName = "update.checkcache";
  static constexpr std::size_t kMaxKeyBytes = 4096;
  // Larger files are not read (a cache of a million records is about 100 MB).
  static constexpr std::size_t kMaxFileBytes = 256u << 20;
  static constexpr std::int64_t kRacyNs = 1'000'000'000;

  // The records of a cache file's content; an empty cache when it is damaged.
  static CheckCache Parse(std::string_view bytes);
  // The same, keeping `bytes` as the records' storage instead of a copy.
  static CheckCache Adopt(std::string bytes);
  // The cache file at `path`, or an empty cache when it is missing, not a
  // regular file, too large or damaged.
  static CheckCache Load(const std::string& path);

  // The file's content in the layout above.
  std::string Serialize() const;
  // Writes the cache file atomically and durably (WriteFileAtomically,
  // os/TemporaryFile.h); the failed step's error when it could not be
  // written (the old one stays).
  [[nodiscard]] Status Save(const std::string& path) const;

  struct Hit {
    std::string digest;  // 32 lowercase hexadecimal digits
    std::int64_t lookedAtNs = 0;
  };
  // The record of the file named by `key`, when the file's `identity` equals
  // the record's and the record is not racy.
  std::optional<Hit> Lookup(std::string_view key, const FileIdentity& identity) const;

  // Room for `records` records whose keys take `keyBytes` in all.
  void Reserve(std::size_t records, std::size_t keyBytes);
  // Adds a record; `digest` is 32 hexadecimal digits (others are ignored).
  // Call Finish before Lookup or Serialize; a key recorded twice keeps its
  // last record.
  void Record(std::string_view key, const FileIdentity& identity, std::int64_t lookedAtNs, std::string_view digest);
  void Finish();

  std::size_t size() const { return offsets_.size(); }
  // Whether a record of `key` is kept, trusted or not.
  bool Contains(std::string_view key) const;
  // The same records, byte for byte.
  bool operator==(const CheckCache& other) const;

 private:
  // A record in the file's layout, at `offset` in bytes_.
  std::string_view RecordAt(std::size_t offset) const;
  std::string_view KeyAt(std::size_t offset) const;
  // The offset of the record of `key`, or npos.
  std::size_t Find(std::string_view key) const;

  // The records as the file lays them out, one after the other: a parsed
  // cache keeps the file's bytes, a recorded one appends to them. A cache of
  // 100,000 records is held in about 9 MB, not as 100,000 strings.
  std::string bytes_;
  std::vector<std::size_t> offsets_;  // where each record begins; in key order once finished
};

}  // namespace updater
