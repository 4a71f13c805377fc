#!/usr/bin/env bash
# The Linux benchmarks with the Windows build beside the Linux build, in one
# run: the Google Benchmark programs (build/bench/bench_*, then the same
# programs of the Windows build under wine) and the scripts compare.sh,
# small-files.sh, check.sh, delta.sh and scale.sh, each given the Windows
# updater (UPDATER_WINDOWS_BUILD_DIR) so that every updater row is followed by
# the same row for updater.exe under wine, against the same nginx on
# 127.0.0.1. Ends with one table: each figure for Linux, for Windows under
# wine, and their ratio. Wine is not Windows: the Windows column is a figure
# for comparison, not a target.
#
#   bench/windows.sh            full sizes, as the scripts' defaults
#   bench/windows.sh --quick    reduced sizes, one run each: shows that it runs
#
# Settings: UPDATER_BUILD_DIR (default build), UPDATER_WINDOWS_BUILD_DIR
# (default build-windows), BENCH_NO_BUILD=1 to measure both builds as they
# are, BENCH_ONLY="micro compare small-files check delta scale" (a subset),
# BENCH_OUT (default /tmp/updater-bench-windows; the micro-benchmarks' JSON
# and the table are kept there). The scripts' own settings (BENCH_REPEAT,
# BENCH_SIZE_MIB, ...) pass through, except BENCH_DIR: each script keeps its
# default directory (its files are made once and reused), and --quick uses
# directories of its own under /tmp/updater-bench-quick with small sizes.
#
# Wine: the scripts start wine's server and services before anything is timed
# and keep them up (bench/nginx.sh). A timed run of updater.exe spans wine's
# start of that one process (its loader and system DLLs), the program and its
# exit; GNU time's resident size is that process's, wine's DLLs included. The
# micro-benchmarks time inside the process: no start of wine is in them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
case ${1-} in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bench/windows.sh [--quick]" >&2; exit 2 ;;
esac
build=$(realpath -m "${UPDATER_BUILD_DIR:-$root/build}")
windows_build=$(realpath -m "${UPDATER_WINDOWS_BUILD_DIR:-$root/build-windows}")
out=${BENCH_OUT:-/tmp/updater-bench-windows}
only=${BENCH_ONLY:-micro compare small-files check delta scale}
micro_programs=(bench_digest bench_manifest bench_scheduler bench_delta_plan)
unset BENCH_DIR

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  echo "building the Linux build in $build and the Windows build in $windows_build (Release)"
  "$root/scripts/windows-deps" --benchmark >"$out.deps.log" 2>&1 || {
    cat "$out.deps.log"; echo "scripts/windows-deps --benchmark failed" >&2; exit 1; }
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DUPDATER_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target updater updater-manifest "${micro_programs[@]}" >/dev/null
  cmake -S "$root" -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DUPDATER_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$windows_build" -j"$(nproc)" --target updater e2e-stand-in-client "${micro_programs[@]}" >/dev/null
fi

rm -rf "$out"
mkdir -p "$out"
table=$out/side-by-side.txt
: >"$table"
export BENCH_NO_BUILD=1 UPDATER_BUILD_DIR="$build" UPDATER_WINDOWS_BUILD_DIR="$windows_build"
export BENCH_SIDE_BY_SIDE=$table
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
export WINEDEBUG=-all WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

micro_arguments=()
scale_counts=()
if [ "$quick" = 1 ]; then
  # The smallest of each: a short minimum time and the smallest arguments.
  micro_arguments=(--benchmark_min_time=0.01
                   '--benchmark_filter=Md5Update/4096|ContentDigestsBoth/1|FileDigestWhole|ReadManyEntries/1000$|SuccessfulSmallTasks/10000$|StrongHash|PlanUnchanged$')
  export BENCH_REPEAT=${BENCH_REPEAT:-1} BENCH_SIZE_MIB=${BENCH_SIZE_MIB:-8} BENCH_FILES=${BENCH_FILES:-20}
  export BENCH_INSTALL_FILES=${BENCH_INSTALL_FILES:-20} BENCH_SCALE_ENTRIES=${BENCH_SCALE_ENTRIES:-500}
  export BENCH_LIMITED=${BENCH_LIMITED:-0}
  scale_counts=(500)
  quick_dir=/tmp/updater-bench-quick
  # The file digest benchmark's file: 8 MiB instead of the 256 MiB each
  # program would make.
  mkdir -p "$quick_dir"
  digest_file=$quick_dir/digest.bin
  [ "$(stat -c %s "$digest_file" 2>/dev/null || echo 0)" -eq 8388608 ] || head -c 8388608 /dev/urandom >"$digest_file"
fi
run_script() {  # run_script <name> [arguments...]
  local name=$1
  shift
  echo
  echo "== bench/$name.sh =="
  if [ "$quick" = 1 ]; then
    BENCH_DIR=$quick_dir/$name "$root/bench/$name.sh" "$@"
  else
    "$root/bench/$name.sh" "$@"
  fi
}

echo "$(date -u '+%F %T') UTC; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg); $(wine --version 2>/dev/null)"
echo "Linux build: $build; Windows build: $windows_build"

# The micro-benchmarks: each program of the Linux build, then the same
# program of the Windows build under wine, as JSON into $out.
if [[ " $only " == *" micro "* ]]; then
  echo
  echo "== Google Benchmark programs =="
  wineserver -p30 </dev/null >/dev/null 2>&1 || true  # fails when one runs already
  wine cmd /c exit </dev/null >/dev/null 2>&1
  for program in "${micro_programs[@]}"; do
    for file in "$build/bench/$program" "$windows_build/bench/$program.exe"; do
      [ -x "$file" ] || { echo "$file is not built" >&2; exit 1; }
    done
    echo "$program"
    linux_environment=() windows_environment=()
    if [ -n "${digest_file:-}" ]; then
      linux_environment=("BENCH_DIGEST_FILE=$digest_file")
      # The path as the Windows program sees it: wine's drive Z: is /.
      windows_environment=("BENCH_DIGEST_FILE=Z:${digest_file//\//\\}")
    fi
    env "${linux_environment[@]}" "$build/bench/$program" "${micro_arguments[@]}" --benchmark_format=json \
      >"$out/$program-linux.json"
    (cd "$out" && env "${windows_environment[@]}" wine "$windows_build/bench/$program.exe" "${micro_arguments[@]}" \
       --benchmark_format=json </dev/null >"$out/$program-windows.json")
  done
  python3 - "$out" "${micro_programs[@]}" <<'PY' | tee -a "$table"
import json, os, sys
out, programs = sys.argv[1], sys.argv[2:]
print("Google Benchmark programs (real time a step), Linux and Windows (wine) side by side:")
print("  %-60s %14s %15s %10s" % ("what", "Linux", "Windows (wine)", "wine/Linux"))
for program in programs:
    runs = {}
    for system in ("linux", "windows"):
        with open(os.path.join(out, "%s-%s.json" % (program, system)), encoding="utf-8") as f:
            runs[system] = {b["name"]: b for b in json.load(f)["benchmarks"] if b.get("run_type") != "aggregate"}
    for name, linux in runs["linux"].items():
        windows = runs["windows"].get(name)
        if windows is None:
            continue
        unit = linux["time_unit"]
        ratio = windows["real_time"] / linux["real_time"] if linux["real_time"] > 0 else 0
        print("  %-60s %10.3f %-3s %11.3f %-3s %8.2f x" % (
            (program + " " + name)[:60], linux["real_time"], unit, windows["real_time"], windows["time_unit"], ratio))
PY
fi

for name in compare small-files check delta; do
  if [[ " $only " == *" $name "* ]]; then run_script "$name"; fi
done
if [[ " $only " == *" scale "* ]]; then run_script scale "${scale_counts[@]}"; fi

echo
echo "== every figure, Linux and Windows (wine) side by side =="
cat "$table"
