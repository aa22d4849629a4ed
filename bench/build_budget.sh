#!/usr/bin/env bash
# What building and testing costs, in processor time, and what it takes on a
# two-core machine.
#
#   bench/build_budget.sh [build-dir]     (default build-budget; made anew)
#
# 1. A cold build of everything into BUILD-DIR with the compiler cache off,
#    on every core; its processor time is read with /usr/bin/time, and the
#    share of the links from .ninja_log (a step runs one process, so its wall
#    time is its processor time on a machine that has a core for it).
# 2. One source file under src/ touched and rebuilt with its test programs
#    relinked, pinned to two cores (taskset), compiler cache off.
# 3. One pass of the suite pinned to two cores, timed for wall and processor
#    time.
# Last line:
#   cold_compile_cpu_min=… link_cpu_s=… test_programs=… edit_rebuild_s_2cores=…
#   suite_cpu_min=… suite_wall_min_2cores=…
# VEK_BUDGET_CORES picks the two cores (default 0,1). Not part of the suite.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-budget}
cores=${VEK_BUDGET_CORES:-0,1}
edited=${VEK_BUDGET_EDIT:-src/services/workflows.cpp}
export CCACHE_DISABLE=1

for tool in /usr/bin/time taskset ninja ctest; do
  command -v "$tool" >/dev/null || { echo "build_budget: $tool is missing" >&2; exit 1; }
done

times=$(mktemp -d)
trap 'rm -rf "$times"' EXIT
# user+sys seconds of a command and all it waited for, from /usr/bin/time.
cpu_of() { awk '{ print $1 + $2 }' "$1"; }
wall_of() { awk '{ print $3 }' "$1"; }
timed() {
  local out=$1
  shift
  /usr/bin/time -f "%U %S %e" -o "$out" "$@"
}

rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
timed "$times/cold" ninja -C "$build" >/dev/null

# .ninja_log (v5): start ms, end ms, mtime, output, hash. Links make the
# executables and archives; everything else is a compile or a generator.
link_s=$(awk -F'\t' '!/^#/ && ($4 ~ /\.a$/ || $4 !~ /\.[A-Za-z0-9]+$/) { s += $2 - $1 } END { printf "%.0f", s / 1000 }' "$build/.ninja_log")
cold_cpu=$(cpu_of "$times/cold")
compile_min=$(awk -v c="$cold_cpu" -v l="$link_s" 'BEGIN { printf "%.1f", (c - l) / 60 }')
programs=$(find "$build/tests" -maxdepth 1 -type f -executable | wc -l)

touch "$edited"
timed "$times/edit" taskset -c "$cores" ninja -C "$build" -j 2 >/dev/null
edit_s=$(awk '{ printf "%.0f", $3 }' "$times/edit")

status=0
timed "$times/suite" taskset -c "$cores" ctest --test-dir "$build" --timeout 300 -j 2 \
  --output-on-failure >"$times/suite.log" 2>&1 || status=$?
grep -E "tests passed|tests failed" "$times/suite.log" >&2 || true
suite_cpu_min=$(awk -v c="$(cpu_of "$times/suite")" 'BEGIN { printf "%.1f", c / 60 }')
suite_wall_min=$(awk -v w="$(wall_of "$times/suite")" 'BEGIN { printf "%.1f", w / 60 }')

echo "load=$(cut -d' ' -f1-3 /proc/loadavg) cores=$(nproc)"
echo "cold_compile_cpu_min=$compile_min link_cpu_s=$link_s test_programs=$programs edit_rebuild_s_2cores=$edit_s suite_cpu_min=$suite_cpu_min suite_wall_min_2cores=$suite_wall_min"
exit $status
