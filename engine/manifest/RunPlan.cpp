#include "engine/manifest/RunPlan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/digest/ContentDigests.h"
#include "engine/digest/Md5Digest.h"
#include "engine/text/MessageFormat.h"
#include "engine/text/RefusalText.h"

namespace updater {

namespace {

// Why an entry cannot be checked (for its log line); nothing when it can.
std::optional<TextId> UncheckableReason(CheckedFile::Finding finding) {
  switch (finding) {
    case CheckedFile::Finding::Directory:
      return TextId::IsADirectory;
    case CheckedFile::Finding::NotRegular:
      return TextId::NotARegularFile;
    case CheckedFile::Finding::Unreadable:
    case CheckedFile::Finding::Stopped:
      return TextId::CannotRead;
    default:
      return std::nullopt;
  }
}

// Whether a checkable entry's file has to be fetched: a missing one when
// `must`, a regular file whose digest differs (byte for byte), and a link,
// which the fetched file replaces.
bool MustFetch(CheckedFile::Finding finding, std::string_view digest, const ManifestEntries& entries,
               std::size_t entry) {
  switch (finding) {
    case CheckedFile::Finding::Missing:
      return entries.Must(entry);
    case CheckedFile::Finding::Digested:
    case CheckedFile::Finding::Reused:
      return digest != entries.Md5(entry);
    case CheckedFile::Finding::SymbolicLink:
      return true;
    default:
      return false;
  }
}

// Whether a fetch can start as a delta (DeltaDownload tries one under the
// same conditions): delta sources, a digest to check the result against, and
// a regular file to take the unchanged blocks from.
bool DeltaPossible(const CheckedFile& file, const ManifestEntries& entries, std::size_t entry) {
  return entries.HasDeltas(entry) && file.IsFile() && IsDigestText(std::string(entries.Md5(entry)));
}

// An entry's path and name as one text for its log line.
std::string PathAndName(std::string_view path, std::string_view name) {
  std::string text(path);
  if (!text.empty()) text += '/';
  text += name;
  return text;
}

// A large manifest may need a decision an entry.
static_assert(sizeof(RunDecision) == 12);

// Adds the decision for `entry`, and its log line when it has one.
void Decide(RunPlan& plan, std::size_t entry, RunDecision::Action action, std::optional<Message> line) {
  RunDecision decision{static_cast<std::uint32_t>(entry), RunDecision::kNoLine, action};
  if (line) {
    decision.logLine = static_cast<std::uint32_t>(plan.logLines.size());
    plan.logLines.push_back(std::move(*line));
  }
  plan.decisions.push_back(decision);
}

// The log line of an entry whose place is refused; nothing for a place that
// is not. `name`: the entry's name.
std::optional<Message> PlaceRefusal(const ManifestEntries& entries, std::size_t entry, LocalPath::Refusal refusal,
                                    const std::string& name) {
  switch (refusal) {
    case LocalPath::Refusal::PathOutside:
      return Message(TextId::PathOutsideClient, {std::string(entries.Path(entry))});
    case LocalPath::Refusal::NameInvalid:
      return Message(TextId::InvalidFileName, {name});
    case LocalPath::Refusal::PathAbsolute:
      return AbsoluteNameText(std::string(entries.Path(entry)), true);
    case LocalPath::Refusal::ControlCharacter:
      return ControlCharacterText(PathAndName(entries.Path(entry), entries.Name(entry)));
    case LocalPath::Refusal::NameNotHeld:
      return NameNotHeldText(PathAndName(entries.Path(entry), entries.Name(entry)));
    case LocalPath::Refusal::OwnFile:
      return Message(TextId::OwnFileName, {name});
    case LocalPath::Refusal::None:
      break;
  }
  return std::nullopt;
}

// The log line of an entry whose listing cannot be fetched as given: an
// absurd size, or a sha256 that is not one; nothing otherwise.
std::optional<Message> ListingRefusal(const ManifestEntries& entries, std::size_t entry, const std::string& name) {
  if (entries.Size(entry) > kMaxEntryBytes) return AbsurdSizeText(name, entries.Size(entry));
  const std::string_view sha256 = entries.Sha256(entry);
  if (!sha256.empty() && !IsSha256Text(std::string(sha256))) {
    // The operator asked for a check that cannot be made: never install it unchecked.
    return Message(TextId::Sha256Invalid, {name});
  }
  return std::nullopt;
}

// The decision for entry `i` (its `name` and `mode`) whose path the check
// looked at (`file`), its fetch counted in the plan's need.
void DecideChecked(RunPlan& plan, const ManifestEntries& entries, const LocalPlaces& places, std::size_t i,
                   const std::string& name, const FileMode& mode, const CheckedFile& file, const HeldBytes& heldBytes) {
  // Said once for the entry, with whatever is done with it.
  std::optional<Message> modeLine;
  if (mode.dropsWriteBits()) modeLine = WriteBitsDroppedText(name, mode.text, *mode.given());
  const std::optional<TextId> uncheckable = UncheckableReason(file.finding);
  const std::string_view digest(file.digest.data(), file.digest.size());
  if (!uncheckable && !MustFetch(file.finding, digest, entries, i)) {
    // A current file still gets the release's mode: a program that an older
    // updater installed without its execute bit starts after this run.
    if (mode.given() && file.finding != CheckedFile::Finding::Missing) {
      Decide(plan, i, RunDecision::Action::SetMode, std::move(modeLine));
    }
    return;
  }
  if (uncheckable) {
    // Without addresses the task fails at once when it is started: the
    // entry shows as failed, nothing at its path is touched.
    const std::string path = places.FullPath(i);
    Decide(plan, i, RunDecision::Action::Unchecked,
           file.error != 0 ? Message(TextId::CheckFailedBecause, {Message::LocalPath(path), Message(*uncheckable),
                                                                  std::string(std::strerror(file.error))})
                           : Message(TextId::CheckFailed, {Message::LocalPath(path), Message(*uncheckable)}));
    return;
  }
  Decide(plan, i, DeltaPossible(file, entries, i) ? RunDecision::Action::FetchDelta : RunDecision::Action::Fetch,
         std::move(modeLine));

  // The space: every download in full, less what its partial download
  // already holds, plus the largest copy one file makes while installed.
  const std::uint64_t size = entries.Size(i);
  const std::uint64_t held = std::min(heldBytes(places.FullPath(i), entries.Md5(i)), size);
  plan.need.downloadBytes = SaturatingSum(plan.need.downloadBytes, size - held);
  const std::uint64_t copy = entries.Unzip(i) ? std::max(size, file.identity.size) : size;
  plan.need.largestCopyBytes = std::max(plan.need.largestCopyBytes, copy);
}

}  // namespace

CheckList MakeCheckList(const ManifestEntries& entries, const LocalPlaces& places, PathSet& handedOver) {
  if (places.size() >= CheckList::kConflicting) throw std::length_error("too many entries");
  CheckList list;
  list.itemOf.assign(places.size(), CheckList::kNoItem);
  std::vector<std::uint32_t> byPath;
  byPath.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (places.Refusal(i) != LocalPath::Refusal::None) continue;
    if (handedOver.Contains(places.Path(i))) continue;
    byPath.push_back(static_cast<std::uint32_t>(i));
  }
  std::sort(byPath.begin(), byPath.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int order = places.Path(a).compare(places.Path(b));
    return order != 0 ? order < 0 : a < b;
  });
  // itemOf first holds each entry's first entry of the same path; the
  // entries of a path whose contents disagree are all marked conflicting.
  for (std::size_t k = 0; k < byPath.size();) {
    const std::uint32_t first = byPath[k];
    std::size_t end = k + 1;
    bool conflict = false;
    for (; end < byPath.size() && places.Path(byPath[end]) == places.Path(first); ++end) {
      conflict = conflict || !entries.SameContent(first, byPath[end]);
    }
    if (conflict) list.conflicts.push_back(first);
    for (; k < end; ++k) list.itemOf[byPath[k]] = conflict ? CheckList::kConflicting : first;
  }
  byPath = std::vector<std::uint32_t>();
  std::sort(list.conflicts.begin(), list.conflicts.end());
  for (std::size_t i = 0; i < places.size(); ++i) {
    std::uint32_t& item = list.itemOf[i];
    if (item == CheckList::kNoItem || item == CheckList::kConflicting) continue;
    if (item == i) {
      item = static_cast<std::uint32_t>(list.items.size());
      list.items.push_back(LocalCheck::Item{places.Path(i)});
      list.keyBytes += places.Path(i).size();
    } else {
      item = list.itemOf[item];
    }
  }
  return list;
}

RunPlan MakeRunPlan(const ManifestEntries& entries, const LocalPlaces& places, const CheckList& list,
                    const std::vector<CheckedFile>& files, std::optional<std::uint64_t> availableBytes,
                    const HeldBytes& heldBytes) {
  RunPlan plan;
  // The items decided: the first entry of a path stands for the identical
  // ones after it, so a path is handed over once and said once.
  std::vector<bool> decided(list.items.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string name(entries.Name(i));
    if (std::optional<Message> refusal = PlaceRefusal(entries, i, places.Refusal(i), name)) {
      Decide(plan, i, RunDecision::Action::Refuse, std::move(refusal));
      continue;
    }
    const std::uint32_t item = list.itemOf[i];
    if (item == CheckList::kConflicting) {
      // Said once, at the path's first entry; nothing of it is touched.
      if (std::binary_search(list.conflicts.begin(), list.conflicts.end(), static_cast<std::uint32_t>(i))) {
        Decide(plan, i, RunDecision::Action::Refuse,
               Message(TextId::ConflictingEntries, {Message::LocalPath(places.Path(i))}));
      }
      continue;
    }
    if (item != CheckList::kNoItem) {
      if (decided[item]) continue;
      decided[item] = true;
    }
    const FileMode mode = entries.Mode(i);
    if (mode.refused()) {
      // Refused whole: installing it with another mode would give the operator
      // a file that differs from the release without a word.
      Decide(plan, i, RunDecision::Action::Refuse,
             Message(mode.reading == FileMode::Reading::SpecialBits ? TextId::ModeSpecialBits : TextId::ModeInvalid,
                     {name, mode.text}));
      continue;
    }
    if (item == CheckList::kNoItem) continue;
    if (std::optional<Message> refusal = ListingRefusal(entries, i, name)) {
      Decide(plan, i, RunDecision::Action::Refuse, std::move(refusal));
      continue;
    }
    DecideChecked(plan, entries, places, i, name, mode, files[item], heldBytes);
  }
  plan.availableBytes = availableBytes;
  plan.fits = !availableBytes || plan.need.total() <= *availableBytes;
  return plan;
}

}  // namespace updater
