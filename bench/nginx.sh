# Sourced by the benchmarks: nginx from Debian on 127.0.0.1 for one run.
#
#   port=$(free_port 18080)       the first port from 18080 on where nothing listens
#   start_nginx <dir> <<'HTTP'    the http block's lines on standard input;
#     server { listen 127.0.0.1:$port; root $release; }
#   HTTP
#
# start_nginx writes <dir>/nginx.conf (a single process, pid and error log in
# <dir>), starts nginx and stops it when the benchmark exits.
#
# The Windows program beside the Linux one: when UPDATER_WINDOWS_BUILD_DIR names
# a Windows build directory, start_windows (after start_nginx) sets
# $windows_updater to the script beside updater.exe there, which runs it under
# wine (tests/windows/wine-program.sh), and $windows_client to the client
# stand-in the Windows program starts (copied as client.exe into a client
# directory). Without one, $windows_updater is empty and nothing changes.

free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
}

start_nginx() {
  local dir=$1
  mkdir -p "$dir"
  {
    echo "daemon on;"
    echo "master_process off;"
    echo "pid $dir/nginx.pid;"
    echo "error_log $dir/error.log warn;"
    echo "events { worker_connections 256; }"
    echo "http {"
    echo "  default_type application/octet-stream;"
    echo "  sendfile on;"
    cat
    echo "}"
  } >"$dir/nginx.conf"
  /usr/sbin/nginx -p "$dir/" -e "$dir/error.log" -c "$dir/nginx.conf"
  nginx_pid_file=$dir/nginx.pid
  trap bench_exit EXIT
}

bench_exit() {
  kill "$(cat "$nginx_pid_file")" 2>/dev/null || true
  if [ -n "${wine_keeper:-}" ]; then
    exec 8>&-  # the keeper reads the end of its input and ends
    wait "$wine_keeper" 2>/dev/null || true
  fi
}

# Starts wine's server for $WINEPREFIX (default ~/.wine) and wine's services
# outside every timed span, and keeps them up for the whole benchmark: a
# command interpreter under wine that waits on a FIFO this shell holds open
# (wineserver -p30 alone ends 30 s after its last program, and a gap such as
# aria2c's runs would then put a server start into the next timed run).
# A timed run of the Windows program then spans wine's start of one process
# (loader, system DLLs), the program and its exit; not the server's start.
windows_updater=""
windows_client=""
start_windows() {
  local dir=$1
  [ -n "${UPDATER_WINDOWS_BUILD_DIR:-}" ] || return 0
  local windows_build
  windows_build=$(cd "$UPDATER_WINDOWS_BUILD_DIR" && pwd)
  windows_updater=$windows_build/updater
  windows_client=$windows_build/tests/windows/e2e-stand-in-client.exe
  local program
  for program in "$windows_build/updater.exe" "$windows_updater" "$windows_client"; do
    [ -e "$program" ] || {
      echo "$program is not built: cmake --build $windows_build --target updater e2e-stand-in-client" >&2; exit 1; }
  done
  export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
  export WINEDEBUG=-all WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  wineserver -p30 </dev/null >/dev/null 2>&1 || true  # fails when one runs already
  rm -f "$dir/wine-keeper"
  mkfifo "$dir/wine-keeper"
  wine cmd /q /k <"$dir/wine-keeper" >/dev/null 2>&1 &
  wine_keeper=$!
  exec 8>"$dir/wine-keeper"
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

# Puts the client stand-in into client directory `$1` as client.exe.
windows_client_in() {
  cp "$windows_client" "$1/client.exe"
}

# Untimed, between two runs of the Windows program in client directory `$1`:
# waits until the client the run before started has written started.txt, so
# that its start under wine does not overlap the next timed run.
windows_settle() {
  local dir=$1
  if [ -f "$dir/client-pending" ]; then
    for _ in $(seq 100); do [ -f "$dir/started.txt" ] && break; sleep 0.1; done
  fi
  rm -f "$dir/started.txt"
  : >"$dir/client-pending"
}

# side_by_side <what> <Linux value> <Windows value> <unit>: one row of the
# table print_side_by_side prints (and appends to $BENCH_SIDE_BY_SIDE when set,
# where bench/windows.sh gathers every script's rows).
side_rows=()
side_by_side() {
  side_rows+=("$(awk -v what="$1" -v l="$2" -v w="$3" -v unit="$4" 'BEGIN {
    printf "  %-60s %10.3f %-3s %11.3f %-3s %8.2f x", what, l, unit, w, unit, (l > 0 ? w / l : 0) }')")
}
print_side_by_side() {
  [ ${#side_rows[@]} -gt 0 ] || return 0
  {
    printf '%s\n' "${1:-Linux and Windows (wine) side by side}:"
    printf '  %-60s %14s %15s %10s\n' "what" "Linux" "Windows (wine)" "wine/Linux"
    printf '%s\n' "${side_rows[@]}"
  } | if [ -n "${BENCH_SIDE_BY_SIDE:-}" ]; then tee -a "$BENCH_SIDE_BY_SIDE"; else cat; fi
}

# Builds the updater (and the manifest tool) in $build unless BENCH_NO_BUILD is
# set, which measures the build there as it is (another build to compare with).
# Release, as scripts/test builds the same directory.
build_updater() {
  [ -n "${BENCH_NO_BUILD:-}" ] && return
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target updater updater-manifest >/dev/null
}
