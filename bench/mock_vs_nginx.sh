#!/usr/bin/env bash
# Throughput of the mock server against nginx serving the same stub bytes,
# both on a free 127.0.0.1 port under the same wrk load.
#
#   bench/mock_vs_nginx.sh [seconds]     (default 10; BUILD_DIR defaults to build)
#
# Prints "nginx: N req/s", "mock: M req/s" and "ratio: R" (mock / nginx).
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

requests_per_second() {
  local rps
  rps=$(timeout "$((seconds + 30))" wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1" </dev/null 2>&1 |
    awk '/^Requests\/sec:/ { print $2 }')
  [ -n "$rps" ] || { echo "mock_vs_nginx: wrk measured nothing at $1" >&2; return 1; }
  echo "$rps"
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

# nginx: a temporary configuration serving the stub file.
mkdir -p "$tmp/www" "$tmp/logs"
cp "$tmp/stub.json" "$tmp/www/stub.json"
nginx_port=$(free_port)
user_line=
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$tmp/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes auto;
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type application/json;
      root $tmp/www;
      try_files /stub.json =404;
    }
  }
}
CONF
nginx -p "$tmp" -c "$tmp/nginx.conf" < /dev/null > "$tmp/logs/nginx.out" 2>&1 &
nginx_pid=$!
wait_for_port "$nginx_port" || { cat "$tmp/logs/nginx.out" "$tmp/logs/error.log" >&2 2>/dev/null; exit 1; }

nginx_rps=$(requests_per_second "http://127.0.0.1:$nginx_port/orders/42")
mock_rps=$(requests_per_second "http://127.0.0.1:$mock_port/__mock__/Orders_Url/orders/42")
echo "nginx: $nginx_rps req/s"
echo "mock: $mock_rps req/s"
python3 -c 'import sys; print("ratio: %.2f" % (float(sys.argv[2]) / float(sys.argv[1])))' "$nginx_rps" "$mock_rps"
