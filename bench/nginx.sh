# Sourced by the benchmarks: nginx from Debian on 127.0.0.1 for one run.
#
#   port=$(free_port 18080)       the first port from 18080 on where nothing listens
#   start_nginx <dir> <<'HTTP'    the http block's lines on standard input;
#     server { listen 127.0.0.1:$port; root $release; }
#   HTTP
#
# start_nginx writes <dir>/nginx.conf (a single process, pid and error log in
# <dir>), starts nginx and stops it when the benchmark exits.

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
  trap 'kill "$(cat "$nginx_pid_file")" 2>/dev/null || true' EXIT
}

# Builds the updater (and the manifest tool) in $build unless BENCH_NO_BUILD is
# set, which measures the build there as it is (another build to compare with).
# Release, as scripts/test builds the same directory.
build_updater() {
  [ -n "${BENCH_NO_BUILD:-}" ] && return
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target updater updater-manifest >/dev/null
}
