// Small state files the updater keeps in a client's directory (the highest
// accepted release, ...): read without following links, replaced atomically.
#pragma once

#include <cstddef>
#include <string>

namespace updater {

// Every call may be made from any thread; calls share no state. Two writers
// of the same file at once each leave a whole file (the last rename wins).
class StateFile {
 public:
  enum class ReadResult {
    Read,        // `*content` holds the whole file
    Missing,     // nothing is at the path
    Unreadable,  // a link, not a regular file, larger than `maxBytes`, or a
                 // read error: `*error` says which
  };

  // Reads the whole regular file at `path`, opened with O_NOFOLLOW and
  // O_NONBLOCK (a link or a FIFO is refused, never followed or waited on).
  static ReadResult Read(const std::string& path, std::size_t maxBytes, std::string* content, std::string* error);

  // Replaces the file at `path` with `content`: a new temporary
  // "<path>.tmp-XXXXXX" beside it (mkostemp: created, never followed),
  // written, made durable, renamed over `path` (a link at `path` is replaced,
  // not followed), then the directory is synced. A failure leaves `path` as
  // it was and no temporary behind; false with a short English reason in
  // `*error`.
  static bool WriteAtomically(const std::string& path, const std::string& content, std::string* error);
};

}  // namespace updater
