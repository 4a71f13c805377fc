#!/usr/bin/env bash
# Measures the updater against standard tools on the same 1 GiB file, in one run:
#   check     the updater's whole run over a manifest that lists one current
#             1 GiB file, with --verify (it digests the file and finds nothing
#             to do)
#             vs  md5sum of the same file;
#   download  the updater's whole run fetching that file from nginx on
#             127.0.0.1 and installing it (digest while writing, one sync,
#             the rename, the directory's sync)
#             vs  curl -o of the same address, vs curl -o followed by md5sum
#             of what it fetched, and vs curl -o; md5sum; sync of that file
#             (the same work as the updater's: fetch, verify, make durable;
#             the target: the updater at >= 1.6 x its speed);
#   memory    the largest resident size (GNU time) of the updater during the
#             download run; the limit is 64 MiB.
# Each measurement is the best of BENCH_REPEAT runs (default 5), with the file
# in the page cache. The 1 GiB case is measured on tmpfs:
#   BENCH_DIR=/dev/shm/updater-bench bench/compare.sh
# Settings: BENCH_DIR (default /tmp/updater-bench),
# BENCH_SIZE_MIB (default 1024), UPDATER_BUILD_DIR (default build),
# BENCH_NO_BUILD=1 to use the updater in UPDATER_BUILD_DIR as it is (another
# build to compare with). UPDATER_WINDOWS_BUILD_DIR (a built Windows build
# directory) adds the Windows updater under wine to each updater row, in the
# same run, and a table of both side by side (see bench/nginx.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${UPDATER_BUILD_DIR:-$root/build}
work=${BENCH_DIR:-/tmp/updater-bench}
size_mib=${BENCH_SIZE_MIB:-1024}
repeat=${BENCH_REPEAT:-5}
updater=$build/updater

source "$root/bench/nginx.sh"
build_updater

release=$work/release
server=$work/nginx
mkdir -p "$release" "$server" "$work/check" "$work/download"
big=$release/big.bin
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne $((size_mib * 1048576)) ]; then
  echo "making a ${size_mib} MiB file of random bytes"
  head -c "$((size_mib * 1048576))" /dev/urandom >"$big"
fi
md5=$(md5sum "$big" | cut -d' ' -f1)
size=$(stat -c %s "$big")

port=$(free_port 18080)
base=http://127.0.0.1:$port
start_nginx "$server" <<HTTP
  access_log off;
  server { listen 127.0.0.1:$port; root $release; }
HTTP
start_windows "$server"

cat >"$release/update.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<manifest><filelist>
  <file name="big.bin" path="" size="$size" md5="$md5" must="YES"><url>$base/big.bin</url></file>
</filelist></manifest>
XML
for client in "$work/check" "$work/download"; do
  printf '#!/bin/sh\nexit 0\n' >"$client/client.sh"
  chmod +x "$client/client.sh"
done
ln -f "$big" "$work/check/big.bin"
launch="url=$base/update.xml&execute=client.sh"
windows_launch="url=$base/update.xml&execute=client.exe"
if [ -n "$windows_updater" ]; then
  windows_client_in "$work/check"
  windows_client_in "$work/download"
fi

# measure <label> <directory> <setup command or :> <command...>: best seconds
# and largest resident KiB over the runs, into $best and $peak.
measure() {
  local label=$1 directory=$2 setup=$3
  shift 3
  best="" peak=0
  for ((i = 0; i < repeat; i++)); do
    eval "$setup"
    (cd "$directory" && /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt") || {
      echo "$label failed:"; cat "$work/stderr.txt"; exit 1; }
    read -r seconds kib <"$work/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  printf '  %-34s %6.2f s  %8.0f MB/s  max RSS %6d KiB\n' "$label" "$best" \
    "$(awk "BEGIN{print $size / 1e6 / ($best > 0 ? $best : 0.001)}")" "$peak"
}

cat "$big" >/dev/null  # into the page cache
echo "file: $size bytes; best of $repeat runs; $(nproc) cores"
echo "check a current file:"
# --verify: the file is digested whatever the check cache of the run before says.
measure "updater --console --verify (current)" "$work/check" : "$updater" --console --verify "$launch"
check_updater=$best
if [ -n "$windows_updater" ]; then
  measure "updater.exe under wine, the same" "$work/check" 'windows_settle "$work/check"' \
    "$windows_updater" --console --verify "$windows_launch"
  windows_settle "$work/check"
  side_by_side "check a current file, seconds" "$check_updater" "$best" s
fi
measure "md5sum" "$work" : md5sum "$big"
check_md5sum=$best

echo "download and install:"
measure "updater --console (fetch+install)" "$work/download" 'rm -f "$work/download/big.bin" "$work/download/big.bin.dcw" "$work/download/big.bin.dcw.md5"' \
  "$updater" --console "$launch"
download_updater=$best
download_peak=$peak
cmp -s "$big" "$work/download/big.bin" || { echo "the downloaded file differs"; exit 1; }
if [ -n "$windows_updater" ]; then
  measure "updater.exe under wine, the same" "$work/download" \
    'windows_settle "$work/download"; rm -f "$work/download/big.bin" "$work/download/big.bin.dcw" "$work/download/big.bin.dcw.md5"' \
    "$windows_updater" --console "$windows_launch"
  windows_settle "$work/download"
  cmp -s "$big" "$work/download/big.bin" || { echo "the file the Windows program downloaded differs"; exit 1; }
  side_by_side "download and install, seconds" "$download_updater" "$best" s
  side_by_side "download and install, peak resident MiB" \
    "$(awk -v k="$download_peak" 'BEGIN{print k / 1024}')" "$(awk -v k="$peak" 'BEGIN{print k / 1024}')" MiB
fi
measure "curl -o" "$work" 'rm -f "$work/curl.out"' curl -sS -o "$work/curl.out" "$base/big.bin"
download_curl=$best
measure "curl -o, then md5sum" "$work" 'rm -f "$work/curl.out"' \
  sh -c 'curl -sS -o "$1" "$2" && md5sum "$1"' sh "$work/curl.out" "$base/big.bin"
download_curl_md5sum=$best
measure "curl -o; md5sum; sync" "$work" 'rm -f "$work/curl.out"' \
  sh -c 'curl -sS -o "$1" "$2" && md5sum "$1" && sync "$1"' sh "$work/curl.out" "$base/big.bin"
download_curl_md5sum_sync=$best
rm -f "$work/curl.out"

echo "verdict:"
awk -v u="$check_updater" -v m="$check_md5sum" 'BEGIN{r=m/u; printf "  check: updater at %.2f x md5sum speed (target >= 1.00): %s\n", r, (r>=1 ? "met" : "MISSED")}'
awk -v u="$download_updater" -v c="$download_curl" 'BEGIN{r=c/u; printf "  download+install: updater at %.2f x curl speed (target >= 0.80): %s\n", r, (r>=0.8 ? "met" : "MISSED")}'
awk -v u="$download_updater" -v c="$download_curl_md5sum" 'BEGIN{r=c/u; printf "  download+install: updater at %.2f x the speed of curl -o then md5sum\n", r}'
awk -v u="$download_updater" -v c="$download_curl_md5sum_sync" 'BEGIN{r=c/u; printf "  download+install: updater at %.2f x the speed of curl -o; md5sum; sync (the same work; target >= 1.60): %s\n", r, (r>=1.6 ? "met" : "MISSED")}'
awk -v p="$download_peak" 'BEGIN{printf "  peak memory while downloading: %.1f MiB (limit 64 MiB): %s\n", p/1024, (p<65536 ? "met" : "MISSED")}'
print_side_by_side "one file of $size bytes (compare.sh), Linux and Windows (wine) side by side"
