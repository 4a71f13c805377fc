#!/usr/bin/env bash
# Measures the delta update against the whole-file download of the same new
# file, in one run, with nginx on 127.0.0.1:
#   the old file: BENCH_SIZE_MIB (default 1024) MiB of random bytes; the new
#   file: the old one with 1% changed in 10 scattered regions of 0.1% each
#   (every other one an insert, the others bytes replaced in place);
#   whole     the updater's run fetching the new file whole (no blocks element);
#   delta     the updater's run over a manifest with the block index
#             (updater-manifest --blocks), the old copy in place;
# both on loopback (best of BENCH_REPEAT, default 3) and with nginx limited to
# 10 MB/s per connection (limit_rate 10m; one run each: the whole file takes
# over a minute per GiB). Bytes fetched are nginx's body bytes for the run,
# the index included; memory is GNU time's largest resident size; CPU is the
# updater's user + system seconds (what a busy machine stretches the most).
# Before each timed run the old copy is put in place and, as on a player's
# machine where an earlier run installed or checked it, the updater runs once
# over a manifest that lists the old file (untimed, nothing fetched): that
# records its MD5 in the check cache, which trusts a record only when the file
# was looked at a second or more after its last change, so the copy rests
# 1.1 s first. The timed run then checks the old copy from the cache, for the
# whole file and the delta alike. BENCH_COLD=1 leaves the cache out: every
# timed run digests the old copy first, as a first run ever would.
# BENCH_PINNED=0,1 adds the loopback rows again with the updater and nginx
# pinned to those CPUs (taskset), beside the rows on every core: two cores
# are the design case of a player's small machine.
# BENCH_MODE=cold is the cold delta case: a 256 MiB file, no check cache,
# loopback only, on every core and on CPUs 0-1 (BENCH_SIZE_MIB=256
# BENCH_COLD=1 BENCH_LIMITED=0 BENCH_PINNED=0,1 unless set otherwise); the
# targets: the delta within 1.5 x the whole-file run, fetching at most 2 % of
# the bytes. md5sum's time over the old copy is shown as the floor of one read.
# Settings: BENCH_DIR (default /tmp/updater-delta-bench), BENCH_SIZE_MIB,
# BENCH_REPEAT, BENCH_LIMITED=0 (no runs at 10 MB/s), BENCH_COLD,
# BENCH_PINNED, BENCH_MODE, UPDATER_BUILD_DIR, BENCH_NO_BUILD=1 to use the
# build as it is.
# UPDATER_WINDOWS_BUILD_DIR (a built Windows build directory) adds the Windows
# updater under wine after each row of the Linux one, in the same run (its
# own untimed run before each timed one, as its check cache is its own), and a
# table of both side by side.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${UPDATER_BUILD_DIR:-$root/build}
work=${BENCH_DIR:-/tmp/updater-delta-bench}
if [ "${BENCH_MODE:-}" = cold ]; then
  size_mib=${BENCH_SIZE_MIB:-256}
  limited=${BENCH_LIMITED:-0}
  cold=${BENCH_COLD:-1}
  pinned=${BENCH_PINNED-0,1}
else
  size_mib=${BENCH_SIZE_MIB:-1024}
  limited=${BENCH_LIMITED:-1}
  cold=${BENCH_COLD:-0}
  pinned=${BENCH_PINNED:-}
fi
repeat=${BENCH_REPEAT:-3}
pin=()  # the taskset prefix of the pinned rows
updater=$build/updater

source "$root/bench/nginx.sh"
build_updater

release=$work/release
server=$work/nginx
client=$work/client
mkdir -p "$release" "$server" "$client"
old=$work/old.bin
new=$release/game.pak
if [ ! -f "$old" ] || [ "$(stat -c %s "$old")" -ne $((size_mib * 1048576)) ]; then
  echo "making a ${size_mib} MiB file of random bytes"
  head -c "$((size_mib * 1048576))" /dev/urandom >"$old"
  rm -f "$new"
fi
if [ ! -f "$new" ]; then
  python3 - "$old" "$new" <<'PY'
import os, sys
old, new = sys.argv[1], sys.argv[2]
size = os.path.getsize(old)
region = size // 1000
with open(old, "rb") as source, open(new, "wb") as target:
    position = 0
    for i in range(10):
        at = size * (2 * i + 1) // 20
        while position < at:
            piece = source.read(min(8 << 20, at - position))
            target.write(piece)
            position += len(piece)
        target.write(os.urandom(region))
        if i % 2 == 1:  # replaced in place: skip as many old bytes
            source.seek(region, 1)
            position += region
    while True:
        piece = source.read(8 << 20)
        if not piece:
            break
        target.write(piece)
PY
fi
size=$(stat -c %s "$new")
rm -f "$release"/*.xml  # the manifests of an earlier run are not part of the release
( cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time.txt" "$build/tools/updater-manifest" --blocks \
    --output "$work/blocks.xml" "$release" "http://127.0.0.1:PORT" >/dev/null )
read -r index_seconds index_kib <"$work/time.txt"
index_bytes=$(stat -c %s "$new.blocks")

port=$(free_port 18180)
base=http://127.0.0.1:$port
start_nginx "$server" <<HTTP
  log_format bytes '\$body_bytes_sent';
  access_log $server/access.log bytes;
  server {
    listen 127.0.0.1:$port;
    root $release;
    location /limited/ { alias $release/; limit_rate 10m; }
  }
HTTP
start_windows "$server"

md5=$(md5sum "$new" | cut -d' ' -f1)
for prefix in "" "/limited"; do
  name=${prefix:+limited-}
  sed "s#http://127.0.0.1:PORT#$base$prefix#g" "$work/blocks.xml" >"$release/${name}delta.xml"
  grep -v '<blocks' "$release/${name}delta.xml" >"$release/${name}whole.xml"
done
# What an earlier run left the player: the old file, current then (its address
# is never fetched: the copy in place matches).
old_md5=$(md5sum "$old" | cut -d' ' -f1)
cat >"$release/old.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<manifest>
  <filelist>
    <file name="game.pak" path="" size="$((size_mib * 1048576))" md5="$old_md5" mode="644" must="YES">
      <url>$base/old.bin</url>
    </file>
  </filelist>
</manifest>
XML
printf '#!/bin/sh\nexit 0\n' >"$client/client.sh"
chmod +x "$client/client.sh"
[ -z "$windows_updater" ] || windows_client_in "$client"

# run <label> <manifest> <times> [program client]: best seconds, largest
# resident KiB and the bytes nginx sent in the best run into $best, $peak,
# $sent; the program is the Linux updater and its client client.sh unless
# given (the Windows one: $windows_updater client.exe).
run() {
  local label=$1 manifest=$2 times=$3 updater=${4:-$updater} execute=${5:-client.sh}
  best="" peak=0 sent=0
  for ((i = 0; i < times; i++)); do
    [ "$execute" = client.sh ] || windows_settle "$client"
    cp "$old" "$client/game.pak"
    rm -f "$client/game.pak.dcw" "$client/game.pak.dcw.delta" "$client/update.log" "$client/update.checkcache"
    sync
    if [ "$cold" != 1 ]; then
      sleep 1.1
      (cd "$client" && "${pin[@]}" "$updater" --console "url=$base/old.xml&execute=$execute" >/dev/null 2>"$work/stderr.txt") || {
        echo "$label: the run over the old manifest failed:"; cat "$work/stderr.txt"; exit 1; }
      [ ! -s "$client/update.log" ] || { echo "$label: the run over the old manifest logged:"; cat "$client/update.log"; exit 1; }
      [ -s "$client/update.checkcache" ] || { echo "$label: the run over the old manifest left no check cache"; exit 1; }
      [ "$execute" = client.sh ] || windows_settle "$client"
    fi
    : >"$server/access.log"
    kill -USR1 "$(cat "$server/nginx.pid")"  # reopen the log
    sleep 0.2
    (cd "$client" && /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "${pin[@]}" "$updater" --console \
        "url=$base/$manifest&execute=$execute" >/dev/null 2>"$work/stderr.txt") || {
      echo "$label failed:"; cat "$work/stderr.txt"; exit 1; }
    cmp -s "$new" "$client/game.pak" || { echo "$label: the installed file differs"; exit 1; }
    [ ! -s "$client/update.log" ] || { echo "$label logged:"; cat "$client/update.log"; }
    read -r seconds kib user system <"$work/time.txt"
    local bytes
    bytes=$(awk '{s += $1} END {print s + 0}' "$server/access.log")
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then
      best=$seconds sent=$bytes cpu=$(awk "BEGIN{print $user + $system}")
    fi
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  printf '  %-30s %7.2f s (CPU %6.2f s)  fetched %12d bytes (%6.2f%%)  max RSS %6d KiB\n' "$label" "$best" \
    "$cpu" "$sent" "$(awk "BEGIN{print 100 * $sent / $size}")" "$peak"
  [ "$execute" = client.sh ] || windows_settle "$client"
}

# windows_run <label> <manifest> <times> <Linux best seconds>: the same row for
# the Windows program, and its side-by-side row.
windows_run() {
  [ -n "$windows_updater" ] || return 0
  run "$1 (updater.exe, wine)" "$2" "$3" "$windows_updater" client.exe
  side_by_side "$1, seconds" "$4" "$best" s
}

# pin_to <cpus>: the rows that follow run the updater and nginx on those
# CPUs only (empty: every CPU again).
pin_to() {
  local cpus=${1:-0-$(($(nproc) - 1))}
  taskset -pc "$cpus" "$(cat "$server/nginx.pid")" >/dev/null
  if [ -n "$1" ]; then pin=(taskset -c "$cpus"); else pin=(); fi
}

cat "$old" "$new" >/dev/null  # into the page cache
md5sum_seconds=$( { /usr/bin/time -f '%e' md5sum "$old" >/dev/null; } 2>&1 )
echo "new file: $size bytes; index: $index_bytes bytes, written in $index_seconds s (max RSS $index_kib KiB); $(nproc) cores"
echo "md5sum of the old copy (one read and digest of it): $md5sum_seconds s; load: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$cold" = 1 ]; then
  echo "check cache: cold (BENCH_COLD=1): each timed run digests the old copy"
else
  echo "check cache: warm: the old copy's MD5 recorded by an untimed run before each timed one (BENCH_COLD=1: cold)"
fi
echo "loopback (best of $repeat):"
run "whole file" whole.xml "$repeat"
whole=$best
windows_run "whole file" whole.xml "$repeat" "$whole"
run "delta" delta.xml "$repeat"
delta=$best
delta_sent=$sent
delta_peak=$peak
windows_run "delta" delta.xml "$repeat" "$delta"
if [ -n "$pinned" ]; then
  echo "loopback, the updater and nginx on CPUs $pinned only (best of $repeat):"
  pin_to "$pinned"
  run "whole file, CPUs $pinned" whole.xml "$repeat"
  pinned_whole=$best
  run "delta, CPUs $pinned" delta.xml "$repeat"
  pinned_delta=$best
  pinned_sent=$sent
  pin_to ""
fi
if [ "$limited" = 1 ]; then
  echo "nginx limited to 10 MiB/s (one run each):"
  run "whole file, limited" limited-whole.xml 1
  limited_whole=$best
  windows_run "whole file, limited" limited-whole.xml 1 "$limited_whole"
  run "delta, limited" limited-delta.xml 1
  limited_delta=$best
  windows_run "delta, limited" limited-delta.xml 1 "$limited_delta"
fi

echo "verdict:"
awk -v s="$delta_sent" -v n="$size" 'BEGIN{r=100*s/n; printf "  bytes fetched, index included: %.2f%% of the file (target <= 2%%): %s\n", r, (r<=2 ? "met" : "MISSED")}'
awk -v d="$delta" -v w="$whole" 'BEGIN{r=d/w; printf "  loopback: delta takes %.2f x the whole-file time (target <= 1.5): %s\n", r, (r<=1.5 ? "met" : "MISSED")}'
if [ -n "$pinned" ]; then
  awk -v s="$pinned_sent" -v n="$size" -v c="$pinned" 'BEGIN{r=100*s/n; printf "  CPUs %s: bytes fetched %.2f%% of the file (target <= 2%%): %s\n", c, r, (r<=2 ? "met" : "MISSED")}'
  awk -v d="$pinned_delta" -v w="$pinned_whole" -v c="$pinned" 'BEGIN{r=d/w; printf "  CPUs %s: delta takes %.2f x the whole-file time (target <= 1.5): %s\n", c, r, (r<=1.5 ? "met" : "MISSED")}'
fi
if [ "$limited" = 1 ]; then
  awk -v d="$limited_delta" -v w="$limited_whole" 'BEGIN{r=w/d; printf "  10 MiB/s: delta %.1f x faster than the whole file (target >= 10): %s\n", r, (r>=10 ? "met" : "MISSED")}'
fi
echo "  delta peak memory: $((delta_peak / 1024)) MiB"
print_side_by_side "delta of a $size-byte file (delta.sh), Linux and Windows (wine) side by side"
