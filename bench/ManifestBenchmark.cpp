// Reading a manifest of many entries (ReadManifestDocument): the parse, the
// walk over its elements and the compact entries they become, as one run of
// the updater does it. The manifest is made in memory, shaped as a release
// lists its files: name, path, size, md5, must and one address each.
// Run: build/bench/bench_manifest [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine/manifest/ManifestReader.h"

using namespace updater;

namespace {

std::string ManyEntries(int count) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest><filelist>\n";
  char line[320];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line,
                  "<file name=\"f%06d.dat\" path=\"d%03d\" size=\"%d\" "
                  "md5=\"%032x\" must=\"YES\">"
                  "<url>http://127.0.0.1:18180/d%03d/f%06d.dat</url></file>\n",
                  i, i / 1000, 8 + i % 5, i * 2654435761u, i / 1000, i);
    body += line;
  }
  body += "</filelist></manifest>\n";
  return body;
}

void ReadManyEntries(benchmark::State& state) {
  const std::string body = ManyEntries(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string copy = body;
    const std::optional<ManifestDocument> document = ReadManifestDocument(std::move(copy));
    if (!document || document->files.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the manifest did not read back whole");
      return;
    }
    benchmark::DoNotOptimize(document->files.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

}  // namespace

BENCHMARK(ReadManyEntries)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
