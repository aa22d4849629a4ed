"""The workflow list of the real program with a 1,000-workflow project, its
host a stand-in (bench/window_bench.sh program-1000 runs it in a private
network namespace).

  paint:  from the stand-in host's first answer to the workflow list to the
          frame that shows the list of them with the rows in its view;
  click:  from a real click on a row to the frame that shows it selected, the
          median of several rows;
  scroll: the list scrolled by 100 px a frame, as a wheel moves it, from
          its top to its end: frames a second, and the frames whose view
          shows a spacer (where rows are not rendered) at the list's middle.
Last line:
  program_paint_ms_1000=P program_click_ms_1000=C program_scroll_fps_1000=F program_blank_frames_1000=B
(medians of the runs).

With "10000" as its third argument, a 10,000-workflow project instead, and
what the window answers while its first scan of the definitions runs (the
list shows "Reading the project's workflows…" until the scan answers):
  scan click: from a real click on a toolbar view button (the bench's
          request) to the frame that shows it active, for every click sent
          while the list still showed that the scan runs (alternately another
          view and Workflows, from the moment the project window shows);
  listed: the count the list's title gives once the scan has answered and
          the stand-in host has listed.
Last line:
  program_scan_click_ms_10000=M program_scan_click_max_ms_10000=X program_listed_10000=N load=L
(the median and the longest of every run's clicks during the scan, the
smallest count listed, the one-minute load average at the end). Each run
also opens a 66-workflow project, whose scan is over at once, and times its
first click the same way: the line before the last gives that anchor."""
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

from control_channel import FRAME, until
from program_window import (median_click_ms, open_loading, open_project, stand_ins, start_program, start_services,
                            start_xvfb, stop, write_project)

WORKFLOWS = 1000

SCROLL = """
const list = document.getElementById('workflow-list');
list.scrollTop = 0;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const r = list.getBoundingClientRect();
const x = r.left + r.width / 2, y = r.top + r.height / 2;
let blank = 0, frames = 0;
const t0 = performance.now();
await new Promise((resolve) => {
  const step = () => {
    const under = document.elementFromPoint(x, y);
    if (!under || under.closest('.wf-spacer')) ++blank;
    ++frames;
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1 || frames >= 1000) return resolve();
    list.scrollTop += 100;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
});
return [frames / ((performance.now() - t0) / 1000), blank];
"""


def start_with_project(program, work, display, n, count):
    """The program (start_program) with a generated project of COUNT workflows
    and the stand-in host; (home, process, control)."""
    home = os.path.join(work, f"home-{n}")
    project = os.path.join(home, "orders")
    names = write_project(project, count, 1000)
    return (home, *start_program(program, display, home, project, stand_ins(names)))


def run(program, work, display, n):
    home, proc, control = start_with_project(program, work, display, n, WORKFLOWS)
    try:
        window = open_project(control)
        start_services(control, window)
        shown = control.eval(window, until(f"document.querySelector('#wf-title-row h2') && document.querySelector("
                                           f"'#wf-title-row h2').textContent.includes('({WORKFLOWS})') &&"
                                           " document.querySelector('#workflow-list .workflow-item')") +
                             FRAME + "return Date.now();")
        with open(f"{home}/listed-at-ms") as f:
            paint = shown - float(f.read())
        time.sleep(2)  # the first selection's loads and the scans settle
        click = median_click_ms(control, window)
        fps, blank = control.eval(window, SCROLL)
        return paint, click, fps, blank
    finally:
        if proc:
            stop(proc)


SCANNING = "document.querySelector('#workflows.wf-loading') !== null"
SCAN_VIEWS = ["Settings", "Tests"]  # views that open without a peer
SCAN_CLICKS = 200  # bound on the clicks of one run


def view_button(key):
    return f"[...document.querySelectorAll('#toolbar .view-btn')].find((b) => b.title.startsWith('{key} '))"


# Notes in the page when the list stops showing that the scan runs.
SCAN_END = (f"window.__scan_end = {SCANNING} ? null : Date.now();"
            "if (window.__scan_end === null) { const o = new MutationObserver(() => {"
            f"  if (!{SCANNING}) {{ window.__scan_end = Date.now(); o.disconnect(); }} }});"
            "  o.observe(document, {subtree: true, childList: true, attributes: true}); }")


def open_and_click(control, window, scan_only=True):
    """Opens the project from the loading screen and clicks view buttons while
    the window shows that the first scan runs: for each click sent before the
    list stopped showing it, (from the bench's click request to the frame that
    shows the button active, from the page's mousedown to that frame), in ms.
    The first includes any wait of the program's main loop before the press
    reaches the page, which the page's own timing cannot see. Without
    SCAN_ONLY, the first click alone, whether the scan still ran or not."""
    control.eval(window, until("document.getElementById('loading-open') && "
                               "!document.getElementById('loading-open').disabled"))
    control.eval(window, "document.getElementById('loading-open').click();" +
                 until("document.getElementById('toolbar')") +
                 SCAN_END + "window.addEventListener('mousedown', () => { window.__down = performance.now(); }, true);")
    times = []
    for n in range(SCAN_CLICKS):
        key = "Workflows" if n % 2 else SCAN_VIEWS[n // 2 % len(SCAN_VIEWS)]
        sent = time.time() * 1000
        control.call(op="click", window=window, element=view_button(key))
        painted, page_ms, scan_end = control.eval(
            window, until(f"{view_button(key)}.classList.contains('active')") + FRAME +
            "return [Date.now(), performance.now() - window.__down, window.__scan_end];")
        if scan_only and scan_end is not None and sent >= scan_end:
            break
        times.append((painted - sent, page_ms))
        if not scan_only:
            break
    if control.eval(window, f"return !{view_button('Workflows')}.classList.contains('active');"):
        control.call(op="click", window=window, element=view_button("Workflows"))
    return times


def run_scan(program, work, display, n, count=None):
    """(clicks during the scan as open_and_click gives them, the count the list's title shows).
    With COUNT, a project of that many workflows instead, its first click and no count."""
    home, proc, control = start_with_project(program, work, display, n, count or SCAN_WORKFLOWS)
    try:
        window = open_loading(control)
        times = open_and_click(control, window, count is None)
        if count:
            return times, None
        start_services(control, window)
        # Waits for the title to give every workflow, or for a minute at most so a short count is reported.
        title = control.eval(window, "await Promise.race([new Promise((r) => setTimeout(r, 60000)), (async () => {" +
                             until(f"document.querySelector('#wf-title-row h2') && document.querySelector("
                                   f"'#wf-title-row h2').textContent.includes('({SCAN_WORKFLOWS})')") +
                             "})()]);" + FRAME + "return document.querySelector('#wf-title-row h2').textContent;")
        return times, int(re.search(r"\((\d+)\)", title).group(1))
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


SCAN_WORKFLOWS = 10000
ANCHOR_WORKFLOWS = 66  # a project whose scan is over at once: what the first click costs without one


def main_scan(program, runs):
    work = tempfile.mkdtemp(prefix="program-scan-")
    xvfb, display = start_xvfb()
    try:
        every, listed, anchors = [], [], []
        for n in range(runs):
            anchors.append(run_scan(program, work, display, f"anchor-{n}", ANCHOR_WORKFLOWS)[0][0])
            times, count = run_scan(program, work, display, n)
            every += [t[0] for t in times]
            listed.append(count)
            print(f"run {n + 1}: {len(times)} clicks sent during the scan, click request to painted "
                  f"{', '.join(f'{t[0]:.0f}' for t in times) or '-'} ms (from the page's mousedown "
                  f"{', '.join(f'{t[1]:.0f}' for t in times) or '-'} ms); the list shows {count} workflows; with "
                  f"{ANCHOR_WORKFLOWS} workflows the first click {anchors[-1][0]:.0f} ms ({anchors[-1][1]:.0f} ms)",
                  flush=True)
        if not every:
            raise RuntimeError("every run's scan had answered before its first click was sent")
        print(f"anchor: the first click once the main screen shows, {ANCHOR_WORKFLOWS} workflows: "
              f"{statistics.median(a[0] for a in anchors):.0f} ms (median)")
        print(f"program_scan_click_ms_{SCAN_WORKFLOWS}={statistics.median(every):.0f} "
              f"program_scan_click_max_ms_{SCAN_WORKFLOWS}={max(every):.0f} "
              f"program_listed_{SCAN_WORKFLOWS}={min(listed)} load={os.getloadavg()[0]:.2f}")
    finally:
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


def main(program, runs):
    work = tempfile.mkdtemp(prefix="program-list-")
    xvfb, display = start_xvfb()
    try:
        results = []
        for n in range(runs):
            results.append(run(program, work, display, n))
            paint, click, fps, blank = results[-1]
            print(f"run {n + 1}: {WORKFLOWS} workflows painted {paint:.0f} ms after the host's answer, click shown "
                  f"in {click:.0f} ms, scroll {fps:.0f} frames/s with {blank} blank", flush=True)
        med = [statistics.median(r[i] for r in results) for i in range(4)]
        print(f"program_paint_ms_1000={med[0]:.0f} program_click_ms_1000={med[1]:.0f} "
              f"program_scroll_fps_1000={med[2]:.0f} program_blank_frames_1000={med[3]:.0f}")
    finally:
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[3:] == ["10000"]:
        main_scan(os.path.abspath(sys.argv[1]), int(sys.argv[2]))
    else:
        main(os.path.abspath(sys.argv[1]), int(sys.argv[2]))
