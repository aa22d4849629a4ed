#!/usr/bin/env bash
# What the Graph view costs on a project whose manual links make one long
# chain: 60 workflows and a links file of LINKS links (default 100,000, about
# 1.5 MB) running through them and on through names that are no workflow.
#
#   bench/graph_bench.sh [links]     (BUILD_DIR defaults to build)
#
# The real program under a private Xvfb, driven through its test control
# channel, opens the project; then the Graph view is chosen and the time from
# the click to the drawing at rest (its nodes drawn, its layout stopped) is
# taken in the page, and the web processes' memory is read before the click
# and once it stops growing after. Then the node filter is opened and a
# search typed into it, each timed in the page from the click or the
# keystroke to the popup's rows painted. Last line:
#   graph_view_ms=N graph_web_added_mib=M graph_filter_open_ms_L=O graph_filter_type_ms_L=T
# Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

links=${1:-100000}
build=${BUILD_DIR:-build}
program="$build/src/vek-workbench"

command -v Xvfb >/dev/null || { echo "graph_bench: Xvfb is missing" >&2; exit 1; }
[ -x "$program" ] || cmake --build "$build" -j3 --target vek-workbench >&2

exec python3 - "$links" "$program" <<'PY'
import json, os, shutil, sys, tempfile, time

links, program = int(sys.argv[1]), os.path.abspath(sys.argv[2])
WORKFLOWS = 60
work = tempfile.mkdtemp(prefix="graph-bench-")

sys.path.insert(0, "bench")
from control_channel import BOUND, FRAME, until  # noqa: E402
from proc_tree import tree  # noqa: E402
from program_window import open_project, start_program, start_xvfb, stop  # noqa: E402


def write_project(root):
    os.makedirs(root)
    with open(f"{root}/host.json", "w") as f:
        f.write("{}")
    names = [f"order-step-{i:02d}" for i in range(WORKFLOWS)]
    for name in names:
        os.makedirs(f"{root}/{name}")
        with open(f"{root}/{name}/workflow.json", "w") as f:
            json.dump({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}}}}, f)
    chain = names + [f"hop-{i:06d}" for i in range(links + 1 - WORKFLOWS)]
    with open(f"{root}/.vek-chain", "w") as f:
        f.writelines(f"{a}->{b}\n" for a, b in zip(chain, chain[1:]))


def web_rss_kib(root):
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total


def settled_rss(root):
    """The web processes' memory once it stops growing for two seconds."""
    best, since = web_rss_kib(root), time.monotonic()
    while time.monotonic() - since < 2:
        time.sleep(0.1)
        if (now := web_rss_kib(root)) > best:
            best, since = now, time.monotonic()
    return best


AT_REST = ("(() => { const s = document.getElementById('graph-svg');"
           " return s && s.__vekSimulation && s.querySelectorAll('circle').length > 0 &&"
           " s.__vekSimulation.alpha() < s.__vekSimulation.alphaMin(); })()")


def time_filter(control, window):
    """Milliseconds from a click on the node filter button to its rows
    painted, and the longest from a keystroke in its search to the rows
    painted; ">N" for a step the page did not answer within the channel's
    bound (the window was frozen that long), after which nothing more can be
    asked of it."""
    frozen = f">{BOUND * 1000}"
    try:
        shown_ms, open_ms = control.eval(window,
                                         "const t0 = performance.now();"
                                         "[...document.querySelectorAll('#graph-panel button')]"
                                         "  .find((b) => b.textContent.startsWith('⊞ Filter')).click();" +
                                         until("document.querySelector('#graph-panel label')") +
                                         "const t1 = performance.now();" + FRAME +
                                         "return [t1 - t0, performance.now() - t0];")
    except TimeoutError:
        return frozen, frozen
    # A search that matches every name with a 1 in it, then one that narrows
    # it to a handful.
    type_ms = []
    for text in ("1", "hop-00012"):
        try:
            type_ms.append(control.eval(window,
                "const box = document.querySelector('#graph-panel input[placeholder]');"
                "const t0 = performance.now();"
                f"box.value = {json.dumps(text)}; box.dispatchEvent(new Event('input', {{bubbles: true}}));" +
                until("[...document.querySelectorAll('#graph-panel label')].every((l) =>"
                      f" l.textContent.includes({json.dumps(text)}))"
                      " && document.querySelector('#graph-panel label')") + FRAME +
                "return performance.now() - t0;"))
        except TimeoutError:
            return f"{open_ms:.0f}", frozen
    rows = control.eval(window, "return document.querySelectorAll('#graph-panel label').length;")
    print(f"filter: open {open_ms:.0f} ms (rows in the page after {shown_ms:.0f} ms, then two frames),"
          f" type {type_ms[0]:.0f} / {type_ms[1]:.0f} ms, {rows} rows in the page", flush=True)
    return f"{open_ms:.0f}", f"{max(type_ms):.0f}"


def main():
    home = os.path.join(work, "home")
    project = os.path.join(home, "orders")
    write_project(project)
    xvfb, display = start_xvfb()
    proc = None
    try:
        proc, control = start_program(program, display, home, project)
        main_window = open_project(control)
        control.eval(main_window, FRAME)
        before = settled_rss(proc.pid)
        ms = control.eval(main_window,
                          "const t0 = performance.now();"
                          "[...document.querySelectorAll('.view-btn')].find((b) => b.title.startsWith('Graph')).click();" +
                          until(AT_REST) + FRAME + "return performance.now() - t0;")
        after = settled_rss(proc.pid)
        drawn = control.eval(main_window, "return [document.querySelectorAll('#graph-svg circle').length,"
                                          " (document.getElementById('graph-more') || {}).textContent || ''];")
        print(f"{links} links: drawn {drawn[0]} nodes; {drawn[1]}", flush=True)
        filter_ms = time_filter(control, main_window)
        print(f"graph_view_ms={ms:.0f} graph_web_added_mib={(after - before) / 1024:.0f}"
              f" graph_filter_open_ms_{links}={filter_ms[0]} graph_filter_type_ms_{links}={filter_ms[1]}")
    finally:
        if proc:
            stop(proc)
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


main()
PY
