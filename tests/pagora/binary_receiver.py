#!/usr/bin/python3
"""Stand-in for the page-forwarding exporter's binary receiver, for tests.

Serves HTTP/1.1 on 127.0.0.1 (a free port, printed first) or on a unix
socket (--unix PATH, then 0 is printed). Every POST is appended to the
record file as one JSON line: path, headers in order, body length and
CRC-32, and for schemas whether the body parses as JSON. Page requests
(/data/...) are answered from --answers, a JSON list of
{"status": n, "body": text} taken in order (then 200 with an empty body),
or never answered with --hold. Other requests get 200 with "{}".
"""
import argparse
import http.server
import json
import os
import socketserver
import threading
import zlib

parser = argparse.ArgumentParser()
parser.add_argument("--record", required=True)
parser.add_argument("--answers", default="[]")
parser.add_argument("--hold", action="store_true")
parser.add_argument("--unix")
args = parser.parse_args()
answers = json.loads(args.answers)
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        record = {"method": self.command, "path": self.path,
                  "headers": [[k, v] for k, v in self.headers.items()],
                  "length": len(body), "crc": zlib.crc32(body) & 0xFFFFFFFF}
        if self.path.startswith("/schema/"):
            try:
                json.loads(body)
                record["json_ok"] = True
            except ValueError:
                record["json_ok"] = False
        status, text = 200, "{}"
        with lock:
            with open(args.record, "a") as out:
                out.write(json.dumps(record) + "\n")
            if self.path.startswith("/data/"):
                status, text = 200, ""
                if answers:
                    a = answers.pop(0)
                    status, text = a["status"], a["body"]
        if self.path.startswith("/data/") and args.hold:
            threading.Event().wait()
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *unused):
        pass

    def address_string(self):
        return "local"


class TcpServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


if args.unix:
    if os.path.exists(args.unix):
        os.unlink(args.unix)
    server = UnixServer(args.unix, Handler)
    print(0, flush=True)
else:
    server = TcpServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
server.serve_forever()
