#!/usr/bin/env bash
# Throughput of the mock server against nginx serving the same stub bytes,
# nginx once with one worker and once with one worker per core, each on a
# free 127.0.0.1 port under the same wrk load.
#
#   bench/mock_vs_nginx.sh [seconds]     (default 10; BUILD_DIR defaults to build)
#
# Prints each server's requests per second and CPU time per request, then
# "ratio_one_worker: R1" (mock / nginx with one worker; goal >= 1.0), then,
# with both servers limited to 1,024 descriptors and more clients than that,
# "ratio_at_limit_C: R" for C clients (mock / nginx with one worker; goal
# >= 1.0) and, last, "ratio: R" (mock / nginx with a worker per core; goal
# >= 0.5). Other work on the machine lowers every figure; the load average is
# printed with them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
build=${BUILD_DIR:-build}
driver="$build/bench/mock_driver"
threads=2
connections=32
descriptor_limit=1024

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
  exec 3>&- 4>&- 2>/dev/null
  [ -n "$driver_pid" ] && stop_process "$driver_pid"
  [ -n "${limited_driver_pid:-}" ] && stop_process "$limited_driver_pid"
  [ -n "${limited_nginx_pid:-}" ] && stop_process "$limited_nginx_pid"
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

# Measures URL served by PID with CLIENTS connections (default $connections):
# "requests/s cpu-µs-per-request".
measure() {
  local url=$1 pid=$2 clients=${3:-$connections} out rps requests before after
  before=$(cpu_ticks "$pid")
  out=$(timeout "$((seconds + 30))" wrk -t"$threads" -c"$clients" -d"${seconds}s" "$url" </dev/null 2>&1)
  after=$(cpu_ticks "$pid")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  [ -n "$rps" ] && [ -n "$requests" ] || { echo "mock_vs_nginx: wrk measured nothing at $url" >&2; return 1; }
  python3 -c 'import sys; r, n, t, hz = map(float, sys.argv[1:]); print("%s %.1f" % (sys.argv[1], (t / hz) * 1e6 / max(n, 1)))' \
    "$rps" "$requests" "$((after - before))" "$clock_ticks"
}

# The mock: a driver with a fixture contract; it writes the stub's bytes.
# Started as NAME, on descriptor LIMIT (0: the usual one), writing to FD; it
# serves until FD closes. Sets started_pid and started_port.
start_driver() {
  local name=$1 limit=$2 fd=$3
  mkfifo "$tmp/$name.in"
  if [ "$limit" -gt 0 ]; then
    prlimit --nofile="$limit" "$driver" "$tmp/stub.json" < "$tmp/$name.in" > "$tmp/$name.out" 2> "$tmp/$name.err" &
  else
    "$driver" "$tmp/stub.json" < "$tmp/$name.in" > "$tmp/$name.out" 2> "$tmp/$name.err" &
  fi
  started_pid=$!
  eval "exec $fd> \"\$tmp/$name.in\""
  for _ in $(seq 100); do
    grep -q '^port ' "$tmp/$name.out" 2>/dev/null && break
    sleep 0.1
  done
  started_port=$(awk '/^port / { print $2 }' "$tmp/$name.out")
  [ -n "$started_port" ] || { echo "mock_vs_nginx: the driver did not start: $(cat "$tmp/$name.err")" >&2; exit 1; }
}
start_driver driver 0 3
driver_pid=$started_pid
mock_port=$started_port

# nginx: a temporary configuration serving the stub file, with WORKERS
# worker processes, on PORT under PREFIX, on descriptor LIMIT (0: the usual one).
start_nginx() {
  local workers=$1 port=$2 prefix=$3 limit=${4:-0} user_line= run=()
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
  [ "$limit" -gt 0 ] && run=(prlimit --nofile="$limit")
  "${run[@]}" nginx -p "$prefix" -c "$prefix/nginx.conf" < /dev/null > "$prefix/logs/nginx.out" 2>&1 &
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

# At the descriptor limit: more clients than either server may hold at once.
limited_nginx_port=$(free_port)
start_nginx 1 "$limited_nginx_port" "$tmp/nginx_limited" "$descriptor_limit"
limited_nginx_pid=$started_pid
start_driver limited_driver "$descriptor_limit" 4
limited_driver_pid=$started_pid
limited_mock_port=$started_port
limit_lines=()
for clients in 1000 1100; do
  read -r ln_rps ln_cpu < <(measure "http://127.0.0.1:$limited_nginx_port/orders/42" "$limited_nginx_pid" "$clients")
  read -r lm_rps lm_cpu < <(measure "http://127.0.0.1:$limited_mock_port/__mock__/Orders_Url/orders/42" "$limited_driver_pid" "$clients")
  limit_lines+=("at $descriptor_limit descriptors, $clients clients: nginx (1 worker) $ln_rps req/s, mock $lm_rps req/s")
  limit_lines+=("$(python3 -c 'import sys; print("ratio_at_limit_%s: %.2f" % (sys.argv[3], float(sys.argv[2]) / float(sys.argv[1])))' "$ln_rps" "$lm_rps" "$clients")")
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "nginx, 1 worker: $nginx1_rps req/s, $nginx1_cpu µs CPU per request"
echo "nginx, $(nproc) workers: $nginx_rps req/s, $nginx_cpu µs CPU per request"
echo "mock: $mock_rps req/s, $mock_cpu µs CPU per request"
python3 -c 'import sys; print("ratio_one_worker: %.2f" % (float(sys.argv[2]) / float(sys.argv[1])))' "$nginx1_rps" "$mock_rps"
printf '%s\n' "${limit_lines[@]}"
python3 -c 'import sys; print("ratio: %.2f" % (float(sys.argv[2]) / float(sys.argv[1])))' "$nginx_rps" "$mock_rps"
