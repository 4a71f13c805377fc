#!/usr/bin/env bash
# Measures the updater's check of an installation against md5sum, side by side
# in one run, with nginx on 127.0.0.1 serving the manifests and every file in
# the page cache:
#   first    the whole run over a manifest of BENCH_FILES (1,000) current files
#            of 1 MiB without a check cache (every file digested)
#            vs  one md5sum process over the same files (target: >= 1.8 x)
#            and two md5sum processes, one per half, at the same time;
#   repeat   the same run again, over the unchanged files, with the check
#            cache the run before left  vs  md5sum (target: >= 20 x);
#   start    from the updater's start to the client's start (the client
#            writes the time it began), unchanged 1 GiB install
#            (BENCH_INSTALL_FILES, 1,024 files of 1 MiB) with its check cache
#            (target: < 0.2 s);
#   scale    a manifest of 100,000 entries (small current files): time and
#            largest resident size (GNU time) of the first run (no cache) and
#            of a repeat run (target: < 64 MiB).
# Each figure is the best of BENCH_REPEAT runs (default 5). Settings:
# BENCH_DIR (default /tmp/updater-check-bench), BENCH_FILES (1000),
# BENCH_INSTALL_FILES (1024, at least BENCH_FILES), BENCH_SCALE_ENTRIES
# (100000), UPDATER_BUILD_DIR (default build). UPDATER_WINDOWS_BUILD_DIR (a
# built Windows build directory) adds the Windows updater under wine to each
# updater row in the same run, its client the Windows client stand-in (the
# start of the client: the time it wrote started.txt), and a table of both
# side by side. Its scale rows are the best of BENCH_WINDOWS_SCALE_REPEAT runs
# (default 1): under wine a run over 100,000 entries takes minutes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${UPDATER_BUILD_DIR:-$root/build}
work=${BENCH_DIR:-/tmp/updater-check-bench}
files=${BENCH_FILES:-1000}
install_files=${BENCH_INSTALL_FILES:-1024}
[ "$install_files" -ge "$files" ] || install_files=$files
scale_entries=${BENCH_SCALE_ENTRIES:-100000}
repeat=${BENCH_REPEAT:-5}
updater=$build/updater
[ -x "$updater" ] || { echo "build the updater first: cmake --build $build --target updater"; exit 1; }

release=$work/release
server=$work/nginx
install=$work/install
scale=$work/scale
mkdir -p "$release" "$server" "$install" "$scale"

# $install_files (1,024) files of 1 MiB of random bytes; the first $files make
# the "first" and "repeat" installation, all of them the 1 GiB one. Made once,
# kept in BENCH_DIR.
if [ ! -f "$install/part-$((install_files - 1)).bin" ]; then
  echo "making $install_files files of 1 MiB of random bytes in $install"
  head -c $((install_files * 1048576)) /dev/urandom | (cd "$install" && split -b 1048576 -a 4 -d - part-)
  (cd "$install" && for f in part-????; do mv "$f" "part-$((10#${f#part-})).bin"; done)
fi
if [ ! -f "$scale/done" ]; then
  echo "making $scale_entries small files in $scale"
  python3 - "$scale" "$scale_entries" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%03d" % (i % 1000))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.dat" % i), "w") as f:
        f.write("entry %d\n" % i)
open(os.path.join(root, "done"), "w").close()
PY
fi

source "$root/bench/nginx.sh"
port=$(free_port 18180)
base=http://127.0.0.1:$port
start_nginx "$server" <<HTTP
  access_log off;
  server { listen 127.0.0.1:$port; root $release; }
HTTP
start_windows "$server"

# manifest <file> <directory> <find pattern> [count]: every listed file current.
manifest() {
  local out=$1 directory=$2
  (cd "$directory" && find . -type f -name "$3" | sed 's|^\./||' | sort -V | sed -n "1,${4:-100000000}p" |
    xargs -d '\n' md5sum) | python3 -c '
import sys, os
base, directory = sys.argv[1], sys.argv[2]
out = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest><filelist>"]
for line in sys.stdin:
    digest, name = line.rstrip("\n").split("  ", 1)
    path, _, leaf = name.rpartition("/")
    size = os.path.getsize(os.path.join(directory, name))
    out.append("<file name=\"%s\" path=\"%s\" size=\"%d\" md5=\"%s\" must=\"YES\"><url>%s/%s</url></file>" % (leaf, path, size, digest, base, name))
out.append("</filelist></manifest>\n")
sys.stdout.write("\n".join(out))' "$base" "$directory" >"$out"
}
manifest "$release/first.xml" "$install" 'part-*.bin' "$files"
manifest "$release/whole.xml" "$install" 'part-*.bin'
[ -f "$release/scale.xml" ] || manifest "$release/scale.xml" "$scale" '*.dat'

for directory in "$install" "$scale"; do
  printf '#!/bin/sh\ndate +%%s%%N > "%s/client-started"\n' "$directory" >"$directory/client.sh"
  chmod +x "$directory/client.sh"
done
first_files=$(cd "$install" && ls part-*.bin | sort -V | sed -n "1,${files}p")
half=$((files / 2))
first_half=$(echo "$first_files" | head -n "$half")
second_half=$(echo "$first_files" | tail -n +"$((half + 1))")
cat "$install"/part-*.bin >/dev/null  # into the page cache
find "$scale" -type f -exec cat {} + >/dev/null

# best <label> <setup> <command...>: the best wall time in seconds over the
# runs (nanosecond clock), and the largest resident size (GNU time), into
# $best and $peak.
best() {
  local label=$1 setup=$2
  shift 2
  best="" peak=0
  for ((i = 0; i < repeat; i++)); do
    eval "$setup"
    local start end kib
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/rss.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
      echo "$label failed:"; cat "$work/stderr.txt"; exit 1; }
    end=$(date +%s%N)
    kib=$(tail -n 1 "$work/rss.txt")
    local seconds
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN{printf "%.4f", (e - s) / 1e9}')
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  printf '  %-46s %8.3f s   max RSS %7d KiB\n' "$label" "$best" "$peak"
}

run_updater() {  # run_updater <directory> <manifest> [options...]
  local directory=$1 manifest=$2
  shift 2
  [ -d "$directory" ] || { echo "no directory $directory" >&2; return 1; }
  (cd "$directory" && "$updater" --console "$@" "url=$base/$manifest&execute=client.sh")
}
export -f run_updater
export updater base install scale
run_windows_updater() {  # as run_updater, for the Windows program
  local directory=$1 manifest=$2
  shift 2
  (cd "$directory" && "$windows_updater" --console "$@" "url=$base/$manifest&execute=client.exe")
}
export -f run_windows_updater
export windows_updater
if [ -n "$windows_updater" ]; then
  windows_client_in "$install"
  windows_client_in "$scale"
fi
# windows_cached <directory> <manifest>: two untimed runs, the second a second
# after the first, leave a check cache the Windows program trusts.
windows_cached() {
  rm -f "$1/update.checkcache"
  windows_settle "$1"
  run_windows_updater "$1" "$2" >/dev/null 2>&1 || true
  sleep 1.1
  windows_settle "$1"
  run_windows_updater "$1" "$2" >/dev/null 2>&1 || true
}

echo "$(nproc) cores; best of $repeat runs; $(date -u '+%F %T') UTC; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "first check, $files files of 1 MiB, no check cache:"
best "updater --console" 'rm -f "$install/update.checkcache"' bash -c 'run_updater "$install" first.xml' 
first_updater=$best
if [ -n "$windows_updater" ]; then
  best "updater.exe under wine, the same" 'windows_settle "$install"; rm -f "$install/update.checkcache"' \
    bash -c 'run_windows_updater "$install" first.xml'
  side_by_side "first check, $files files of 1 MiB, seconds" "$first_updater" "$best" s
fi
best "md5sum (one process)" : bash -c 'cd "$1" && md5sum $2' sh "$install" "$first_files"
first_md5sum=$best
best "md5sum x 2 (one per half, at once)" : bash -c 'cd "$1" && { md5sum $2 & md5sum $3; wait; }' sh "$install" "$first_half" "$second_half"
echo "repeat check, same files unchanged, with the check cache:"
rm -f "$install/update.checkcache"
run_updater "$install" first.xml >/dev/null 2>&1
sleep 1.1  # records made within a second of a file's last write are not trusted
run_updater "$install" first.xml >/dev/null 2>&1
best "updater --console" : bash -c 'run_updater "$install" first.xml'
repeat_updater=$best
if [ -n "$windows_updater" ]; then
  windows_cached "$install" first.xml
  best "updater.exe under wine, the same" 'windows_settle "$install"' bash -c 'run_windows_updater "$install" first.xml'
  side_by_side "repeat check, with the check cache, seconds" "$repeat_updater" "$best" s
fi
echo "start to client start, unchanged install of $install_files files of 1 MiB, with the check cache:"
rm -f "$install/update.checkcache"
run_updater "$install" whole.xml >/dev/null 2>&1
sleep 1.1
run_updater "$install" whole.xml >/dev/null 2>&1
start_best=""
for ((i = 0; i < repeat; i++)); do
  rm -f "$install/client-started"
  start=$(date +%s%N)
  run_updater "$install" whole.xml >/dev/null 2>&1 || true
  for _ in $(seq 100); do [ -s "$install/client-started" ] && break; sleep 0.01; done
  seconds=$(awk -v s="$start" -v e="$(cat "$install/client-started")" 'BEGIN{printf "%.4f", (e - s) / 1e9}')
  if [ -z "$start_best" ] || awk "BEGIN{exit !($seconds < $start_best)}"; then start_best=$seconds; fi
done
printf '  %-46s %8.3f s\n' "updater start to client start" "$start_best"
if [ -n "$windows_updater" ]; then
  windows_cached "$install" whole.xml
  windows_start_best=""
  for ((i = 0; i < repeat; i++)); do
    windows_settle "$install"
    start=$(date +%s%N)
    run_windows_updater "$install" whole.xml >/dev/null 2>&1 || true
    for _ in $(seq 100); do [ -s "$install/started.txt" ] && break; sleep 0.01; done
    seconds=$(awk -v s="$start" -v e="$(stat -c %.9Y "$install/started.txt")" 'BEGIN{printf "%.4f", e - s / 1e9}')
    if [ -z "$windows_start_best" ] || awk "BEGIN{exit !($seconds < $windows_start_best)}"; then
      windows_start_best=$seconds
    fi
  done
  printf '  %-46s %8.3f s\n' "updater.exe under wine, the same" "$windows_start_best"
  side_by_side "updater start to client start, seconds" "$start_best" "$windows_start_best" s
fi
echo "scale, $(grep -c '<file ' "$release/scale.xml") entries (manifest $(stat -c %s "$release/scale.xml") bytes):"
best "updater --console, no check cache" 'rm -f "$scale/update.checkcache"' bash -c 'run_updater "$scale" scale.xml'
scale_first_peak=$peak
scale_first=$best
run_updater "$scale" scale.xml >/dev/null 2>&1
sleep 1.1
run_updater "$scale" scale.xml >/dev/null 2>&1
best "updater --console, with the check cache" : bash -c 'run_updater "$scale" scale.xml'
scale_repeat_peak=$peak
scale_repeat=$best
if [ -n "$windows_updater" ]; then
  windows_scale_repeat=${BENCH_WINDOWS_SCALE_REPEAT:-1}
  repeat=$windows_scale_repeat best "updater.exe under wine, no check cache" \
    'windows_settle "$scale"; rm -f "$scale/update.checkcache"' bash -c 'run_windows_updater "$scale" scale.xml'
  windows_scale_first=$best windows_scale_first_peak=$peak
  windows_cached "$scale" scale.xml
  repeat=$windows_scale_repeat best "updater.exe under wine, with the check cache" 'windows_settle "$scale"' \
    bash -c 'run_windows_updater "$scale" scale.xml'
  windows_settle "$scale"
  scale_count=$(grep -c '<file ' "$release/scale.xml")
  side_by_side "$scale_count entries, no check cache, seconds (wine: best of $windows_scale_repeat)" "$scale_first" "$windows_scale_first" s
  side_by_side "$scale_count entries, no check cache, peak MiB" \
    "$(awk -v k="$scale_first_peak" 'BEGIN{print k / 1024}')" "$(awk -v k="$windows_scale_first_peak" 'BEGIN{print k / 1024}')" MiB
  side_by_side "$scale_count entries, with the check cache, seconds (wine: best of $windows_scale_repeat)" "$scale_repeat" "$best" s
fi

echo "verdict:"
awk -v u="$first_updater" -v m="$first_md5sum" 'BEGIN{r=m/u; printf "  first check: %.2f x md5sum (target >= 1.8): %s\n", r, (r>=1.8 ? "met" : "MISSED")}'
awk -v u="$repeat_updater" -v m="$first_md5sum" 'BEGIN{r=m/u; printf "  repeat check: %.1f x md5sum (target >= 20): %s\n", r, (r>=20 ? "met" : "MISSED")}'
awk -v s="$start_best" 'BEGIN{printf "  start to client start: %.3f s (target < 0.2 s): %s\n", s, (s<0.2 ? "met" : "MISSED")}'
awk -v a="$scale_first_peak" -v b="$scale_repeat_peak" 'BEGIN{p=(a>b?a:b); printf "  100,000 entries: peak memory %.1f MiB (limit 64 MiB): %s\n", p/1024, (p<65536 ? "met" : "MISSED")}'
print_side_by_side "the check (check.sh), Linux and Windows (wine) side by side"
