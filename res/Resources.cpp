// Lookups over the table that the build generates from res/resources.list (AllResources is
// defined in the generated source). The table is a couple of dozen entries: a linear walk.
#include "res/Resources.h"

#include <algorithm>

namespace updater {

namespace {

const ResourceEntry* Find(ResourceKind kind, int id, std::string_view name) {
  const std::span<const ResourceEntry> table = AllResources();
  const auto match = std::find_if(table.begin(), table.end(), [&](const ResourceEntry& entry) {
    return entry.kind == kind && entry.id == id && entry.name == name;
  });
  return match == table.end() ? nullptr : &*match;
}

}  // namespace

ResourceData FindResource(ResourceKind kind, int id) {
  if (id <= 0) return {};
  const ResourceEntry* entry = Find(kind, id, {});
  return entry ? entry->data : ResourceData{};
}

ResourceData FindResource(ResourceKind kind, std::string_view name) {
  if (name.empty()) return {};
  const ResourceEntry* entry = Find(kind, 0, name);
  return entry ? entry->data : ResourceData{};
}

std::optional<HotSpot> CursorHotSpot(int id) {
  if (id <= 0) return std::nullopt;
  const ResourceEntry* entry = Find(ResourceKind::Cursor, id, {});
  if (!entry) return std::nullopt;
  return entry->hotSpot;
}

}  // namespace updater
