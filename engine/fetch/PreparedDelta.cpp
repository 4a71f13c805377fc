#include "engine/fetch/PreparedDelta.h"

#include <algorithm>
#include <utility>

#include "net/HttpTransfer.h"

namespace updater {

FetchedIndex FetchBlockIndex(const std::vector<DeltaSource>& sources, const FetchRoute& route,
                             const std::function<bool()>& cancelled) {
  FetchedIndex fetched;
  fetched.failure = "no block index could be fetched";
  for (const DeltaSource& source : sources) {
    if (source.index.empty() || source.ranges.empty()) continue;
    FetchRequest request(source.index, RequestLines::Plain, route, cancelled);
    CappedBody received(BlockIndex::kMaxIndexBytes, cancelled);
    const HttpResult result = request.Perform(received);
    if (cancelled()) return fetched;
    fetched.indexUrl = source.index;
    fetched.fetchedBytes += received.size();
    if (result.outcome != HttpOutcome::Completed || received.status() != 200) {
      fetched.failure = received.tooLong() ? "the block index is too long"
                        : received.status() != 0
                            ? "the block index answered status " + std::to_string(received.status())
                            : "the block index could not be fetched: " + result.reason;
      continue;
    }
    const std::string bytes = received.TakeBytes();
    std::string why;
    fetched.index = DecodeBlockIndex(bytes, &why);
    if (!fetched.index) {
      fetched.failure = "damaged block index: " + why;
      continue;
    }
    std::copy(bytes.end() - 16, bytes.end(), fetched.checksum.begin());
    fetched.rangesUrl = source.ranges;
    fetched.failure.clear();
    return fetched;
  }
  return fetched;
}

}  // namespace updater
