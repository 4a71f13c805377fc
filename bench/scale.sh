#!/usr/bin/env bash
# Peak memory and time of a console run over a manifest of many entries whose
# downloads all fail (their address refuses the connection), in a client
# directory that holds none of them. Measured with GNU time.
#
#   bench/scale.sh [ENTRIES...]        # default: 20000 100000
#   UPDATER_BUILD_DIR=build-old bench/scale.sh 20000   # another build to compare
#   BENCH_WRAPPER="heaptrack -o /tmp/scale" bench/scale.sh 20000   # where the memory goes
#   UPDATER_WINDOWS_BUILD_DIR=build-windows bench/scale.sh   # the Windows program under wine too,
#                                                              # each count after the Linux one
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${UPDATER_BUILD_DIR:-$root/build}
work=${BENCH_DIR:-/tmp/updater-scale}
updater=$build/updater
[ -x "$updater" ] || { echo "scale: $updater is not built" >&2; exit 1; }
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(20000 100000)

server=$work/nginx
release=$work/release
mkdir -p "$server" "$release"
source "$root/bench/nginx.sh"
port=$(free_port 18180)
start_nginx "$server" <<HTTP
  access_log off;
  server { listen 127.0.0.1:$port; root $release; }
HTTP
start_windows "$server"

# An address where nothing listens: every download fails at once.
refused=1
for count in "${counts[@]}"; do
  awk -v n="$count" -v port="$refused" 'BEGIN {
    print "<?xml version=\"1.0\"?><manifest><filelist>";
    for (i = 0; i < n; i++)
      printf "<file name=\"f%06d.bin\" path=\"d%03d\" size=\"1000\" md5=\"0123456789abcdef0123456789abcdef\" must=\"YES\"><url>http://127.0.0.1:%d/f%06d.bin</url></file>\n", i, i % 500, port, i;
    print "</filelist></manifest>" }' >"$release/update.xml"
  client=$work/client-$count
  rm -rf "$client"
  mkdir -p "$client"
  (cd "$client" && /usr/bin/time -f "%M %e" -o "$work/time-$count" ${BENCH_WRAPPER:-} "$updater" --console \
      "url=http://127.0.0.1:$port/update.xml&execute=none" >/dev/null 2>&1 || true)
  read -r peak seconds < <(tail -1 "$work/time-$count")
  echo "$count entries, every download failing: peak RSS $((peak / 1024)) MiB ($peak KiB), $seconds s"
  if [ -n "$windows_updater" ]; then
    rm -rf "$client"
    mkdir -p "$client"
    (cd "$client" && /usr/bin/time -f "%M %e" -o "$work/time-windows-$count" "$windows_updater" --console \
        "url=http://127.0.0.1:$port/update.xml&execute=none" >/dev/null 2>&1 || true)
    read -r windows_peak windows_seconds < <(tail -1 "$work/time-windows-$count")
    echo "$count entries, updater.exe under wine: peak RSS $((windows_peak / 1024)) MiB ($windows_peak KiB), $windows_seconds s"
    side_by_side "$count entries, every download failing, seconds" "$seconds" "$windows_seconds" s
    side_by_side "$count entries, every download failing, peak MiB" \
      "$(awk -v k="$peak" 'BEGIN{print k / 1024}')" "$(awk -v k="$windows_peak" 'BEGIN{print k / 1024}')" MiB
  fi
done
print_side_by_side "scale (scale.sh), Linux and Windows (wine) side by side"
