#!/usr/bin/env bash
# Measures a patch day against its transfer floor, in one run:
#   the release before: 1,031 files, 1 GiB in all: four archives of
#   BENCH_ARCHIVE_MIB (default 240) MiB of random bytes and 1,027 small files;
#   the new release: 1,035 files: the four archives edited inside (four
#   regions of 128 KiB replaced and 64 KiB inserted in each; packed with
#   updater-manifest --pack, block indexes with --blocks), 16 small files
#   replaced, 4 added; signed with minisign (a throwaway key without a
#   password, shipped as update.pub beside a copy of the updater);
#   served by nginx over HTTPS (a throwaway CA made here with openssl,
#   trusted through SSL_CERT_FILE) in a network namespace of its own, behind
#   a veth pair whose server side is shaped with
#     tc qdisc add dev <veth> root tbf rate 100mbit burst 125000 latency 100ms
#   (12.5 MB/s; private addresses 10.211.77.1-2/30 unless
#   BENCH_SUBNET=a.b.c names another /30's first three parts). The
#   namespace, the pair and nginx are made by this script and removed when
#   it ends, also on a failure or an interrupt.
# Before each timed run the client is put back to the release before and, as
# on a player's machine where the last run installed it, the updater runs once
# over that release's manifest (untimed, nothing fetched), which leaves the
# check cache warm. The timed run installs the new release. Printed, on all
# cores and with the updater and nginx pinned to CPUs 0 and 1 (taskset -c
# 0,1): the update's time (best of BENCH_REPEAT, default 3), the bytes nginx
# sent (headers and bodies: what crossed the link), the transfer floor (those
# bytes / 12.5 MB/s) and the ratio; then one more run on two cores with the
# console's lines time-stamped as they come: where the time goes, per step.
# Targets: <= 3 x the floor on two cores, <= 2 x on many.
# Needs root (ip netns, tc), nginx, openssl, minisign, python3, taskset.
# Settings: BENCH_DIR (default /tmp/updater-bench-patch), BENCH_ARCHIVE_MIB,
# BENCH_REPEAT, BENCH_SUBNET, UPDATER_BUILD_DIR (default build),
# BENCH_NO_BUILD=1 to use the build as it is.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${UPDATER_BUILD_DIR:-$root/build}
work=${BENCH_DIR:-/tmp/updater-bench-patch}
archive_mib=${BENCH_ARCHIVE_MIB:-240}
repeat=${BENCH_REPEAT:-3}
subnet=${BENCH_SUBNET:-10.211.77}
link_bytes_per_second=12500000

source "$root/bench/nginx.sh"
build_updater

[ "$(id -u)" -eq 0 ] || { echo "patch-day.sh needs root (ip netns, tc)"; exit 1; }
for tool in /usr/sbin/nginx openssl minisign python3 taskset ip tc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)"; exit 1; }
done

old=$work/releases/old
new=$work/releases/new
client=$work/client
pristine=$work/pristine
server=$work/nginx
tls=$work/tls
program=$work/program
mkdir -p "$work/releases" "$server" "$tls" "$program"

# The network: a namespace for nginx, a veth pair, the shaping on the server's
# side. Everything made here is removed on exit, however the script ends.
namespace=updater-bench-$$
host_end=ubh$$
server_end=ubs$$
host_address=$subnet.1
server_address=$subnet.2
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -f "$server/nginx.pid" ] && kill "$(cat "$server/nginx.pid")" 2>/dev/null || true
  ip netns del "$namespace" 2>/dev/null || true
  ip link del "$host_end" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if ip -4 addr show | grep -q "inet $subnet\."; then
  echo "$subnet.0/30 is in use here already: choose another with BENCH_SUBNET"; exit 1
fi
ip netns add "$namespace"
ip link add "$host_end" type veth peer name "$server_end"
ip link set "$server_end" netns "$namespace"
ip addr add "$host_address/30" dev "$host_end"
ip link set "$host_end" up
ip netns exec "$namespace" ip addr add "$server_address/30" dev "$server_end"
ip netns exec "$namespace" ip link set "$server_end" up
ip netns exec "$namespace" ip link set lo up
ip netns exec "$namespace" tc qdisc add dev "$server_end" root tbf rate 100mbit burst 125000 latency 100ms

# The two releases, made once (kept in BENCH_DIR for the next run).
# The block indexes carry their format version: releases made by an earlier
# updater-manifest are made again.
stamp="archives=$archive_mib edits=4x128KiB+64KiB indexes=2"
if [ "$(cat "$work/releases/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "making the two releases (once)"
  # The client copy is made from these releases: made again after them.
  rm -rf "$old" "$new" "$work/releases/stamp" "$work/pristine.stamp"
  python3 - "$old" "$new" "$archive_mib" <<'PY'
import os, random, sys
old, new, archive_mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(7)
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
archive_bytes = archive_mib << 20
small_total = (1 << 30) - 4 * archive_bytes
sizes = [small_total // 1027] * 1027
sizes[0] += small_total - sum(sizes)
for i in range(1, 5):
    name = f"data/archive{i}.pak"
    body = bytearray(os.urandom(archive_bytes))
    write(f"{old}/{name}", body)
    for k in range(4):  # four regions replaced in place
        at = rng.randrange(0, archive_bytes - (128 << 10))
        body[at:at + (128 << 10)] = os.urandom(128 << 10)
    at = rng.randrange(0, archive_bytes)
    body[at:at] = os.urandom(64 << 10)  # and one insert
    write(f"{new}/{name}", body)
for i, size in enumerate(sizes, 1):
    name = f"files/{i // 100}/s{i}.bin"
    body = os.urandom(size)
    write(f"{old}/{name}", body)
    if i <= 16:
        body = os.urandom(size)  # replaced
    write(f"{new}/{name}", body)
for i in range(1, 5):
    write(f"{new}/files/added/n{i}.bin", os.urandom(64 << 10))
PY
  # A throwaway key pair without a password, and both manifests signed.
  rm -f "$work/key.pub" "$work/key.sec"
  minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
  echo "packing the archives and writing the block indexes (once)"
  "$build/tools/updater-manifest" --release 1 "$old" "https://$server_address/old" >/dev/null
  packs=()
  for i in 1 2 3 4; do packs+=(--pack "data/archive$i.pak"); done
  "$build/tools/updater-manifest" --release 2 --blocks "${packs[@]}" "$new" "https://$server_address/new" >/dev/null
  for release in "$old" "$new"; do minisign -S -s "$work/key.sec" -m "$release/update.xml" >/dev/null; done
  echo "$stamp" >"$work/releases/stamp"
fi
cp "$work/key.pub" "$program/update.pub"
cp "$build/updater" "$program/updater"
updater=$program/updater

# A certificate for the server's address, signed by a throwaway CA.
if ! openssl x509 -in "$tls/server.pem" -noout -ext subjectAltName 2>/dev/null | grep -q "IP Address:$server_address"; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=updater bench CA" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$server_address" -keyout "$tls/server.key" \
    -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:%s\n' "$server_address" >"$tls/ext.cnf"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 30 \
    -extfile "$tls/ext.cnf" -out "$tls/server.pem" 2>/dev/null
fi

cat >"$server/nginx.conf" <<NGINX
daemon on;
master_process off;
pid $server/nginx.pid;
error_log $server/error.log warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  log_format sent '\$bytes_sent';
  access_log $server/access.log sent;
  server {
    listen $server_address:443 ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $work/releases;
  }
}
NGINX
: >"$server/access.log"
ip netns exec "$namespace" /usr/sbin/nginx -p "$server/" -e "$server/error.log" -c "$server/nginx.conf"

# The client as the release before left it, and a copy to put it back from.
if [ "$(cat "$work/pristine.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$pristine" "$work/pristine.stamp"
  mkdir -p "$pristine"
  (cd "$old" && tar --exclude=update.xml --exclude=update.xml.minisig -cf - .) | (cd "$pristine" && tar -xf -)
  echo "$stamp" >"$work/pristine.stamp"
fi
rm -rf "$client"
cp -a "$pristine" "$client"
printf '#!/bin/sh\nexit 0\n' >"$client/client.sh"
chmod +x "$client/client.sh"
changed=(data/archive1.pak data/archive2.pak data/archive3.pak data/archive4.pak)
for ((i = 1; i <= 16; i++)); do changed+=("files/$((i / 100))/s$i.bin"); done

launch() { echo "url=https://$server_address/$1/update.xml&execute=client.sh"; }
run_updater() {  # <pin: "" or a CPU list> <command...>: in the client directory
  local pin=$1
  shift
  # No proxy of the environment between the updater and the namespace.
  local direct=(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY
    SSL_CERT_FILE="$tls/ca.pem")
  if [ -n "$pin" ]; then
    (cd "$client" && "${direct[@]}" taskset -c "$pin" "$@")
  else
    (cd "$client" && "${direct[@]}" "$@")
  fi
}

# Puts the client back to the release before, with a warm check cache.
reset_client() {
  local pin=$1 name
  for name in "${changed[@]}"; do cp "$pristine/$name" "$client/$name"; done
  rm -rf "$client/files/added"
  find "$client" -name '*.dcw*' -delete
  rm -f "$client/update.release" "$client/update.log"
  sleep 1.1  # the check cache trusts a file looked at a second after its change
  empty_access_log
  run_updater "$pin" "$updater" --console "$(launch old)" >/dev/null 2>"$work/stderr.txt" || {
    echo "the run over the release before failed:"; cat "$work/stderr.txt"; exit 1; }
  [ ! -s "$client/update.log" ] || { echo "the run over the release before logged:"; cat "$client/update.log"; exit 1; }
  # The manifest and its signature, nothing else: the client is the release before.
  [ "$(wc -l <"$server/access.log")" -le 2 ] || { echo "the run over the release before fetched files"; exit 1; }
  empty_access_log
}
empty_access_log() {
  : >"$server/access.log"
  kill -USR1 "$(cat "$server/nginx.pid")"  # reopen the log
  sleep 0.2
}

check_installed() {
  local name
  for name in "${changed[@]}" files/added/n1.bin files/added/n4.bin files/9/s999.bin; do
    cmp -s "$new/$name" "$client/$name" || { echo "$name differs after the update"; exit 1; }
  done
  [ ! -s "$client/update.log" ] || { echo "the update logged:"; cat "$client/update.log"; }
}

# measure <label> <pin>: best seconds, the bytes sent in that run, into $best
# and $sent.
measure() {
  local label=$1 pin=$2 seconds kib user system bytes
  best="" sent=0
  for ((i = 0; i < repeat; i++)); do
    reset_client "$pin"
    run_updater "$pin" /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$updater" --console "$(launch new)" \
      >/dev/null 2>"$work/stderr.txt" || { echo "$label failed:"; cat "$work/stderr.txt"; exit 1; }
    check_installed
    read -r seconds kib user system <"$work/time.txt"
    bytes=$(awk '{s += $1} END {print s + 0}' "$server/access.log")
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then
      best=$seconds sent=$bytes cpu=$(awk "BEGIN{print $user + $system}") rss=$kib
    fi
  done
  local floor
  floor=$(awk -v b="$sent" -v r="$link_bytes_per_second" 'BEGIN{print b / r}')
  printf '  %-22s %6.2f s (CPU %5.2f s, max RSS %6d KiB)  sent %9d bytes  floor %5.2f s  %5.2f x the floor\n' \
    "$label" "$best" "$cpu" "$rss" "$sent" "$floor" "$(awk -v t="$best" -v f="$floor" 'BEGIN{print t / f}')"
  ratio=$(awk -v t="$best" -v f="$floor" 'BEGIN{print t / f}')
}

pin_nginx() { taskset -apc "$1" "$(cat "$server/nginx.pid")" >/dev/null; }

cat "$old"/data/* "$new"/data/*.blocks >/dev/null  # into the page cache
all_cpus=0-$(($(nproc) - 1))
echo "patch day: $(find "$new" -type f ! -name '*.packed' ! -name '*.blocks' ! -name 'update.xml*' | wc -l) files;" \
  "best of $repeat runs; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
pin_nginx "$all_cpus"
measure "all cores" ""
many=$ratio
pin_nginx 0,1
measure "two cores (CPUs 0-1)" 0,1
two=$ratio

# One more run on two cores, each console line stamped with the seconds since
# the start: the steps as the console shows them.
reset_client 0,1
start=$(date +%s.%N)
run_updater 0,1 env LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 LANGUAGE=en "$updater" --console "$(launch new)" 2>&1 |
  python3 -u -c '
import sys, time
start = float(sys.argv[1])
for line in sys.stdin:
    print("%7.3f %s" % (time.time() - start, line.rstrip()))
' "$start" >"$work/timeline.txt"
end=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN{print e - s}')
check_installed
pin_nginx "$all_cpus"
echo "where the time goes on two cores (seconds since the start; $work/timeline.txt has every line):"
python3 - "$work/timeline.txt" "$end" <<'PY'
import re, sys
stamped = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    t, _, text = line.strip().partition(" ")
    stamped.append((float(t), text.strip()))
# A row: "<name>  <size> KB  <percent>% <state>[  <speed> KB/S]"; its states in order.
rows = {}
for t, text in stamped:
    m = re.match(r"(\S+)\s+\d+ KB\s+\d+% (.+?)(\s+\d+ KB/S)?$", text)
    if not m:
        continue
    states = rows.setdefault(m.group(1), [])
    if not states or states[-1][0] != m.group(2):
        states.append((m.group(2), t))
# The console says nothing before the manifest is verified and the files are
# checked: its first line marks the end of both.
print("  manifest, signature, check: until %.3f" % (stamped[0][0] if stamped else 0))
for name in sorted(n for n in rows if n.endswith(".pak")):
    print("  %s: %s" % (name, ", ".join("%s %.3f" % (state, t) for state, t in rows[name])))
others = [states for name, states in rows.items() if not name.endswith(".pak")]
if others:
    print("  %d small files: from %.3f to %.3f" % (len(others), min(s[0][1] for s in others),
                                                 max(s[-1][1] for s in others)))
print("  the run ends: %.3f" % float(sys.argv[2]))
PY

echo "verdict:"
awk -v r="$two" 'BEGIN{printf "  two cores: %.2f x the transfer floor (target <= 3): %s\n", r, (r <= 3 ? "met" : "MISSED")}'
awk -v r="$many" 'BEGIN{printf "  many cores: %.2f x the transfer floor (target <= 2): %s\n", r, (r <= 2 ? "met" : "MISSED")}'
