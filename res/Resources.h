// The program's embedded resources: the skin's bitmaps and PNG images, the pointing-hand cursor
// and the program icon. They are the files under res/ named in res/resources.list, compiled
// into the program as constant byte arrays at build time, and looked up by kind and number
// (bitmaps 129-132, 213, 215-217; cursor 130; icon 128) or by kind and name (the PNG images
// "SKIN_WND_TL" ... "SKIN_WND_BR", "SKIN_WND_LOGO", "PNG_LOAD", "DOWN_LOAD_SCALE").
//
// Formats, as the files are:
//   Bitmap  a whole .bmp file: the 14-byte file header, a 40-byte BITMAPINFOHEADER, 24-bit
//           BI_RGB pixels (blue, green, red), rows bottom-up, each padded to four bytes.
//   Png, Cursor, Icon
//           a whole PNG file, 8 bits per channel, RGBA, not interlaced. The cursor's hot spot is
//           kept beside its image (CursorHotSpot).
//
// Lookups are exact: numbers match numbers, names match names with the same letter case; a
// number never finds a named resource nor a name a numbered one.
//
// Everything here reads constant data that lives for the whole process: any thread, any time,
// nothing to release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace updater {

enum class ResourceKind { Bitmap, Png, Cursor, Icon };

struct ResourceData {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  bool found() const { return bytes != nullptr; }
};

// The pixel of a cursor image that is the pointer's position, from the image's top-left corner.
struct HotSpot {
  int x = 0;
  int y = 0;
};

// One embedded resource. A numbered one has `id` > 0 and an empty `name`; a named one has
// `id` 0. `hotSpot` is meaningful for cursors only.
struct ResourceEntry {
  ResourceKind kind;
  int id;
  std::string_view name;
  ResourceData data;
  HotSpot hotSpot;
};

// The resource of `kind` with number `id` (or name `name`); not found: an empty ResourceData.
ResourceData FindResource(ResourceKind kind, int id);
ResourceData FindResource(ResourceKind kind, std::string_view name);

// The hot spot of cursor `id`; none when there is no such cursor.
std::optional<HotSpot> CursorHotSpot(int id);

// Every embedded resource, in the order of res/resources.list.
std::span<const ResourceEntry> AllResources();

}  // namespace updater
