// The program's embedded resources, looked up by kind and id or name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class ResourceKind { Bitmap, Png, Cursor, Icon };

struct ResourceData {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  bool found() const { return bytes != nullptr; }
};

// Bitmaps by number (129-132, 213, 215-217), cursors (130) and icons (128) by
// number, PNGs by name ("SKIN_WND_TL", "PNG_LOAD", ...). Not found: an empty
// ResourceData. The data lives for the whole process. Any thread.
ResourceData FindResource(ResourceKind kind, int id);
ResourceData FindResource(ResourceKind kind, std::string_view name);
