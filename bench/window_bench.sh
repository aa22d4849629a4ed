#!/usr/bin/env bash
# What a project window costs, against a bare WebKitGTK window (bench/bare_window.cpp)
# on the same private Xvfb.
#
#   bench/window_bench.sh [pairs]     (default 5; BUILD_DIR defaults to build)
#   bench/window_bench.sh program-1000 [runs]   (default 3)
#   bench/window_bench.sh program-10000 [runs]  (default 3)
#
# The second form measures the program's own workflow list with a
# 1,000-workflow project and a stand-in host instead; the third, with a
# 10,000-workflow project, the clicks the window answers while its first scan
# runs and the count it then lists (bench/program_list.py says what and prints
# its own last line).
#
# Each pair runs the bare window once and the program once. The program is
# driven through its test control channel: its welcome window opens a
# 66-workflow fixture project from the recent list and clicks "Open Project"
# as soon as the loading checks allow it.
#   paint: the bare window's time from creating its web view to its first
#          painted frame; the program's time from the click that opens the
#          project to the new window's first frame, plus the time from the
#          click on "Open Project" to the first frame of the main screen (the
#          loading screen's wait for its tool checks is not the window's
#          cost and is left out).
#   rss:   the process tree's resident memory (the program and every process
#          below it, web processes included) with the welcome window alone,
#          and again once the project window has painted and settled; the
#          difference is what the project window adds. For the bare window,
#          its tree with its one window.
# Both sides run in the environment a user has (no WebKit or GL variables set).
# A second series with WEBKIT_DISABLE_COMPOSITING_MODE=1 and software GL, the
# setting the window tests use, is printed for comparison.
#   list:  the program's workflow list with 1,000 workflows in a real window
#          (bench/list_window): from the click that hands it the workflows, as
#          the host's answer does, to the frame that shows the list of them
#          with the rows in its view (list_paint_ms_1000); from a real click
#          on a row to the frame that shows it selected (select_ms_1000), the
#          median of several rows.
# Prints one line per run, the medians, and as the last line
#   project_window_rss_mib=N project_window_paint_ratio=R list_paint_ms_1000=P select_ms_1000=S
# (the program's paint over the bare window's). Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ "${1:-}" = program-1000 ] || [ "${1:-}" = program-10000 ]; then
  program="$build/src/vek-workbench"
  [ -x "$program" ] || cmake --build "$build" -j3 --target vek-workbench >&2
  if [ -z "${WINDOW_BENCH_IN_NAMESPACE:-}" ]; then
    exec env WINDOW_BENCH_IN_NAMESPACE=1 unshare -rn "$0" "$@"
  fi
  ip link set lo up
  exec env PYTHONPATH=bench python3 bench/program_list.py "$program" "${2:-3}" "${1#program-}"
fi
pairs=${1:-5}
program="$build/src/vek-workbench"
bare="$build/bench/bare_window"
list="$build/bench/list_window"

for tool in Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
if [ ! -x "$program" ] || [ ! -x "$bare" ] || [ ! -x "$list" ]; then
  cmake --build "$build" -j3 --target vek-workbench bare_window list_window >&2
fi

exec python3 - "$pairs" "$program" "$bare" "$list" <<'PY'
import json, os, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

pairs, program, bare, listing = int(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), \
    os.path.abspath(sys.argv[4])
BOUND = 120  # seconds for any one step
work = tempfile.mkdtemp(prefix="window-bench-")


def tree_rss_kib(root):
    """Resident memory of ROOT and every process below it."""
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def settle_rss(root):
    """The tree's memory once it stops growing: the largest of the samples
    taken until two seconds pass without a new largest one."""
    best, since = tree_rss_kib(root), time.monotonic()
    while time.monotonic() - since < 2:
        time.sleep(0.1)
        now = tree_rss_kib(root)
        if now > best:
            best, since = now, time.monotonic()
    return best


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1400x1000x24"],
                                     pass_fds=[w], start_new_session=True, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()


COMPOSITING_OFF = False  # the second series sets the window tests' variables


def display_env(display, home):
    env = dict(os.environ)
    for name in ("WEBKIT_DISABLE_COMPOSITING_MODE", "LIBGL_ALWAYS_SOFTWARE"):
        env.pop(name, None)
    if COMPOSITING_OFF:
        env.update({"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "LIBGL_ALWAYS_SOFTWARE": "1"})
    env.update({"DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "HOME": home,
                "XDG_CONFIG_HOME": f"{home}/.config", "XDG_DATA_HOME": f"{home}/.local/share",
                "XDG_CACHE_HOME": f"{home}/.cache", "TMPDIR": home})
    return env


def run_bare(display, run):
    home = os.path.join(work, f"bare-{run}")
    os.makedirs(home)
    proc = subprocess.Popen([bare], env=display_env(display, home), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, start_new_session=True)
    try:
        paint = None
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            if line.startswith("first_paint_ms="):
                paint = float(line.split("=")[1])
            if line.strip() == "ready":
                return paint, settle_rss(proc.pid)
        raise RuntimeError("the bare window never painted")
    finally:
        proc.stdin.close()
        stop(proc)


sys.path.insert(0, "bench")
from control_channel import FRAME, Control, until  # noqa: E402
from proc_tree import tree  # noqa: E402
from program_window import median_click_ms, stop, write_project  # noqa: E402




def run_program(display, run):
    home = os.path.join(work, f"program-{run}")
    project = os.path.join(home, "orders")
    tools = os.path.join(home, "bin")
    os.makedirs(f"{home}/.config/vek-runner")
    os.makedirs(f"{home}/.local/share")
    os.makedirs(tools)
    write_project(project, 66, prefix="order-intake-and-fulfilment-with-retries-and-dead-lettering-")
    # Quick stand-ins for the tools the loading screen probes.
    for name in ["func", "azurite", "az", "mvn", "docker"]:
        with open(f"{tools}/{name}", "w") as f:
            f.write(f"#!/bin/sh\necho '{name} 9.9.9'\n")
        os.chmod(f"{tools}/{name}", 0o755)
    with open(f"{home}/.config/vek-runner/config.json", "w") as f:
        json.dump({"recent_dirs": [project], "workspace_links": {}}, f)
    control = Control(f"{home}/control")
    env = display_env(display, home)
    env.update({"PATH": f"{tools}:/bin:/usr/bin", "VEK_TEST_CONTROL": f"{home}/control", "DISABLE_UPDATE_CHECK": "1"})
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        control.accept()
        welcome = control.call(op="windows")[0]["window"]
        control.eval(welcome, until("document.querySelector('.recent-item')") + FRAME)
        alone = settle_rss(proc.pid)
        clicked = time.time() * 1000
        control.eval(welcome, "document.querySelector('.recent-item').click();")
        deadline = time.monotonic() + BOUND
        while len(windows := control.call(op="windows")) < 2:
            if time.monotonic() > deadline:
                raise RuntimeError("the project window did not open")
        project_window = windows[1]["window"]
        first_frame = control.eval(project_window, FRAME + "return Date.now();")
        opened, painted = control.eval(
            project_window,
            until("document.getElementById('loading-open') && !document.getElementById('loading-open').disabled") +
            "const opened = Date.now(); document.getElementById('loading-open').click();" +
            until("document.getElementById('toolbar') && document.getElementById('workflows')") +
            FRAME + "return [opened, Date.now()];")
        both = settle_rss(proc.pid)
        for window in (project_window, welcome):
            control.call(op="close", window=window)
        proc.wait(BOUND)
        return (first_frame - clicked) + (painted - opened), both - alone
    finally:
        stop(proc)


LIST_ROWS = 1000


def run_list(display, run):
    """(paint ms, median select ms) of the workflow list with LIST_ROWS rows."""
    home = os.path.join(work, f"list-{run}")
    os.makedirs(home)
    control = Control(f"{home}/control")
    env = display_env(display, home)
    env.update({"VEK_TEST_CONTROL": f"{home}/control", "VEK_BENCH_DATA_DIR": f"{home}/data"})
    proc = subprocess.Popen([listing, str(LIST_ROWS)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        control.accept()
        window = control.call(op="windows")[0]["window"]
        control.eval(window, until("document.getElementById('bench-load')") + "await document.fonts.ready;" + FRAME)
        paint = control.eval(window, "const t0 = performance.now(); document.getElementById('bench-load').click();" +
                             until(f"document.querySelector('#wf-title-row h2').textContent === 'Workflows ({LIST_ROWS})'"
                                   " && document.querySelector('#workflow-list .workflow-item')") +
                             FRAME + "return performance.now() - t0;")
        select = median_click_ms(control, window)
        control.call(op="close", window=window)
        proc.wait(BOUND)
        return paint, select
    finally:
        stop(proc)


def series(display, label):
    results = []
    for run in range(pairs):
        bare_paint, bare_rss = run_bare(display, f"{label}-{run}")
        paint, added = run_program(display, f"{label}-{run}")
        results.append((bare_paint, bare_rss, paint, added))
        print(f"{label} run {run + 1}: bare paint {bare_paint:.0f} ms, bare tree {bare_rss / 1024:.0f} MiB; "
              f"project window paint {paint:.0f} ms, adds {added / 1024:.0f} MiB", flush=True)
    bare_paint = statistics.median(r[0] for r in results)
    bare_rss = statistics.median(r[1] for r in results)
    paint = statistics.median(r[2] for r in results)
    added = statistics.median(r[3] for r in results)
    print(f"{label} median: bare paint {bare_paint:.0f} ms, bare tree {bare_rss / 1024:.0f} MiB; "
          f"project window paint {paint:.0f} ms, adds {added / 1024:.0f} MiB", flush=True)
    return added / 1024, paint / bare_paint


xvfb = Xvfb()
try:
    COMPOSITING_OFF = True
    off_rss, off_ratio = series(xvfb.display, "compositing off")
    COMPOSITING_OFF = False
    rss, ratio = series(xvfb.display, "default")
    lists = []
    for run in range(3):
        lists.append(run_list(xvfb.display, run))
        print(f"list run {run + 1}: {LIST_ROWS} rows painted in {lists[-1][0]:.0f} ms, "
              f"selection shown in {lists[-1][1]:.0f} ms", flush=True)
    list_paint = statistics.median(r[0] for r in lists)
    select = statistics.median(r[1] for r in lists)
    print(f"with WEBKIT_DISABLE_COMPOSITING_MODE=1: project_window_rss_mib={off_rss:.0f} "
          f"project_window_paint_ratio={off_ratio:.2f}")
    print(f"project_window_rss_mib={rss:.0f} project_window_paint_ratio={ratio:.2f} "
          f"list_paint_ms_1000={list_paint:.0f} select_ms_1000={select:.0f}")
finally:
    stop(xvfb.proc)
    shutil.rmtree(work, ignore_errors=True)
PY
