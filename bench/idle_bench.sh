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
# listed after each window. Last line:
#   idle_tree_percent_none=X idle_tree_percent_selected=Y
# (percent of one core). Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build=${BUILD_DIR:-build}
program="$build/src/vek-workbench"

for tool in Xvfb python3 unshare ip; do
  command -v "$tool" >/dev/null || { echo "idle_bench: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || cmake --build "$build" -j3 --target vek-workbench >&2

if [ -z "${IDLE_BENCH_IN_NAMESPACE:-}" ]; then
  exec env IDLE_BENCH_IN_NAMESPACE=1 unshare -rn "$0" "$@"
fi
ip link set lo up

exec python3 - "$seconds" "$program" <<'PY'
import json, os, shutil, signal, socket, subprocess, sys, tempfile, time

seconds, program = float(sys.argv[1]), os.path.abspath(sys.argv[2])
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


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


FAKE_FUNC = r'''#!/usr/bin/env python3
# Stand-in for the Functions host: "func start" answers the management API.
import http.server, json, sys, urllib.parse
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


def write_project(root):
    os.makedirs(root)
    with open(f"{root}/host.json", "w") as f:
        f.write("{}")
    names = []
    for i in range(WORKFLOWS):
        name = f"order-intake-and-fulfilment-{100 + i}"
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


sys.path.insert(0, "bench")
from control_channel import FRAME, Control, until  # noqa: E402
from proc_tree import tree  # noqa: E402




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
    print(f"{label}: program tree {tree_percent:.2f} % of a core over {wall:.0f} s "
          f"({', '.join(parts)}); stand-ins {percent(stand_before, stand_after, wall):.2f} %; "
          f"page changes {control.eval(main_window, 'return window.__idleChanges;')}", flush=True)
    return tree_percent


def main():
    home = os.path.join(work, "home")
    project = os.path.join(home, "orders")
    tools = os.path.join(home, "bin")
    os.makedirs(f"{home}/.config/vek-runner")
    os.makedirs(f"{home}/.local/share")
    os.makedirs(tools)
    names = write_project(project)
    scripts = {"func": FAKE_FUNC.replace("NAMES_HERE", json.dumps(names)), "azurite": FAKE_AZURITE}
    for name in ["az", "mvn", "docker"]:
        scripts[name] = f"#!/bin/sh\necho '{name} 9.9.9'\n"
    for name, text in scripts.items():
        with open(f"{tools}/{name}", "w") as f:
            f.write(text)
        os.chmod(f"{tools}/{name}", 0o755)
    with open(f"{home}/.config/vek-runner/config.json", "w") as f:
        json.dump({"recent_dirs": [project], "workspace_links": {}}, f)

    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1400x1000x24"],
                            pass_fds=[w], start_new_session=True, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        display = ":" + f.readline().strip()
    control = Control(f"{home}/control")
    env = dict(os.environ)
    for name in ("WEBKIT_DISABLE_COMPOSITING_MODE", "LIBGL_ALWAYS_SOFTWARE", "IDLE_BENCH_IN_NAMESPACE"):
        env.pop(name, None)
    env.update({"DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "HOME": home,
                "XDG_CONFIG_HOME": f"{home}/.config", "XDG_DATA_HOME": f"{home}/.local/share",
                "XDG_CACHE_HOME": f"{home}/.cache", "TMPDIR": home, "PATH": f"{tools}:/bin:/usr/bin",
                "VEK_TEST_CONTROL": f"{home}/control", "DISABLE_UPDATE_CHECK": "1"})
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        control.accept()
        welcome = control.call(op="windows")[0]["window"]
        control.eval(welcome, until("document.querySelector('.recent-item')") +
                     "document.querySelector('.recent-item').click();")
        deadline = time.monotonic() + BOUND
        while len(windows := control.call(op="windows")) < 2:
            if time.monotonic() > deadline:
                raise RuntimeError("the project window did not open")
        main_window = windows[1]["window"]
        control.eval(main_window,
                     until("document.getElementById('loading-open') && !document.getElementById('loading-open').disabled") +
                     "document.getElementById('loading-open').click();" + until("document.getElementById('toolbar')"))
        for service in ("Azurite", "func"):
            block = f"[...document.querySelectorAll('.service-block')].find((b) => b.textContent.includes('{service}'))"
            control.eval(main_window, until(f"{block} && {block}.classList.contains('svc-stopped')") +
                         f"{block}.click();" + until(f"{block}.classList.contains('svc-running')"))
        control.eval(main_window, until(f"document.querySelectorAll('.workflow-item').length === {WORKFLOWS}") + FRAME)
        time.sleep(SETTLE)
        none = window(proc, tools, "nothing selected", control, main_window)
        print("running animations:", control.eval(main_window, RUNNING), flush=True)
        control.eval(main_window, "document.querySelectorAll('.workflow-item')[3].click();" +
                     until("document.querySelectorAll('.workflow-item')[3].classList.contains('selected')") + FRAME)
        time.sleep(SETTLE)
        selected = window(proc, tools, "one workflow selected", control, main_window)
        print("running animations:", control.eval(main_window, RUNNING), flush=True)
        print(f"idle_tree_percent_none={none:.2f} idle_tree_percent_selected={selected:.2f}")
    finally:
        stop(proc)
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


main()
PY
