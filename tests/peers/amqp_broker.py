#!/usr/bin/python3
"""A small AMQP 1.0 broker for tests, on the Qpid Proton reactor.

Queues are named by link address; only known queues can be attached (an attach
to any other address is refused with amqp:not-found). Connections use no SASL
layer. Messages are kept as received and handed out in order; an accepted or
rejected message is removed; a released one, a modified one with
delivery-failed set, and one whose link or connection ends before it was
settled go back to their place in the queue (by sequence number) with their
delivery count raised by one; a modified one without delivery-failed goes back
with its count unchanged. A consumer that asks for settled
transfers (receive and delete) removes messages as they are sent. Consumers
that grant credit one at a time see one message per credit.

Fault modes change how new connections are met: "none" (normal), "refuse"
(closed at once), "reset" (closed with a TCP reset), "eof" (the AMQP protocol
header is sent, then the connection is closed), "silent" (accepted, never
answered) and "endless" (normal, except that each consumer granted credit gets
one delivery whose transfers never end).

A control port takes one JSON object per line and answers each with one JSON
line ({"ok": true, ...} or {"ok": false, "error": "..."}):
  {"op": "ping"}
  {"op": "add_queue", "name": "q"}
  {"op": "fault", "mode": "reset"}
  {"op": "depth", "name": "q"}          -> "available", "in_flight"
  {"op": "messages", "name": "q"}       -> "messages": [...] (queued ones first)
  {"op": "send", "name": "q", "body": "...", "body_type": "string"|"binary"|"data",
   "content_type": ..., "message_id": ..., "correlation_id": ..., "subject": ...,
   "application_properties": {...}, "delivery_count": n}
  {"op": "dispositions"}                -> "dispositions": [{"queue", "outcome",
                                           "message_id", "delivery_count",
                                           "delivery_failed", "undeliverable_here"}, ...]
                                           (the last two for "modified" only)
  {"op": "connections"}                 -> "accepted": {mode: count}, "open": n,
                                           "refused_attaches": [address, ...]

Start: amqp_broker.py [--port N] [--control-port N] [--queue NAME]...
When ready it prints one line: READY amqp=<port> control=<port>.
"""

import argparse
import base64
import collections
import json
import socket
import struct
import sys
import time

from proton import Condition, Delivery, Link, Message, Transport, Url, symbol, timestamp
from proton.handlers import MessagingHandler
from proton._handlers import IOHandler
from proton.reactor import Container
from proton._reactor import Acceptor
from proton._io import IO

FAULT_MODES = ("none", "refuse", "reset", "eof", "silent", "endless")
AMQP_HEADER = b"AMQP\x00\x01\x00\x00"


class Entry:
    def __init__(self, message, sequence):
        self.message = message
        self.delivery_count = 0
        self.sequence = sequence
        self.enqueued_ms = int(time.time() * 1000)


class Queue:
    def __init__(self, name):
        self.name = name
        self.entries = collections.deque()
        self.consumers = []
        self.next_consumer = 0


def describe(entry, state):
    m = entry.message
    body = m.body
    if isinstance(body, (bytes, bytearray, memoryview)):
        raw = bytes(body)
        try:
            shown, body_type = raw.decode("utf-8"), "binary"
        except UnicodeDecodeError:
            shown, body_type = base64.b64encode(raw).decode("ascii"), "binary-base64"
    elif isinstance(body, str):
        shown, body_type = body, "string"
    else:
        shown, body_type = repr(body), "other"
    return {
        "state": state,
        "body": shown,
        "body_type": body_type,
        "content_type": None if m.content_type is None else str(m.content_type),
        "message_id": None if m.id is None else str(m.id),
        "correlation_id": None if m.correlation_id is None else str(m.correlation_id),
        "subject": m.subject,
        "application_properties": {str(k): v if isinstance(v, (str, int, float, bool)) or v is None else repr(v)
                                   for k, v in (m.properties or {}).items()},
        "delivery_count": entry.delivery_count,
        "sequence": entry.sequence,
    }


class Broker(MessagingHandler):
    def __init__(self, queues):
        super().__init__(prefetch=10, auto_accept=False, auto_settle=False)
        self.queues = {name: Queue(name) for name in queues}
        self.fault = "none"
        self.accepted = {mode: 0 for mode in FAULT_MODES}
        self.open_connections = 0
        self.refused_attaches = []
        self.dispositions = []
        self.in_flight = {}  # delivery tag -> (queue, entry, link)
        self.sequence = 0
        self.tag = 0
        self.silent = []
        self.acceptor = None

    # --- links -------------------------------------------------------------

    def on_link_opening(self, event):
        link = event.link
        address = link.remote_source.address if link.is_sender else link.remote_target.address
        if address not in self.queues:
            # Answered with an attach that has no terminus; the detach with the
            # error follows once that attach is out (see on_link_opened).
            self.refused_attaches.append(address)
            link.vek_refused = address
            link.open()
            return
        if link.is_sender:
            link.source.address = address
            if link.remote_snd_settle_mode == Link.SND_SETTLED:
                link.snd_settle_mode = Link.SND_SETTLED
            self.queues[address].consumers.append(link)
        else:
            link.target.address = address
        link.open()

    def on_link_opened(self, event):
        link = event.link
        refused = getattr(link, "vek_refused", None)
        if refused is not None and not link.state & Link.LOCAL_CLOSED:
            link.condition = Condition("amqp:not-found", "no queue named %r" % (refused,))
            link.close()

    def on_link_flow(self, event):
        link = event.link
        if not link.is_sender or link.source.address not in self.queues:
            return
        if getattr(link.connection, "vek_endless", False):
            if link.credit > 0 and not getattr(link, "vek_streaming", False):
                link.vek_streaming = True
                EndlessDelivery(self, link).on_timer_task(event)
            return
        self.dispatch(self.queues[link.source.address])
        if link.drain_mode and link.credit > 0:
            link.drained()

    def on_sendable(self, event):
        link = event.link
        if link.source.address in self.queues:
            self.dispatch(self.queues[link.source.address])

    def on_link_remote_close(self, event):
        self.forget_link(event.link)

    def on_connection_opened(self, event):
        event.connection.vek_open = True
        self.open_connections += 1

    def on_connection_remote_close(self, event):
        self.forget_connection(event.connection)

    def on_transport_closed(self, event):
        if event.connection is not None:
            self.forget_connection(event.connection)

    def forget_connection(self, connection):
        if getattr(connection, "vek_forgotten", False):
            return
        connection.vek_forgotten = True
        if getattr(connection, "vek_open", False):
            self.open_connections -= 1
        for queue in self.queues.values():
            for link in list(queue.consumers):
                if link.connection == connection:
                    self.forget_link(link)
        for tag, (queue, entry, link) in list(self.in_flight.items()):
            if link.connection == connection:
                self.requeue(tag, "lost")

    def forget_link(self, link):
        for queue in self.queues.values():
            if link in queue.consumers:
                queue.consumers.remove(link)
        for tag, (queue, entry, owner) in list(self.in_flight.items()):
            if owner == link:
                self.requeue(tag, "lost")

    # --- messages ----------------------------------------------------------

    def enqueue(self, queue, message, delivery_count=0):
        self.sequence += 1
        entry = Entry(message, self.sequence)
        entry.delivery_count = delivery_count
        queue.entries.append(entry)
        self.dispatch(queue)

    def on_message(self, event):
        queue = self.queues.get(event.link.target.address)
        if queue is None:
            self.reject(event.delivery)
            return
        self.enqueue(queue, event.message)
        self.accept(event.delivery)

    def dispatch(self, queue):
        while queue.entries:
            ready = [l for l in queue.consumers if l.credit > 0 and l.state & Link.LOCAL_ACTIVE]
            if not ready:
                return
            link = ready[queue.next_consumer % len(ready)]
            queue.next_consumer += 1
            entry = queue.entries.popleft()
            message = entry.message
            message.delivery_count = entry.delivery_count
            annotations = dict(message.annotations or {})
            annotations.setdefault(symbol("x-opt-sequence-number"), entry.sequence)
            annotations.setdefault(symbol("x-opt-enqueued-time"), timestamp(entry.enqueued_ms))
            message.annotations = annotations
            self.tag += 1
            tag = str(self.tag)
            delivery = link.send(message, tag=tag)
            if link.snd_settle_mode == Link.SND_SETTLED:
                delivery.settle()
                self.record(queue, entry, "settled")
            else:
                self.in_flight[tag] = (queue, entry, link)

    def record(self, queue, entry, outcome, **flags):
        self.dispositions.append(dict({
            "queue": queue.name,
            "outcome": outcome,
            "message_id": None if entry.message.id is None else str(entry.message.id),
            "delivery_count": entry.delivery_count,
        }, **flags))

    def requeue(self, tag, outcome, counted=True, **flags):
        queue, entry, link = self.in_flight.pop(tag)
        self.record(queue, entry, outcome, **flags)
        if counted:
            entry.delivery_count += 1
        # Back to its place by sequence number, as a queue keeps its order
        # however its messages come back.
        position = 0
        while position < len(queue.entries) and queue.entries[position].sequence < entry.sequence:
            position += 1
        queue.entries.insert(position, entry)
        self.dispatch(queue)

    def outcome(self, event, outcome):
        delivery = event.delivery
        tag = delivery.tag
        if tag in self.in_flight:
            if outcome == "released":
                self.requeue(tag, outcome)
            elif outcome == "modified":
                failed = bool(delivery.remote.failed)
                self.requeue(tag, outcome, counted=failed, delivery_failed=failed,
                             undeliverable_here=bool(delivery.remote.undeliverable))
            else:
                queue, entry, link = self.in_flight.pop(tag)
                self.record(queue, entry, outcome)
        delivery.settle()

    def on_accepted(self, event):
        self.outcome(event, "accepted")

    def on_rejected(self, event):
        self.outcome(event, "rejected")

    def on_released(self, event):
        modified = event.delivery.remote_state == Delivery.MODIFIED
        self.outcome(event, "modified" if modified else "released")

    # --- control -----------------------------------------------------------

    def control(self, request):
        op = request.get("op")
        if op == "ping":
            return {}
        if op == "add_queue":
            self.queues.setdefault(request["name"], Queue(request["name"]))
            return {}
        if op == "fault":
            if request.get("mode") not in FAULT_MODES:
                raise ValueError("unknown fault mode %r" % request.get("mode"))
            self.acceptor.accept_pending()
            self.fault = request["mode"]
            return {}
        if op in ("depth", "messages", "send"):
            queue = self.queues.get(request.get("name"))
            if queue is None:
                raise ValueError("no queue named %r" % request.get("name"))
            if op == "depth":
                locked = sum(1 for q, e, l in self.in_flight.values() if q is queue)
                return {"available": len(queue.entries), "in_flight": locked}
            if op == "messages":
                listed = [describe(e, "available") for e in queue.entries]
                listed += [describe(e, "locked") for q, e, l in self.in_flight.values() if q is queue]
                return {"messages": listed}
            message = Message()
            body = request.get("body", "")
            body_type = request.get("body_type")
            message.body = body.encode("utf-8") if body_type in ("binary", "data") else body
            if body_type == "data":
                message.inferred = True  # the bytes go out as one data section, as clients send them
            if request.get("content_type") is not None:
                message.content_type = symbol(request["content_type"])
            for key, attr in (("message_id", "id"), ("correlation_id", "correlation_id"), ("subject", "subject")):
                if request.get(key) is not None:
                    setattr(message, attr, request[key])
            if request.get("application_properties"):
                message.properties = dict(request["application_properties"])
            self.enqueue(queue, message, int(request.get("delivery_count", 0)))
            return {}
        if op == "dispositions":
            return {"dispositions": self.dispositions}
        if op == "connections":
            return {"accepted": self.accepted, "open": self.open_connections,
                    "refused_attaches": self.refused_attaches}
        raise ValueError("unknown op %r" % op)


class EndlessDelivery:
    """Feeds one delivery that never ends, a chunk at a time, while the
    connection lasts; the broker's own output stays small."""

    CHUNK = b"\x00" * 65536

    def __init__(self, broker, link):
        self.broker = broker
        self.link = link
        broker.tag += 1
        self.delivery = link.delivery("endless-%d" % broker.tag)

    def on_timer_task(self, event):
        link = self.link
        if getattr(link.connection, "vek_forgotten", False) or link.state & Link.LOCAL_CLOSED:
            return
        if link.session.outgoing_bytes < len(self.CHUNK) * 4:
            link.stream(self.CHUNK)
        event.container.schedule(0.002, self)


def watch(container, handler, sock):
    """Lets HANDLER read SOCK on the reactor; the reactor closes it once the
    selectable is terminated."""
    selectable = container.selectable(handler=handler, delegate=sock)
    selectable._transport = None  # not an AMQP transport: the IO handler leaves it alone
    selectable.reading = True
    container.update(selectable)
    return selectable


class Drain:
    """Reads a socket until the peer closes it, then closes it: a close with
    unread data would turn the intended clean end into a reset."""

    def on_selectable_readable(self, event):
        selectable = event.context
        try:
            data = selectable._delegate.recv(4096)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            selectable.terminate()
            selectable.update()


class FaultAcceptor(Acceptor):
    def __init__(self, container, broker, host, port):
        self.broker = broker
        super().__init__(container, host, port, broker)

    def port(self):
        return self._selectable._delegate.getsockname()[1]

    def on_selectable_readable(self, event):
        self.accept_pending()

    def accept_pending(self):
        """Meets every connection waiting in the backlog with the current mode.
        Called before the mode changes too, so a client that connected before
        the change was asked for gets the old mode."""
        while True:
            try:
                sock, name = IO.accept(self._selectable)
            except (BlockingIOError, InterruptedError):
                return
            self.meet(sock, name)

    def meet(self, sock, name):
        mode = self.broker.fault
        self.broker.accepted[mode] += 1
        if mode in ("none", "endless"):
            # As the reactor's own acceptor does it, without a SASL layer.
            reactor = self._reactor
            connection = reactor.connection(self.broker)
            connection.vek_endless = mode == "endless"
            connection._acceptor = self
            connection.url = Url(host=name[0], port=name[1])
            transport = Transport(Transport.SERVER)
            transport.bind(connection)
            selectable = reactor.selectable(delegate=sock)
            selectable._transport = transport
            transport._selectable = selectable
            IOHandler.update(transport, selectable, reactor.now)
            return
        if mode == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            return
        if mode == "silent":
            self.broker.silent.append(sock)
            return
        if mode == "eof":
            sock.send(AMQP_HEADER)
        sock.shutdown(socket.SHUT_WR)
        watch(self._reactor, Drain(), sock)


class ControlClient:
    def __init__(self, broker):
        self.broker = broker
        self.buffer = b""

    def on_selectable_readable(self, event):
        selectable = event.context
        sock = selectable._delegate
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            selectable.terminate()
            selectable.update()
            return
        self.buffer += data
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            if not line.strip():
                continue
            try:
                answer = self.broker.control(json.loads(line))
                answer["ok"] = True
            except Exception as error:  # the test sees the reason instead of a hang
                answer = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
            sock.setblocking(True)
            sock.sendall((json.dumps(answer) + "\n").encode("utf-8"))
            sock.setblocking(False)


class ControlAcceptor:
    def __init__(self, container, broker, host, port):
        self.broker = broker
        self.container = container
        sock = IO.listen(host, port)
        self.sock = sock
        self.selectable = watch(container, self, sock)

    def port(self):
        return self.sock.getsockname()[1]

    def on_selectable_readable(self, event):
        sock, _ = IO.accept(self.selectable)
        watch(self.container, ControlClient(self.broker), sock)


class Starter(MessagingHandler):
    def __init__(self, broker, args):
        super().__init__(prefetch=0)
        self.broker = broker
        self.args = args

    def on_start(self, event):
        container = event.container
        amqp = FaultAcceptor(container, self.broker, self.args.host, self.args.port)
        self.broker.acceptor = amqp
        control = ControlAcceptor(container, self.broker, self.args.host, self.args.control_port)
        print("READY amqp=%d control=%d" % (amqp.port(), control.port()), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--queue", action="append", default=[])
    args = parser.parse_args()
    broker = Broker(args.queue)
    Container(Starter(broker, args)).run()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
