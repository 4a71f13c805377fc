// The run's decisions: what the manifest task does with each listed file,
// computed from the manifest's entries and what the local check found at
// their paths. The task fetches the manifest, checks the files, and carries
// the plan out; the decisions themselves are made here, as values.
//
// Pure: nothing here reads the file system or the clock. What the run learns
// from the disk comes in as values (the check's findings, the paths handed
// over already, the free space) or through the injected reader of what the
// partial download files hold, as DeltaPlan reads through its reader. Any
// thread; the arguments are only read during a call.
//
// Memory: a manifest may list 100,000 entries, and the plan lives next to
// them while the check's findings are freed and the tasks made. The plan
// keeps no texts of the entries: a decision is an entry's number, an action
// and the number of its log line (12 bytes), made only for an entry that
// needs something done; the log lines are kept apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/check/LocalCheck.h"
#include "engine/check/PathSet.h"
#include "engine/check/SpaceCheck.h"
#include "engine/manifest/LocalPlaces.h"
#include "engine/manifest/ManifestEntries.h"
#include "engine/text/Message.h"

namespace updater {

// The distinct local paths the check looks at, in the order of their first
// entry, and which of them each entry names.
struct CheckList {
  static constexpr std::uint32_t kNoItem = UINT32_MAX;
  static constexpr std::uint32_t kConflicting = UINT32_MAX - 1;
  std::vector<LocalCheck::Item> items;  // views into the places
  // Per entry: its item; kNoItem (refused place, or handed over already);
  // kConflicting (its path is listed by entries of different contents).
  std::vector<std::uint32_t> itemOf;
  std::vector<std::uint32_t> conflicts;  // the first entry of each conflicting path, ascending
  std::size_t keyBytes = 0;              // the items' paths together: the check cache's keys
};

// Lists each distinct path of `places` that is not in `handedOver` (the
// paths, relative to the client's directory, an earlier attempt of this run
// handed over; sorted by its first lookup), unless the entries naming it
// differ in content (ManifestEntries::SameContent): such a path is decided
// here, before and without the check, whatever the file there holds; of
// identical entries the first is used. Entries are grouped by path in a
// sorted list of their numbers (4 bytes each), not in a map of their own.
// Throws std::length_error for more than 2^32 - 2 entries.
CheckList MakeCheckList(const ManifestEntries& entries, const LocalPlaces& places, PathSet& handedOver);

// What the run does with one entry.
struct RunDecision {
  enum class Action : std::uint8_t {
    Refuse,      // nothing but the log line: the place, the mode or the sha256 is refused
    SetMode,     // the file is current and gets the release's mode (a failure to set it is logged)
    Fetch,       // a task with the entry's addresses
    FetchDelta,  // the same, with its delta sources: the present regular file is the old copy
    Unchecked,   // a task without addresses, after the log line: started, it fails at once
  };
  static constexpr std::uint32_t kNoLine = UINT32_MAX;

  std::uint32_t entry = 0;
  std::uint32_t logLine = kNoLine;  // into RunPlan::logLines
  Action action = Action::Refuse;

  bool Fetches() const { return action == Action::Fetch || action == Action::FetchDelta; }
  bool MakesTask() const { return Fetches() || action == Action::Unchecked; }
};

// The body bytes the partial download file of `localPath` (the full path)
// holds for a download of `md5`: SpaceCheck's HeldPartialBytes in a run.
using HeldBytes = std::function<std::uint64_t(const std::string& localPath, std::string_view md5)>;

// Carried out (ManifestTask): the modes are set first, a failure giving its
// decision a log line ("设置文件%s 的权限%s 失败！"); then, when `fits`, each
// decision in turn: its log line, then its task; otherwise no task is made:
// the decisions' log lines in turn, then SpaceShortageMessage(need.total(),
// *availableBytes).
struct RunPlan {
  std::vector<RunDecision> decisions;  // in manifest order; an entry without one is left as it is
  std::vector<Message> logLines;
  SpaceNeed need;                               // of the fetches (SpaceCheck.h's rule)
  std::optional<std::uint64_t> availableBytes;  // free on the client's file system, when known
  bool fits = true;                             // need.total() <= *availableBytes, or not known
};

// The decisions, entry by entry in manifest order (`files` holds the check's
// finding for each item of `list`):
//  - a place that leaves the client's directory, an invalid name, or one of
//    the updater's own files: Refuse, "文件路径%s 超出客户端目录！" (the entry's
//    path), "文件名%s 无效！" or "文件名%s 是更新程序自己的文件，不能下载！";
//    an absolute path, a control character, a name the system cannot hold:
//    Refuse, AbsoluteNameText, ControlCharacterText, NameNotHeldText;
//  - a path listed by entries of different contents (CheckList::conflicts):
//    Refuse at its first entry, "文件%s 在更新列表中出现多次且内容不同，不更新！"
//    (the path), nothing for the others; the file there stays as it is;
//  - a refused mode: Refuse, "文件%s 的权限%s 含有set-id或sticky位，拒绝更新！"
//    or "文件%s 的权限%s 无效，拒绝更新！", whatever the path;
//  - a path handed over already, or decided by an identical entry before: nothing;
//  - a size above kMaxEntryBytes: Refuse, AbsurdSizeText;
//  - a sha256 that is not 64 hexadecimal digits: Refuse, "文件%s 的sha256值无效，不下载！";
//  - a directory, a FIFO, socket or device, a file that could not be read:
//    Unchecked, "检查文件%s 失败，<why>！" (the full path; errno's text in
//    "（）" after the why when there is one);
//  - a missing file when `must`, a regular file whose digest differs from
//    the entry's md5 text (byte for byte: another case differs), a symbolic
//    link (replaced, never followed): Fetch, or FetchDelta for a regular
//    file when the entry lists delta sources and its md5 is a digest text;
//  - otherwise the file is current: SetMode when the entry gives a mode and
//    something is there, nothing else.
// A path gets at most one task. The need counts every Fetch and FetchDelta
// (its size, what `heldBytes` says its partial download holds, its packing,
// and the present file's length; sums saturate); the plan fits unless `availableBytes` is
// known and below the need. `heldBytes` is called once per fetch, in order.
RunPlan MakeRunPlan(const ManifestEntries& entries, const LocalPlaces& places, const CheckList& list,
                    const std::vector<CheckedFile>& files, std::optional<std::uint64_t> availableBytes,
                    const HeldBytes& heldBytes);

}  // namespace updater
