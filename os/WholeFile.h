// Small state files of the updater in the client's directory, read whole and
// replaced whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The content of the regular file at `path`, when it is one and holds at most
// `maxBytes`. Nothing for a missing file, a symbolic link (not followed), a
// directory, FIFO or device (never opened: the open cannot block), a larger
// file, or a read error. Any thread.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes);

// Replaces the file at `path` with `bytes` atomically: a new temporary
// `<path>.tmp-XXXXXX` beside it (created exclusively, so never through a
// link), written, flushed to disk (fsync), given mode 0644 and renamed over
// `path`; a symbolic link at `path` is replaced, not followed. Readers see the
// old content or the new, never a mix. On failure the old file stays, the
// temporary is removed, false is returned and `error` (when given) receives a
// short English reason. Any thread; two writers of one path must not overlap.
bool ReplaceWholeFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace updater
