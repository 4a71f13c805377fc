#!/usr/bin/env bash
# Measures the updater against aria2c on many small files, in one run:
#   https   the updater's whole run fetching BENCH_FILES files of BENCH_FILE_KIB
#           KiB each from nginx on 127.0.0.1 over TLS (a private CA made here
#           with openssl, trusted through SSL_CERT_FILE) and installing them
#           vs  aria2c -j6 fetching the same addresses with checksum=md5=
#           per file (the same fetch and verify work);
#   http    the same over plain HTTP;
#   memory  the largest resident size (GNU time) of the updater in each run.
# Each measurement is the best of BENCH_REPEAT runs (default 3). Settings:
# BENCH_DIR (default /tmp/updater-bench-small), BENCH_FILES (default 2000),
# BENCH_FILE_KIB (default 16), UPDATER_BUILD_DIR (default build),
# BENCH_NO_BUILD=1 to use the build as it is. UPDATER_WINDOWS_BUILD_DIR (a
# built Windows build directory) adds the Windows updater under wine in the
# same run, over https://localhost (curl with Schannel matches no address
# against a certificate) and http://127.0.0.1, and a table of both side by side.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${UPDATER_BUILD_DIR:-$root/build}
work=${BENCH_DIR:-/tmp/updater-bench-small}
count=${BENCH_FILES:-2000}
kib=${BENCH_FILE_KIB:-16}
repeat=${BENCH_REPEAT:-3}
updater=$build/updater

source "$root/bench/nginx.sh"
build_updater

release=$work/release
server=$work/nginx
tls=$work/tls
rm -rf "$work/client" "$work/aria2"
mkdir -p "$release/files" "$server" "$tls" "$work/client" "$work/aria2"

if [ "$(find "$release/files" -type f | wc -l)" -ne "$count" ] ||
   [ "$(stat -c %s "$release/files/f1.bin" 2>/dev/null || echo 0)" -ne $((kib * 1024)) ]; then
  echo "making $count files of $kib KiB"
  rm -rf "$release/files" && mkdir -p "$release/files"
  for ((i = 1; i <= count; i++)); do head -c $((kib * 1024)) /dev/urandom >"$release/files/f$i.bin"; done
fi

# A throwaway CA and a certificate for 127.0.0.1 and localhost signed by it.
if ! openssl x509 -in "$tls/server.pem" -noout -ext subjectAltName 2>/dev/null | grep -q 'DNS:localhost'; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=updater bench CA" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$tls/ext.cnf"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 30 \
    -extfile "$tls/ext.cnf" -out "$tls/server.pem" 2>/dev/null
fi

http_port=$(free_port 18180)
https_port=$(free_port $((http_port + 1)))
: >"$server/access.log"
start_nginx "$server" <<HTTP
  log_format reuse '\$connection \$connection_requests \$request';
  access_log $server/access.log reuse;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$http_port; root $release; }
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $release;
  }
HTTP
start_windows "$server"

# manifest <base address> > update.xml ; aria2_input <base address> > input
manifest() {
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<manifest><filelist>'
  for ((i = 1; i <= count; i++)); do
    printf '<file name="f%d.bin" path="files" size="%d" md5="%s" must="YES"><url>%s/files/f%d.bin</url></file>\n' \
      "$i" $((kib * 1024)) "${md5s[$i]}" "$1" "$i"
  done
  echo '</filelist></manifest>'
}
aria2_input() {
  for ((i = 1; i <= count; i++)); do
    printf '%s/files/f%d.bin\n  out=f%d.bin\n  checksum=md5=%s\n' "$1" "$i" "$i" "${md5s[$i]}"
  done
}
declare -a md5s
while read -r sum file; do
  n=${file#f}; md5s[${n%.bin}]=$sum
done < <(cd "$release/files" && md5sum -- *.bin)

printf '#!/bin/sh\nexit 0\n' >"$work/client/client.sh"
chmod +x "$work/client/client.sh"
[ -z "$windows_updater" ] || windows_client_in "$work/client"
cat "$release"/files/* >/dev/null  # into the page cache

# measure <label> <setup command> <command...>: best seconds and largest
# resident KiB over the runs, into $best and $peak.
measure() {
  local label=$1 setup=$2
  shift 2
  best="" peak=0
  for ((i = 0; i < repeat; i++)); do
    eval "$setup"
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
      echo "$label failed:"; tail -20 "$work/stderr.txt"; exit 1; }
    read -r seconds rss <"$work/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  printf '  %-36s %6.2f s  max RSS %6d KiB\n' "$label" "$best" "$peak"
}

echo "$count files of $kib KiB; best of $repeat runs; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A updater_time aria2_time updater_peak windows_time windows_peak
for scheme in https http; do
  port=$http_port; [ "$scheme" = https ] && port=$https_port
  base=$scheme://127.0.0.1:$port
  manifest "$base" >"$release/update-$scheme.xml"
  aria2_input "$base" >"$work/aria2-$scheme.txt"
  echo "$scheme:"
  : >"$server/access.log"
  measure "updater --console" 'rm -rf "$work/client/files"' \
    env SSL_CERT_FILE="$tls/ca.pem" sh -c 'cd "$1" && exec "$2" --console "url=$3&execute=client.sh"' sh \
    "$work/client" "$updater" "$base/update-$scheme.xml"
  updater_time[$scheme]=$best updater_peak[$scheme]=$peak
  for ((i = 1; i <= count; i += count / 4 > 0 ? count / 4 : 1)); do
    cmp -s "$release/files/f$i.bin" "$work/client/files/f$i.bin" || { echo "f$i.bin differs"; exit 1; }
  done
  connections=$(awk '{print $1}' "$server/access.log" | sort -u | wc -l)
  requests=$(wc -l <"$server/access.log")
  echo "    (server's view: $requests requests over $connections connections in $repeat runs)"
  measure "aria2c -j6 checksum=md5" 'rm -rf "$work/aria2"; mkdir -p "$work/aria2"' \
    aria2c -q -j6 --ca-certificate="$tls/ca.pem" --allow-overwrite=true --auto-file-renaming=false \
    --file-allocation=none --console-log-level=error --summary-interval=0 -d "$work/aria2" -i "$work/aria2-$scheme.txt"
  aria2_time[$scheme]=$best
  if [ -n "$windows_updater" ]; then
    windows_base=$base
    [ "$scheme" = https ] && windows_base=https://localhost:$port
    manifest "$windows_base" >"$release/update-windows-$scheme.xml"
    : >"$server/access.log"
    measure "updater.exe under wine, the same" 'windows_settle "$work/client"; rm -rf "$work/client/files"' \
      env SSL_CERT_FILE="$tls/ca.pem" sh -c 'cd "$1" && exec "$2" --console "url=$3&execute=client.exe"' sh \
      "$work/client" "$windows_updater" "$windows_base/update-windows-$scheme.xml"
    windows_settle "$work/client"
    windows_time[$scheme]=$best windows_peak[$scheme]=$peak
    for ((i = 1; i <= count; i += count / 4 > 0 ? count / 4 : 1)); do
      cmp -s "$release/files/f$i.bin" "$work/client/files/f$i.bin" || { echo "f$i.bin differs (Windows)"; exit 1; }
    done
    connections=$(awk '{print $1}' "$server/access.log" | sort -u | wc -l)
    requests=$(wc -l <"$server/access.log")
    echo "    (server's view: $requests requests over $connections connections in $repeat runs)"
    side_by_side "$scheme, seconds" "${updater_time[$scheme]}" "$best" s
    side_by_side "$scheme, peak resident MiB" \
      "$(awk -v k="${updater_peak[$scheme]}" 'BEGIN{print k / 1024}')" "$(awk -v k="$peak" 'BEGIN{print k / 1024}')" MiB
  fi
done

echo "verdict:"
awk -v u="${updater_time[https]}" -v a="${aria2_time[https]}" \
  'BEGIN{r=a/u; printf "  https: updater at %.2f x aria2c speed (target >= 1.00): %s\n", r, (r>=1 ? "met" : "MISSED")}'
awk -v u="${updater_time[http]}" -v a="${aria2_time[http]}" \
  'BEGIN{r=a/u; printf "  http:  updater at %.2f x aria2c speed (target >= 2.00): %s\n", r, (r>=2 ? "met" : "MISSED")}'
echo "  peak memory: https ${updater_peak[https]} KiB, http ${updater_peak[http]} KiB"
print_side_by_side "$count files of $kib KiB (small-files.sh), Linux and Windows (wine) side by side"
