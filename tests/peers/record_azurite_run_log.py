#!/usr/bin/env python3
"""Records the debug log of the real Azurite while a workflow run's storage
requests happen among the runtime's polling, for the storage-strip fixtures.

    record_azurite_run_log.py OUT.log

Starts Azurite from this folder's node_modules on free loopback ports in a
private temporary folder, with --debug. Before the run window: a container
and the runtime's job table with one job. Inside it, between polling GETs of
that job (200), history queries (200) and container listings written the
way the program's blob client writes them (comp before restype): a blob PUT
(201), a GET of a missing blob (404) and an entity read from a missing table
(404 TableNotFound). Prints the window's first and last stamps."""

import base64
import datetime
import email.utils
import hashlib
import hmac
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ACCOUNT = "devstoreaccount1"
KEY = base64.b64decode("Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==")
HERE = os.path.dirname(os.path.abspath(__file__))
JOBS = "flow7f3a9c2e1b04d5jobdefinitions"
HISTORIES = "flow7f3a9c2e1b04d5histories"
JOB_KEY = "FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_:4FRDERS"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sign(text):
    return base64.b64encode(hmac.new(KEY, text.encode(), hashlib.sha256).digest()).decode()


def send(method, url, headers, body=b""):
    request = urllib.request.Request(url, data=body if body else None, method=method, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


def blob(port, method, path, query=(), body=b""):
    date = email.utils.formatdate(usegmt=True)
    headers = {"x-ms-date": date, "x-ms-version": "2021-08-06"}
    if method == "PUT" and "/" in path.strip("/"):
        headers["x-ms-blob-type"] = "BlockBlob"
    canon_headers = "".join(f"{k}:{v}\n" for k, v in sorted(headers.items()))
    resource = f"/{ACCOUNT}/{ACCOUNT}{path}" + "".join(f"\n{k}:{v}" for k, v in sorted(query))
    length = str(len(body)) if body else ""
    content_type = "application/json" if body else ""
    if body:
        headers["Content-Type"] = content_type
    to_sign = f"{method}\n\n\n{length}\n\n{content_type}\n\n\n\n\n\n\n{canon_headers}{resource}"
    headers["Authorization"] = f"SharedKey {ACCOUNT}:{sign(to_sign)}"
    url = f"http://127.0.0.1:{port}/{ACCOUNT}{path}"
    if query:
        url += "?" + "&".join(f"{k}={v}" for k, v in query)
    return send(method, url, headers, body)


def table(port, method, path, body=None):
    date = email.utils.formatdate(usegmt=True)
    headers = {"x-ms-date": date, "x-ms-version": "2019-02-02", "Accept": "application/json;odata=nometadata",
               "DataServiceVersion": "3.0"}
    data = b""
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    headers["Authorization"] = f"SharedKeyLite {ACCOUNT}:{sign(date + chr(10) + f'/{ACCOUNT}/{ACCOUNT}{path}')}"
    return send(method, f"http://127.0.0.1:{port}/{ACCOUNT}{path}", headers, data)


def wait_listening(port):
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit(f"Azurite did not listen on {port}")


def stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def main():
    out = sys.argv[1]
    work = tempfile.mkdtemp(prefix="azurite-record-")
    log = os.path.join(work, "debug.log")
    blob_port, queue_port, table_port = free_port(), free_port(), free_port()
    azurite = subprocess.Popen(
        ["node", os.path.join(HERE, "node_modules/azurite/dist/src/azurite.js"), "--location", work,
         "--blobHost", "127.0.0.1", "--blobPort", str(blob_port), "--queueHost", "127.0.0.1", "--queuePort",
         str(queue_port), "--tableHost", "127.0.0.1", "--tablePort", str(table_port), "--disableTelemetry",
         "--skipApiVersionCheck", "--silent", "--debug", log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for port in (blob_port, table_port):
            wait_listening(port)
        job_path = f"/{JOBS}(PartitionKey='P',RowKey='{JOB_KEY.replace(':', '%3A')}')"
        assert blob(blob_port, "PUT", "/inbox", [("restype", "container")]) == 201
        assert table(table_port, "POST", "/Tables", {"TableName": JOBS}) == 201
        assert table(table_port, "POST", "/Tables", {"TableName": HISTORIES}) == 201
        assert table(table_port, "POST", f"/{JOBS}", {"PartitionKey": "P", "RowKey": JOB_KEY}) == 201
        time.sleep(0.05)

        def poll():
            assert table(table_port, "GET", job_path) == 200
            assert table(table_port, "GET", f"/{HISTORIES}()") == 200
            assert blob(blob_port, "GET", "/inbox", [("comp", "list"), ("restype", "container")]) == 200

        start = stamp()
        time.sleep(0.01)
        poll()
        assert blob(blob_port, "PUT", "/inbox/order.json", body=b'{"id": 1}') == 201
        poll()
        assert blob(blob_port, "GET", "/inbox/missing.json") == 404
        poll()
        assert table(table_port, "GET", "/runstate(PartitionKey='p',RowKey='r')") == 404
        poll()
        time.sleep(0.01)
        end = stamp()
        time.sleep(0.5)
    finally:
        azurite.terminate()
        azurite.wait(timeout=30)
    shutil.copyfile(log, out)
    shutil.rmtree(work, ignore_errors=True)
    print(start, end)


if __name__ == "__main__":
    main()
