#!/usr/bin/env bash
# What the main screen costs while nothing changes on it.
#
#   bench/idle_bench.sh [seconds]     (default 20; BUILD_DIR defaults to build)
#
# The real program under a private Xvfb, driven through its test control
# channel, opens a generated 66-workflow project, starts Azurite and the
# Functions host from the toolbar (quick stand-ins that listen on the usual
# ports and answer the management API with the 66 workflows), and waits for
# the list. Everything runs in a private network namespace (unshare -rn), so
# the stand-ins' ports never meet anything else on the machine.
# Once the list has settled, the CPU time of the program's process tree (the
# program and every process below it, web processes included, the stand-ins
# left out) is read from /proc over SECONDS, first with nothing selected, then
# with one workflow selected. Infinite animations running on the page are
# listed after each window. The bare WebKitGTK window (bench/bare_window.cpp)
# is measured the same way in the same run, as the floor. Last line:
#   idle_ui_percent=U idle_tree_percent=T bare_tree_percent=B
# (percent of one core; U is the program's own process, T its tree, both the
# larger of the two windows). Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build=${BUILD_DIR:-build}
program="$build/src/vek-workbench"
bare="$build/bench/bare_window"

for tool in Xvfb python3 unshare ip; do
  command -v "$tool" >/dev/null || { echo "idle_bench: $tool is missing" >&2; exit 1; }
done
if [ ! -x "$program" ] || [ ! -x "$bare" ]; then
  cmake --build "$build" -j3 --target vek-workbench bare_window >&2
fi

if [ -z "${IDLE_BENCH_IN_NAMESPACE:-}" ]; then
  exec env IDLE_BENCH_IN_NAMESPACE=1 unshare -rn "$0" "$@"
fi
ip link set lo up

exec python3 - "$seconds" "$program" "$bare" <<'PY'
import json, os, shutil, signal, socket, subprocess, sys, tempfile, time

seconds, program, bare = float(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
BOUND = 120  # seconds for any one step
WORKFLOWS = 66
SETTLE = 3  # seconds after the list shows before the window starts
work = tempfile.mkdtemp(prefix="idle-bench-")
TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User and system ticks of PID itself and of its waited-for children."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return sum(int(v) for v in fields[11:15])
    except (OSError, ValueError, IndexError):
        return 0


def is_stand_in(pid, tools):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return tools.encode() in f.read()
    except OSError:
        return False


def sample(root, tools):
    """{pid: ticks} of the program's tree, and of the stand-ins, separately."""
    program_side, stand_ins = {}, {}
    for pid in tree(root):
        (stand_ins if is_stand_in(pid, tools) else program_side)[pid] = cpu_ticks(pid)
    return program_side, stand_ins


def percent(before, after, wall):
    # A process that started during the window counts from zero; one that
    # ended is gone from AFTER and its last ticks are lost (none should end).
    used = sum(ticks - before.get(pid, 0) for pid, ticks in after.items())
    return 100.0 * used / TICK / wall


sys.path.insert(0, "bench")
from control_channel import FRAME, until  # noqa: E402
from proc_tree import tree  # noqa: E402
from program_window import (open_project, stand_ins, start_program, start_services, start_xvfb, stop,  # noqa: E402
                            write_project)




RUNNING = ("return document.getAnimations().filter((a) => a.playState === 'running').map((a) => {"
           "  const t = a.effect && a.effect.target; if (!t) return a.animationName || '?';"
           "  const holder = t.closest('[id]');"
           "  return (a.animationName || '?') + ' on ' + t.tagName.toLowerCase() + '.' + t.className +"
           "    (holder ? ' in #' + holder.id : '') + (t.getClientRects().length ? '' : ' (not rendered)');"
           "});")


WATCH = ("window.__idleChanges = 0; if (window.__idleObserver) window.__idleObserver.disconnect();"
         "window.__idleObserver = new MutationObserver((records) => { window.__idleChanges += records.length; });"
         "window.__idleObserver.observe(document, {subtree: true, childList: true, attributes: true,"
         " characterData: true}); return 0;")


def window(proc, tools, label, control, main_window):
    control.eval(main_window, WATCH)
    before, stand_before = sample(proc.pid, tools)
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    after, stand_after = sample(proc.pid, tools)
    tree_percent = percent(before, after, wall)
    parts = []
    for pid in sorted(after):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            name = str(pid)
        parts.append(f"{name} {percent(before, {pid: after[pid]}, wall):.2f}")
    ui_percent = percent(before, {proc.pid: after.get(proc.pid, 0)}, wall)
    print(f"{label}: program tree {tree_percent:.2f} % of a core over {wall:.0f} s "
          f"({', '.join(parts)}); stand-ins {percent(stand_before, stand_after, wall):.2f} %; "
          f"page changes {control.eval(main_window, 'return window.__idleChanges;')}", flush=True)
    return ui_percent, tree_percent


def bare_window(display, home):
    """The bare window's tree, idle over the same window."""
    env = {"DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "HOME": home,
           "XDG_CACHE_HOME": f"{home}/.cache", "TMPDIR": home, "PATH": "/bin:/usr/bin"}
    proc = subprocess.Popen([bare], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + BOUND
        while (line := proc.stdout.readline()) and line.strip() != "ready":
            if time.monotonic() > deadline:
                raise RuntimeError("the bare window never painted")
        time.sleep(SETTLE)
        before = {pid: cpu_ticks(pid) for pid in tree(proc.pid)}
        start = time.monotonic()
        time.sleep(seconds)
        wall = time.monotonic() - start
        after = {pid: cpu_ticks(pid) for pid in tree(proc.pid)}
        tree_percent = percent(before, after, wall)
        print(f"bare window: tree {tree_percent:.2f} % of a core over {wall:.0f} s", flush=True)
        return tree_percent
    finally:
        proc.stdin.close()
        stop(proc)


def main():
    home = os.path.join(work, "home")
    project = os.path.join(home, "orders")
    tools = os.path.join(home, "bin")
    names = write_project(project, WORKFLOWS)
    scripts = stand_ins(names)
    xvfb, display = start_xvfb()
    proc = None
    try:
        proc, control = start_program(program, display, home, project, scripts)
        main_window = open_project(control)
        start_services(control, main_window)
        control.eval(main_window, until(f"document.querySelectorAll('.workflow-item').length === {WORKFLOWS}") + FRAME)
        time.sleep(SETTLE)
        none = window(proc, tools, "nothing selected", control, main_window)
        print("running animations:", control.eval(main_window, RUNNING), flush=True)
        control.eval(main_window, "document.querySelectorAll('.workflow-item')[3].click();" +
                     until("document.querySelectorAll('.workflow-item')[3].classList.contains('selected')") + FRAME)
        time.sleep(SETTLE)
        selected = window(proc, tools, "one workflow selected", control, main_window)
        print("running animations:", control.eval(main_window, RUNNING), flush=True)
        stop(proc)
        floor = bare_window(display, home)
        print(f"idle_ui_percent={max(none[0], selected[0]):.2f} idle_tree_percent={max(none[1], selected[1]):.2f} "
              f"bare_tree_percent={floor:.2f}")
    finally:
        if proc:
            stop(proc)
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


main()
PY
