"""The real program under a private Xvfb for the benches: a home of its own
with stand-ins for the tools the loading screen probes (and, when asked, for
the Functions host and Azurite: they listen on the usual ports, so run them in
a private network namespace), started with its test control channel, and the
project window opened."""
import json
import os
import signal
import subprocess
import time

import statistics

from control_channel import BOUND, FRAME, Control, until


FAKE_FUNC = r'''#!/usr/bin/env python3
# Stand-in for the Functions host: "func start" answers the management API.
import http.server, json, os, sys, time, urllib.parse
if "start" not in sys.argv[1:]:
    print("4.9.9"); sys.exit(0)
NAMES = NAMES_HERE
BASE = "/runtime/webhooks/workflow/api/management/workflows"
def record(name):
    return {"name": name, "kind": "Stateful", "isDisabled": False, "health": {"state": "Healthy"},
            "triggers": {"manual": {"type": "Request", "kind": "Http"}}}
class Host(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        parts = [urllib.parse.unquote(p) for p in path[len(BASE):].split("/") if p] if path.startswith(BASE) else None
        if parts == []:
            body = [record(n) for n in NAMES]
            # When the list was first answered, for the benches that time from it.
            stamp = os.path.join(os.environ.get("HOME", "."), "listed-at-ms")
            if not os.path.exists(stamp):
                with open(stamp, "w") as f:
                    f.write(str(time.time() * 1000))
        elif parts and len(parts) == 1 and parts[0] in NAMES:
            body = record(parts[0])
        elif parts and len(parts) >= 2 and parts[0] in NAMES:
            body = {"value": []}
        else:
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 7071), Host)
print("Worker process started and initialized.", flush=True)
print("Host started", flush=True)
server.serve_forever()
'''

FAKE_AZURITE = r'''#!/usr/bin/env python3
# Stand-in for Azurite: accepts on its three ports.
import socket, sys, threading, time
if "--version" in sys.argv[1:]:
    print("3.35.0"); sys.exit(0)
socks = []
for port in (10000, 10001, 10002):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port)); s.listen(16); socks.append(s)
    print(f"Azurite service is successfully listening at http://127.0.0.1:{port}", flush=True)
def serve(s):
    while True:
        c, _ = s.accept(); c.close()
for s in socks:
    threading.Thread(target=serve, args=(s,), daemon=True).start()
while True:
    time.sleep(3600)
'''


def stand_ins(names):
    """Scripts for start_program: a Functions host that lists NAMES and an Azurite."""
    return {"func": FAKE_FUNC.replace("NAMES_HERE", json.dumps(names)), "azurite": FAKE_AZURITE}


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def start_xvfb():
    """(the Xvfb process, its display)."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1400x1000x24"],
                            pass_fds=[w], start_new_session=True, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        return xvfb, ":" + f.readline().strip()


def start_program(program, display, home, project, scripts=None):
    """The program, with PROJECT as its one recent folder, HOME as its home and
    SCRIPTS ({name: text}) as tools on its PATH besides quick "--version"
    stand-ins; returns (process, control channel), the channel accepted."""
    tools = os.path.join(home, "bin")
    os.makedirs(f"{home}/.config/vek-runner", exist_ok=True)
    os.makedirs(f"{home}/.local/share", exist_ok=True)
    os.makedirs(tools, exist_ok=True)
    texts = {name: f"#!/bin/sh\necho '{name} 9.9.9'\n" for name in ["func", "azurite", "az", "mvn", "docker"]}
    texts.update(scripts or {})
    for name, text in texts.items():
        with open(f"{tools}/{name}", "w") as f:
            f.write(text)
        os.chmod(f"{tools}/{name}", 0o755)
    with open(f"{home}/.config/vek-runner/config.json", "w") as f:
        json.dump({"recent_dirs": [project], "workspace_links": {}}, f)
    control = Control(f"{home}/control")
    env = dict(os.environ)
    for name in ("WEBKIT_DISABLE_COMPOSITING_MODE", "LIBGL_ALWAYS_SOFTWARE", "IDLE_BENCH_IN_NAMESPACE",
                 "WINDOW_BENCH_IN_NAMESPACE", "PYTHONPATH"):
        env.pop(name, None)
    env.update({"DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "HOME": home,
                "XDG_CONFIG_HOME": f"{home}/.config", "XDG_DATA_HOME": f"{home}/.local/share",
                "XDG_CACHE_HOME": f"{home}/.cache", "TMPDIR": home, "PATH": f"{tools}:/bin:/usr/bin",
                "VEK_TEST_CONTROL": f"{home}/control", "DISABLE_UPDATE_CHECK": "1"})
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    control.accept()
    return proc, control


def open_project(control):
    """Opens the recent project from the welcome window; the project window's id."""
    main_window = open_loading(control)
    control.eval(main_window,
                 until("document.getElementById('loading-open') && !document.getElementById('loading-open').disabled") +
                 "document.getElementById('loading-open').click();" + until("document.getElementById('toolbar')"))
    return main_window


def open_loading(control):
    """Opens the recent project from the welcome window up to its loading screen; the project window's id."""
    welcome = control.call(op="windows")[0]["window"]
    control.eval(welcome, until("document.querySelector('.recent-item')") +
                 "document.querySelector('.recent-item').click();")
    deadline = time.monotonic() + BOUND
    while len(windows := control.call(op="windows")) < 2:
        if time.monotonic() > deadline:
            raise RuntimeError("the project window did not open")
    return windows[1]["window"]


def start_services(control, window):
    """Starts Azurite and the Functions host from the toolbar and waits until both run."""
    for service in ("Azurite", "func"):
        block = f"[...document.querySelectorAll('.service-block')].find((b) => b.textContent.includes('{service}'))"
        control.eval(window, until(f"{block} && {block}.classList.contains('svc-stopped')") +
                     f"{block}.click();" + until(f"{block}.classList.contains('svc-running')"))


def median_click_ms(control, window, nths=(3, 8, 5, 12, 1)):
    """The median time from a real click on each NTHS row of the workflow list
    that its view shows whole to the frame that shows it selected, timed from
    the page's mousedown."""
    rows = "document.querySelectorAll('#workflow-list .workflow-item')"
    shown = control.eval(window, "const view = document.getElementById('workflow-list').getBoundingClientRect();"
                                 f"return [...{rows}].filter((row) => row.getBoundingClientRect().bottom <= view.bottom)"
                                 ".length;")
    control.eval(window, "window.addEventListener('mousedown', () => { window.__down = performance.now(); },"
                         " true); return 0;")
    times = []
    for nth in [n for n in nths if n < shown]:
        row = f"{rows}[{nth}]"
        at = control.eval(window, f"const r = {row}.querySelector('.workflow-name').getBoundingClientRect();"
                                  "return [r.x + 10, r.y + r.height / 2];")
        control.call(op="click", window=window, x=at[0], y=at[1])
        times.append(control.eval(window, until(f"{row}.classList.contains('selected')") +
                                  FRAME + "return performance.now() - window.__down;"))
    return statistics.median(times)


def write_project(root, count, first=100, prefix="order-intake-and-fulfilment-"):
    """A project of COUNT small HTTP-triggered workflows named PREFIX and a number from FIRST; their names."""
    os.makedirs(root)
    with open(f"{root}/host.json", "w") as f:
        f.write("{}")
    names = []
    for i in range(count):
        name = f"{prefix}{first + i}"
        names.append(name)
        os.makedirs(f"{root}/{name}")
        with open(f"{root}/{name}/workflow.json", "w") as f:
            json.dump({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}},
                                      "actions": {"Reply": {"type": "Response", "inputs": {"statusCode": 200}}}},
                       "kind": "Stateful"}, f)
    with open(f"{root}/local.settings.json", "w") as f:
        json.dump({"IsEncrypted": False, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true",
                                                    "FUNCTIONS_WORKER_RUNTIME": "dotnet"}}, f)
    return names

