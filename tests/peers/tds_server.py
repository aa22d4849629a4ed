#!/usr/bin/python3
"""A small scripted TDS 7.4 server for tests (nothing real runs here).

It speaks enough of the protocol for FreeTDS clients: PRELOGIN (answered with
"encryption not supported"; a client that asks for anything else is refused
and its connection closed), LOGIN7 (user "sa" with --password; a wrong
password gets error 18456, an unknown database 4060), SQL batches, and
attention packets. Batches are split on top-level semicolons and each
statement is answered by the rules in `Session.statement`: the SQL runner's
own statements work on a database/schema/table state, and a few fixed
statements return typed result sets, errors 2714, 1801, 2760, 208 and a
duplicate key whose value holds "1801".

Modes (--stall): "none"; "prelogin" (the PRELOGIN is never answered);
"batch" (batches are read and never answered). A statement starting with
WAITFOR stalls its connection in any mode.

Every connection's events go, one JSON object per line, to --log:
  {"conn": n, "event": "prelogin", "encryption": e}
  {"conn": n, "event": "refused", "encryption": e}
  {"conn": n, "event": "login", "user": u, "database": d, "ok": bool}
  {"conn": n, "event": "batch", "database": d, "sql": text}

Start: tds_server.py --log PATH [--port N] [--password P] [--db NAME]...
       [--proc DB.SCHEMA.NAME]... [--stall MODE]
When ready it prints one line: READY port=<port>.
"""

import argparse
import json
import re
import socket
import struct
import sys
import threading

PRELOGIN, LOGIN7, SQL_BATCH, ATTENTION, REPLY = 0x12, 0x10, 0x01, 0x06, 0x04
ENCRYPT_NOT_SUP = 2
SERVER_NAME = "vekfake"
COLLATION = b"\x09\x04\xd0\x00\x34"  # Latin1_General_CI_AS

NAME = r"(\[(?:[^\]]|\]\])+\]|[A-Za-z_#@][\w#@$]*)"


def unbracket(name):
    if name.startswith("["):
        return name[1:-1].replace("]]", "]")
    return name


def unquote(literal):
    return literal.replace("''", "'")


def ucs2(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    data = ucs2(text)
    return struct.pack("<B", len(data) // 2) + data


def us_varchar(text):
    data = ucs2(text)
    return struct.pack("<H", len(data) // 2) + data


class Column:
    """One column of a result set: a TDS type and how its values are sent."""

    def __init__(self, name, kind):
        self.name, self.kind = name, kind

    def meta(self):
        k = self.kind
        if k == "int":
            info = b"\x26\x04"
        elif k == "bigint":
            info = b"\x26\x08"
        elif k == "smallint":
            info = b"\x26\x02"
        elif k == "tinyint":
            info = b"\x26\x01"
        elif k == "text":
            info = b"\xe7" + struct.pack("<H", 8000) + COLLATION
        elif k == "float":
            info = b"\x6d\x08"
        elif k == "real":
            info = b"\x6d\x04"
        elif k == "money":
            info = b"\x6e\x08"
        elif k == "bit":
            info = b"\x68\x01"
        elif k == "datetime":
            info = b"\x6f\x08"
        elif k == "guid":
            info = b"\x24\x10"
        elif k == "binary":
            info = b"\xa5" + struct.pack("<H", 8000)
        elif k == "decimal":
            info = b"\x6a\x05\x0a\x02"
        else:
            raise ValueError(k)
        return struct.pack("<IH", 0, 0x0001) + info + b_varchar(self.name)

    def value(self, v):
        k = self.kind
        if k == "text":
            if v is None:
                return b"\xff\xff"
            data = ucs2(v)
            return struct.pack("<H", len(data)) + data
        if k == "binary":
            if v is None:
                return b"\xff\xff"
            return struct.pack("<H", len(v)) + v
        if v is None:
            return b"\x00"
        if k == "int":
            return b"\x04" + struct.pack("<i", v)
        if k == "bigint":
            return b"\x08" + struct.pack("<q", v)
        if k == "smallint":
            return b"\x02" + struct.pack("<h", v)
        if k == "tinyint":
            return b"\x01" + struct.pack("<B", v)
        if k == "float":
            return b"\x08" + struct.pack("<d", v)
        if k == "real":
            return b"\x04" + struct.pack("<f", v)
        if k == "money":
            units = int(round(v * 10000))
            return b"\x08" + struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
        if k == "bit":
            return b"\x01" + (b"\x01" if v else b"\x00")
        if k == "datetime":
            days, ticks = v
            return b"\x08" + struct.pack("<ii", days, ticks)
        if k == "guid":
            return b"\x10" + v
        if k == "decimal":
            return b"\x05\x01" + struct.pack("<I", v)
        raise ValueError(k)


def result_set(columns, rows):
    head = b"\x81" + struct.pack("<H", len(columns)) + b"".join(c.meta() for c in columns)
    return head + b"".join(b"\xd1" + b"".join(c.value(v) for c, v in zip(columns, row)) for row in rows)


def done(status=0, count=None, more=False):
    if count is not None:
        status |= 0x10
    if more:
        status |= 0x01
    return b"\xfd" + struct.pack("<HHQ", status, 0xC1, count or 0)


def error_token(number, message, state=1, severity=16, line=1, token=0xAA):
    body = (struct.pack("<iBB", number, state, severity) + us_varchar(message) + b_varchar(SERVER_NAME) +
            b_varchar("") + struct.pack("<i", line))
    return struct.pack("<BH", token, len(body)) + body


def env_change(kind, new, old):
    body = struct.pack("<B", kind) + b_varchar(new) + b_varchar(old)
    return b"\xe3" + struct.pack("<H", len(body)) + body


class SqlError(Exception):
    def __init__(self, number, message, severity=16):
        super().__init__(message)
        self.number, self.message, self.severity = number, message, severity


class Stall(Exception):
    pass


class World:
    """The server's databases, shared by every connection."""

    def __init__(self, databases, procs):
        self.lock = threading.Lock()
        self.dbs = {}
        for name in ["master", "tempdb", "model", "msdb"] + databases:
            self.add_db(name)
        self.procs = set(p.lower() for p in procs)

    def add_db(self, name):
        self.dbs[name] = {"schemas": {"dbo"}, "tables": {}}


def typed_set():
    columns = [Column("t", "text"), Column("big", "bigint"), Column("i", "int"), Column("small", "smallint"),
               Column("tiny", "tinyint"), Column("f", "float"), Column("r", "real"), Column("m", "money"),
               Column("b", "bit"), Column("dt", "datetime"), Column("g", "guid"), Column("bin", "binary"),
               Column("dec", "decimal")]
    guid = bytes.fromhex("33221100554477668899aabbccddeeff")
    rows = [["Grüße", -9000000000, 42, -7, 255, 0.1, 2.5, 12.3456, True, (45411, 14850036), guid,
             b"\x0a\xff", 12345],
            [None] * 13,
            ["", 0, 0, 0, 0, 2.0, 0.0, 0.0, False, (0, 0), guid, b"", 0]]
    return result_set(columns, rows)


class Session:
    def __init__(self, server, sock, conn_id):
        self.server, self.sock, self.id = server, sock, conn_id
        self.database = "master"

    # -- transport --
    def read_message(self):
        kind, payload = None, b""
        while True:
            header = self.recv_exact(8)
            if header is None:
                return None, None
            kind = header[0]
            status = header[1]
            length = struct.unpack(">H", header[2:4])[0]
            body = self.recv_exact(length - 8)
            if body is None:
                return None, None
            payload += body
            if status & 0x01:
                return kind, payload

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def send(self, kind, payload):
        size = 4096 - 8
        packet_id = 1
        while True:
            chunk, payload = payload[:size], payload[size:]
            status = 0x01 if not payload else 0x00
            self.sock.sendall(struct.pack(">BBHHBB", kind, status, len(chunk) + 8, 0, packet_id & 0xFF, 0) + chunk)
            packet_id += 1
            if not payload:
                return

    def log(self, **event):
        event = dict(conn=self.id, **event)
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(event, ensure_ascii=False) + "\n")

    def stall(self):
        # Reads and drops everything until the client gives up.
        while self.sock.recv(65536):
            pass

    # -- protocol --
    def run(self):
        kind, payload = self.read_message()
        if kind != PRELOGIN:
            return
        encryption = self.prelogin_option(payload, 0x01)
        if encryption != ENCRYPT_NOT_SUP:
            self.log(event="refused", encryption=encryption)
            return
        self.log(event="prelogin", encryption=encryption)
        if self.server.stall_mode == "prelogin":
            return self.stall()
        self.send(REPLY, self.prelogin_reply())
        kind, payload = self.read_message()
        if kind != LOGIN7:
            return
        if not self.login(payload):
            return
        while True:
            kind, payload = self.read_message()
            if kind is None:
                return
            if kind == ATTENTION:
                self.send(REPLY, done(0x20))
                continue
            if kind != SQL_BATCH:
                continue
            headers = struct.unpack("<I", payload[:4])[0]
            sql = payload[headers:].decode("utf-16-le", "replace")
            self.log(event="batch", database=self.database, sql=sql)
            if self.server.stall_mode == "batch":
                return self.stall()
            try:
                reply = self.batch(sql)
            except Stall:
                return self.stall()
            self.send(REPLY, reply)

    @staticmethod
    def prelogin_option(payload, token):
        i = 0
        while i < len(payload) and payload[i] != 0xFF:
            t, offset, length = struct.unpack(">BHH", payload[i:i + 5])
            if t == token and length >= 1:
                return payload[offset]
            i += 5
        return None

    @staticmethod
    def prelogin_reply():
        options = [(0x00, bytes([16, 0, 0x07, 0xD0, 0, 0])), (0x01, bytes([ENCRYPT_NOT_SUP])),
                   (0x02, b"\x00"), (0x03, b""), (0x04, b"\x00")]
        offset = len(options) * 5 + 1
        head, data = b"", b""
        for token, value in options:
            head += struct.pack(">BHH", token, offset + len(data), len(value))
            data += value
        return head + b"\xff" + data

    def login(self, p):
        def field(at):
            offset, count = struct.unpack("<HH", p[at:at + 4])
            return p[offset:offset + count * 2]

        user = field(40).decode("utf-16-le")
        raw = field(44)
        password = bytes((((b ^ 0xA5) << 4) & 0xF0) | ((b ^ 0xA5) >> 4) for b in raw).decode("utf-16-le")
        database = field(68).decode("utf-16-le") or "master"
        if user != "sa" or password != self.server.password:
            self.log(event="login", user=user, database=database, ok=False)
            reply = error_token(18456, "Login failed for user '%s'." % user, severity=14) + done(0x02)
            self.send(REPLY, reply)
            return False
        with self.server.world.lock:
            known = database in self.server.world.dbs
        if not known:
            self.log(event="login", user=user, database=database, ok=False)
            reply = (error_token(4060, 'Cannot open database "%s" requested by the login. The login failed.' % database,
                                 severity=11) + done(0x02))
            self.send(REPLY, reply)
            return False
        self.database = database
        self.log(event="login", user=user, database=database, ok=True)
        ack = struct.pack(">BI", 1, 0x74000004) + b_varchar("Microsoft SQL Server") + bytes([16, 0, 0x07, 0xD0])
        reply = (env_change(1, database, "master") + env_change(4, "4096", "4096") +
                 b"\xad" + struct.pack("<H", len(ack)) + ack + done())
        self.send(REPLY, reply)
        return True

    def batch(self, sql):
        statements = [s for s in split_statements(sql) if s.strip()]
        if not statements:
            return done()
        out = b""
        for index, statement in enumerate(statements):
            last = index == len(statements) - 1
            try:
                tokens, count = self.statement(statement.strip())
            except SqlError as e:
                return out + error_token(e.number, e.message, severity=e.severity) + done(0x02)
            out += tokens + done(count=count, more=not last)
        return out

    def db(self):
        return self.server.world.dbs[self.database]

    def statement(self, s):
        w = self.server.world
        s = re.sub(r"^(?:--[^\n]*\n|\s)+", "", s)
        if not s or s.startswith("/*") or s.startswith("--"):
            return b"", None
        m = lambda pattern: re.match(pattern, s, re.I | re.S)
        with w.lock:
            if m(r"^WAITFOR\b"):
                raise Stall()
            if m(r"^SELECT name FROM sys\.databases"):
                names = sorted(n for n in w.dbs if n not in ("master", "tempdb", "model", "msdb"))
                return result_set([Column("name", "text")], [[n] for n in names]), None
            if m(r"^SELECT s\.name, t\.name, COALESCE"):
                tables = sorted(self.db()["tables"].items())
                return result_set([Column("schema", "text"), Column("table", "text"), Column("rows", "bigint")],
                                  [[k[0], k[1], len(v)] for k, v in tables]), None
            r = m(r"^IF DB_ID\(N'((?:[^']|'')*)'\) IS NULL CREATE DATABASE " + NAME + r"$")
            if r:
                name = unquote(r.group(1))
                if unbracket(r.group(2)) != name:
                    raise SqlError(102, "Incorrect syntax near 'CREATE'.", 15)
                if name not in w.dbs:
                    w.add_db(name)
                return b"", None
            r = m(r"^CREATE DATABASE " + NAME)
            if r:
                name = unbracket(r.group(1))
                if name in w.dbs:
                    raise SqlError(1801, "Database '%s' already exists. Choose a different database name." % name)
                w.add_db(name)
                return b"", None
            r = m(r"^ALTER DATABASE " + NAME)
            if r:
                name = unbracket(r.group(1))
                if self.database != "master":
                    raise SqlError(5058, "Option 'SINGLE_USER' cannot be set in database '%s'." % self.database)
                if name not in w.dbs:
                    raise SqlError(5011, "User does not have permission to alter database '%s', the database does "
                                         "not exist, or the database is not in a state that allows access checks." % name, 14)
                return b"", None
            r = m(r"^DROP DATABASE " + NAME)
            if r:
                name = unbracket(r.group(1))
                if name not in w.dbs:
                    raise SqlError(3701, "Cannot drop the database '%s', because it does not exist or you do not "
                                         "have permission." % name, 11)
                del w.dbs[name]
                return b"", None
            r = m(r"^IF SCHEMA_ID\(N'((?:[^']|'')*)'\) IS NULL EXEC\(N'CREATE SCHEMA (.*)'\)$")
            if r:
                name = unquote(r.group(1))
                inner = re.match(NAME + r"(\s+AUTHORIZATION\s+" + NAME + r")?$", unquote(r.group(2)), re.I | re.S)
                if not inner or unbracket(inner.group(1)) != name:
                    raise SqlError(102, "Incorrect syntax near 'SCHEMA'.", 15)
                self.db()["schemas"].add(name)
                return b"", None
            r = m(r"^CREATE SCHEMA " + NAME + r"(\s+AUTHORIZATION\s+" + NAME + r")?\s*$")
            if r:
                name = unbracket(r.group(1))
                if name in self.db()["schemas"]:
                    raise SqlError(2714, "There is already an object named '%s' in the database." % name)
                self.db()["schemas"].add(name)
                return b"", None
            r = m(r"^CREATE TABLE " + NAME + r"(?:\." + NAME + r")?")
            if r:
                schema, table = self.split(r.group(1), r.group(2))
                if schema not in self.db()["schemas"]:
                    raise SqlError(2760, 'The specified schema name "%s" either does not exist or you do not have '
                                         'permission to use it.' % schema)
                if (schema, table) in self.db()["tables"]:
                    raise SqlError(2714, "There is already an object named '%s' in the database." % table)
                self.db()["tables"][(schema, table)] = []
                return b"", None
            r = m(r"^INSERT INTO " + NAME + r"(?:\." + NAME + r")?.*?VALUES\s*(.*)$")
            if r:
                schema, table = self.split(r.group(1), r.group(2))
                rows = self.db()["tables"].get((schema, table))
                if rows is None:
                    raise SqlError(208, "Invalid object name '%s.%s'." % (schema, table))
                values = r.group(3)
                if "'dup'" in values:
                    raise SqlError(2627, "Violation of PRIMARY KEY constraint 'PK_%s'. Cannot insert duplicate key "
                                         "in object '%s.%s'. The duplicate key value is (1801)." % (table, schema, table), 14)
                tuples = [t for t in re.findall(r"\(([^()]*)\)", values)]
                for t in tuples:
                    rows.append(t)
                return b"", len(tuples)
            r = m(r"^(DROP|TRUNCATE) TABLE " + NAME + r"\." + NAME + r"$")
            if r:
                key = (unbracket(r.group(2)), unbracket(r.group(3)))
                if key not in self.db()["tables"]:
                    raise SqlError(3701, "Cannot drop the table '%s.%s', because it does not exist or you do not "
                                         "have permission." % key, 11)
                if r.group(1).upper() == "DROP":
                    del self.db()["tables"][key]
                else:
                    self.db()["tables"][key] = []
                return b"", None
            r = m(r"^SELECT CAST\(CASE WHEN OBJECT_ID\(N'((?:[^']|'')*)', N'P'\) IS NULL THEN 0 ELSE 1 END AS INT\)$")
            if r:
                name = unquote(r.group(1))
                if name.lower().endswith("norow"):
                    return result_set([Column("", "int")], []), None
                if name.lower().endswith("nullrow"):
                    return result_set([Column("", "int")], [[None]]), None
                exists = (self.database + "." + name).lower() in w.procs
                return result_set([Column("", "int")], [[1 if exists else 0]]), None
            if m(r"^SELECT \* FROM typed$"):
                return typed_set(), None
            r = m(r"^SELECT value FROM GENERATE_SERIES\(1, (\d+)\)$")
            if r:
                return result_set([Column("value", "int")], ([n] for n in range(1, int(r.group(1)) + 1))), None
            if m(r"^SELECT dt FROM odd_dates$"):
                # The type's first and last instants, then halves it never holds.
                dates = [(-53690, 0), (2958463, 25919999), (-53691, 0), (2958464, 0), (0, 25920000), (0, -1)]
                return result_set([Column("dt", "datetime")], [[d] for d in dates]), None
            r = m(r"^SELECT (-?\d+)(?: AS \w+)?$")
            if r:
                return result_set([Column("", "int")], [[int(r.group(1))]]), None
            r = m(r"^SELECT N?'((?:[^']|'')*)'(?: AS \w+)?$")
            if r:
                return result_set([Column("", "text")], [[unquote(r.group(1))]]), None
            r = m(r"^EXEC(?:UTE)?\s+" + NAME + r"(?:\." + NAME + r")?")
            if r:
                schema, name = self.split(r.group(1), r.group(2))
                if name.lower() == "three_rows":
                    return result_set([Column("n", "int")], [[1], [2], [3]]), 3
                if (self.database + "." + schema + "." + name).lower() not in w.procs:
                    raise SqlError(2812, "Could not find stored procedure '%s.%s'." % (schema, name))
                return b"", None
            r = m(r"^SELECT .* FROM " + NAME + r"\." + NAME + r"$")
            if r:
                schema, table = self.split(r.group(1), r.group(2))
                rows = self.db()["tables"].get((schema, table))
                if rows is None:
                    raise SqlError(208, "Invalid object name '%s.%s'." % (schema, table))
                return result_set([Column("v", "text")], [[v] for v in rows]), None
            if m(r"^SELECT\b") or m(r"^WITH\b"):
                raise SqlError(102, "Incorrect syntax near '%s'." % s.split()[-1][:20], 15)
            return b"", None

    @staticmethod
    def split(first, second):
        if second is None:
            return "dbo", unbracket(first)
        return unbracket(first), unbracket(second)


def split_statements(sql):
    out, current, i, quote = [], "", 0, None
    while i < len(sql):
        c = sql[i]
        if quote:
            current += c
            if c == quote:
                if i + 1 < len(sql) and sql[i + 1] == quote:
                    current += sql[i + 1]
                    i += 1
                else:
                    quote = None
        elif c in "'[":
            quote = "'" if c == "'" else "]"
            current += c
        elif c == ";":
            out.append(current)
            current = ""
        else:
            current += c
        i += 1
    out.append(current)
    return out


class Server:
    def __init__(self, args):
        self.password = args.password
        self.stall_mode = args.stall
        self.log_path = args.log
        self.log_lock = threading.Lock()
        self.world = World(args.db, args.proc)
        self.next_id = 0

    def serve(self, port):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(64)
        print("READY port=%d" % listener.getsockname()[1], flush=True)
        while True:
            sock, _ = listener.accept()
            self.next_id += 1
            threading.Thread(target=self.handle, args=(sock, self.next_id), daemon=True).start()

    def handle(self, sock, conn_id):
        try:
            Session(self, sock, conn_id).run()
        except (OSError, struct.error) as e:
            print("conn %d: %s" % (conn_id, e), file=sys.stderr, flush=True)
        finally:
            sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--password", default="VekL0cal!SqlEdge#246")
    parser.add_argument("--db", action="append", default=[])
    parser.add_argument("--proc", action="append", default=[])
    parser.add_argument("--stall", default="none", choices=["none", "prelogin", "batch"])
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    Server(args).serve(args.port)


if __name__ == "__main__":
    main()
