#!/usr/bin/python3
"""A small bulk-API server for the Elasticsearch exporter's tests.

HTTP/1.1 with keep-alive on 127.0.0.1 (or ::1 with --ipv6). Prints its port on the first line of
stdout, then appends one JSON line per request to the record file: the
request line, the header fields in order, the documents parsed with json,
whether every action line was exact, and the connection's number. Answers
the scripted statuses in order (then 200); can close after each answer or
stall (never answer) from a given request on.
"""
import argparse
import json
import socket
import sys
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--record", required=True)
parser.add_argument("--statuses", default="")
parser.add_argument("--close-after-response", action="store_true")
parser.add_argument("--ipv6", action="store_true", help="listen on ::1")
parser.add_argument("--stall-from", type=int, default=0, help="1-based request number; 0 never")
args = parser.parse_args()

statuses = [int(s) for s in args.statuses.split(",") if s]
lock = threading.Lock()
state = {"requests": 0, "connections": 0}


def parse_body(body):
    ok = body.endswith(b"\n")
    lines = body.split(b"\n")[:-1] if ok else body.split(b"\n")
    documents = []
    if len(lines) % 2:
        ok = False
    for i in range(0, len(lines) - 1, 2):
        if lines[i] != b'{"index": {}}':
            ok = False
        try:
            documents.append(json.loads(lines[i + 1].decode("utf-8")))
        except ValueError:
            ok = False
            documents.append(None)
    return ok, documents


def serve(conn, number):
    f = conn.makefile("rb")
    try:
        while True:
            line = f.readline()
            if not line:
                return
            request_line = line.decode("latin-1").rstrip("\r\n")
            headers = []
            while True:
                h = f.readline()
                if h in (b"\r\n", b"\n", b""):
                    break
                name, _, value = h.decode("latin-1").rstrip("\r\n").partition(":")
                headers.append([name, value.strip()])
            length = 0
            for name, value in headers:
                if name.lower() == "content-length":
                    length = int(value)
            body = f.read(length)
            ok, documents = parse_body(body)
            with lock:
                state["requests"] += 1
                index = state["requests"]
                status = statuses[index - 1] if index <= len(statuses) else 200
                with open(args.record, "a") as out:
                    out.write(json.dumps({"request_line": request_line, "headers": headers,
                                          "body_ok": ok, "documents": documents,
                                          "connection": number, "status": status}) + "\n")
            if args.stall_from and index >= args.stall_from:
                while conn.recv(4096):
                    pass
                return
            answer = b'{"took":1,"errors":false,"items":[]}'
            conn.sendall(b"HTTP/1.1 %d Scripted\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                         % (status, len(answer)) + answer)
            if args.close_after_response:
                return
    except OSError:
        return
    finally:
        conn.close()


server = socket.socket(socket.AF_INET6 if args.ipv6 else socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("::1" if args.ipv6 else "127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
while True:
    conn, _ = server.accept()
    with lock:
        state["connections"] += 1
        number = state["connections"]
    threading.Thread(target=serve, args=(conn, number), daemon=True).start()
