"""The benches' end of the program's test control channel (VEK_TEST_CONTROL):
one JSON request a line, replies matched by id, and the page scripts the
benches wait with."""
import json
import socket

BOUND = 120  # seconds for any one step


class Control:
    """The bench's end of the program's test control channel."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        self.listener.listen(1)
        self.listener.settimeout(BOUND)
        self.next_id = 0
        self.buffer = b""

    def accept(self):
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(BOUND)

    def call(self, **request):
        self.next_id += 1
        request["id"] = self.next_id
        self.conn.sendall((json.dumps(request) + "\n").encode())
        while True:
            while b"\n" not in self.buffer:
                chunk = self.conn.recv(65536)
                if not chunk:
                    raise RuntimeError("the program closed its control channel")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            reply = json.loads(line)
            if reply.get("id") != request["id"]:
                continue
            if not reply["ok"]:
                raise RuntimeError(f"{request['op']} failed: {reply['error']}")
            return reply["value"]

    def eval(self, window, script):
        return self.call(op="eval", window=window, script=script)


def until(condition):
    """Resolves once CONDITION holds, checked after every DOM change and every
    50 ms (a size or a layout changes with no DOM change to announce it)."""
    return ("await new Promise((resolve) => {"
            f"  const check = () => {{ try {{ return ({condition}); }} catch (e) {{ return false; }} }};"
            "  if (check()) return resolve();"
            "  let o, t;"
            "  const look = () => { if (check()) { o.disconnect(); clearInterval(t); resolve(); } };"
            "  o = new MutationObserver(look);"
            "  o.observe(document, {subtree: true, childList: true, characterData: true, attributes: true});"
            "  t = setInterval(look, 50);"
            "});")


FRAME = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
