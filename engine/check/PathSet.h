// A set of paths kept in one buffer: many paths cost their bytes and eight
// more each, not a node and a string each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Paths are added in any order and looked up later; the first lookup after
// adding sorts them. Not thread-safe. Add throws std::length_error past
// 4 GiB of paths.
class PathSet {
 public:
  void Add(std::string_view path);
  bool Contains(std::string_view path);

 private:
  struct Span {
    std::uint32_t offset;
    std::uint32_t length;
  };
  std::string_view At(const Span& span) const { return std::string_view(texts_).substr(span.offset, span.length); }

  std::string texts_;
  std::vector<Span> spans_;
  std::size_t sorted_ = 0;  // spans_ before this are in order
};

}  // namespace updater
