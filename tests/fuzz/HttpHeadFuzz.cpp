// Feeds arbitrary bytes, split into lines, to the HTTP head reader and checks
// what it promises: a range it returns is ordered and within its total, and
// reading never crashes or reads out of bounds.
#include "net/HttpHead.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace updater;

namespace {

void CheckRange(const std::optional<ContentRange>& range) {
  if (!range) return;
  if (range->last < range->first) std::abort();
  if (range->total && *range->total <= range->last) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  HttpHead head;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    head.TakeLine(line);
    CheckRange(head.contentRange);
    CheckRange(ParseContentRange(line));
    if (const auto status = ParseStatusLine(line); status && (*status < 0 || *status > 999)) std::abort();
    ParseContentLength(line);
    start = end + 1;
  }
  return 0;
}
