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
(medians of the runs)."""
import os
import shutil
import statistics
import sys
import tempfile
import time

from control_channel import FRAME, until
from program_window import (median_click_ms, open_project, stand_ins, start_program, start_services, start_xvfb,
                            stop, write_project)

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


def run(program, work, display, n):
    home = os.path.join(work, f"home-{n}")
    project = os.path.join(home, "orders")
    names = write_project(project, WORKFLOWS, 1000)
    proc = None
    try:
        proc, control = start_program(program, display, home, project, stand_ins(names))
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
    main(os.path.abspath(sys.argv[1]), int(sys.argv[2]))
