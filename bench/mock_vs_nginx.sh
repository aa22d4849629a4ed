#!/usr/bin/env bash
# Throughput of the mock server against nginx serving the same stub bytes,
# nginx once with one worker and once with one worker per core, each on a
# free 127.0.0.1 port under the same wrk load.
#
#   bench/mock_vs_nginx.sh [seconds]     (default 10; BUILD_DIR defaults to build)
#
# Prints each server's requests per second and CPU time per request, then
# "ratio_one_worker: R1" (mock / nginx with one worker; goal >= 1.0) and, last,
# "ratio: R" (mock / nginx with a worker per core; goal >= 0.5). Other work on
# the machine lowers every figure; the load average is printed with them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
build=${BUILD_DIR:-build}
driver="$build/bench/mock_driver"
threads=2
connections=32

for tool in nginx wrk python3; do
  command -v "$tool" >/dev/null || { echo "mock_vs_nginx: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "mock_vs_nginx: build $driver first (cmake --build $build --target mock_driver)" >&2; exit 1; }

tmp=$(mktemp -d)
nginx_pid=
driver_pid=
clock_ticks=$(getconf CLK_TCK)

# Ends PID: SIGTERM, up to five seconds, then SIGKILL; always reaped.
stop_process() {
  local pid=$1
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Runs on every exit, also after a failure or a signal: a child left running
# would keep the caller's output open and the caller waiting.
cleanup() {
  set +e
  exec 3>&- 2>/dev/null
  [ -n "$driver_pid" ] && stop_process "$driver_pid"
  [ -n "$nginx_pid" ] && stop_process "$nginx_pid"
  [ -n "${nginx1_pid:-}" ] && stop_process "$nginx1_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
  for _ in $(seq 100); do
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2)' "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "mock_vs_nginx: nothing listens on port $1" >&2
  return 1
}

# CPU time in clock ticks of the processes PIDS and their children.
cpu_ticks() {
  local total=0 pid kids
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")))
    kids=$(cat /proc/"$pid"/task/*/children 2>/dev/null || true)
    [ -n "$kids" ] && total=$((total + $(cpu_ticks $kids)))
  done
  echo "$total"
}

# Measures URL served by PID: "requests/s cpu-µs-per-request".
measure() {
  local url=$1 pid=$2 out rps requests before after
  before=$(cpu_ticks "$pid")
  out=$(timeout "$((seconds + 30))" wrk -t"$threads" -c"$connections" -d"${seconds}s" "$url" </dev/null 2>&1)
  after=$(cpu_ticks "$pid")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  [ -n "$rps" ] && [ -n "$requests" ] || { echo "mock_vs_nginx: wrk measured nothing at $url" >&2; return 1; }
  python3 -c 'import sys; r, n, t, hz = map(float, sys.argv[1:]); print("%s %.1f" % (sys.argv[1], (t / hz) * 1e6 / max(n, 1)))' \
    "$rps" "$requests" "$((after - before))" "$clock_ticks"
}

# The mock: a driver with a fixture contract; it writes the stub's bytes.
mkfifo "$tmp/driver.in"
"$driver" "$tmp/stub.json" < "$tmp/driver.in" > "$tmp/driver.out" 2> "$tmp/driver.err" &
driver_pid=$!
exec 3> "$tmp/driver.in"
for _ in $(seq 100); do
  grep -q '^port ' "$tmp/driver.out" 2>/dev/null && break
  sleep 0.1
done
mock_port=$(awk '/^port / { print $2 }' "$tmp/driver.out")
[ -n "$mock_port" ] || { echo "mock_vs_nginx: the driver did not start: $(cat "$tmp/driver.err")" >&2; exit 1; }

# nginx: a temporary configuration serving the stub file, with WORKERS
# worker processes, on PORT under PREFIX.
start_nginx() {
  local workers=$1 port=$2 prefix=$3 user_line=
  mkdir -p "$prefix/www" "$prefix/logs"
  cp "$tmp/stub.json" "$prefix/www/stub.json"
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat > "$prefix/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes $workers;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $prefix/body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  server {
    listen 127.0.0.1:$port;
    location / {
      default_type application/json;
      root $prefix/www;
      try_files /stub.json =404;
    }
  }
}
CONF
  nginx -p "$prefix" -c "$prefix/nginx.conf" < /dev/null > "$prefix/logs/nginx.out" 2>&1 &
  started_pid=$!
  wait_for_port "$port" || { cat "$prefix/logs/nginx.out" "$prefix/logs/error.log" >&2 2>/dev/null; exit 1; }
}

nginx1_port=$(free_port)
start_nginx 1 "$nginx1_port" "$tmp/nginx1"
nginx1_pid=$started_pid
nginx_port=$(free_port)
start_nginx auto "$nginx_port" "$tmp/nginx"
nginx_pid=$started_pid

read -r nginx1_rps nginx1_cpu < <(measure "http://127.0.0.1:$nginx1_port/orders/42" "$nginx1_pid")
read -r nginx_rps nginx_cpu < <(measure "http://127.0.0.1:$nginx_port/orders/42" "$nginx_pid")
read -r mock_rps mock_cpu < <(measure "http://127.0.0.1:$mock_port/__mock__/Orders_Url/orders/42" "$driver_pid")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "nginx, 1 worker: $nginx1_rps req/s, $nginx1_cpu µs CPU per request"
echo "nginx, $(nproc) workers: $nginx_rps req/s, $nginx_cpu µs CPU per request"
echo "mock: $mock_rps req/s, $mock_cpu µs CPU per request"
python3 -c 'import sys; print("ratio_one_worker: %.2f" % (float(sys.argv[2]) / float(sys.argv[1])))' "$nginx1_rps" "$mock_rps"
python3 -c 'import sys; print("ratio: %.2f" % (float(sys.argv[2]) / float(sys.argv[1])))' "$nginx_rps" "$mock_rps"
