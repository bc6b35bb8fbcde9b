#!/usr/bin/env python3
"""A small HTTP server for tests, on 127.0.0.1 only.

Serves the files under --root. Paths that begin with "/_" ask for a misbehaviour instead:
  /_status/<code>/<any>        answers <code> with a short body
  /_close/<bytes>/<file>       announces the whole file but sends <bytes> bytes, then closes
  /_redirect/<n>/<file>        redirects (302) n times, then serves <file>
  /_stall/<seconds>/<file>     sends half of the file, waits <seconds>, then sends the rest
  /_trickle/<seconds>/<file>   announces the whole file and sends one byte every <seconds>
Each request is appended to --log as its request line ("GET /path") and its header lines,
followed by an empty line, before it is answered. When listening, the port number is written
to --ready.
"""

import argparse
import http.server
import os
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.record()
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = path.split("/")
        if len(parts) >= 4 and parts[1] in ("_status", "_close", "_redirect", "_stall", "_trickle"):
            kind, arg, rest = parts[1], int(parts[2]), "/".join(parts[3:])
            if kind == "_status":
                self.answer(arg, b"status %d\n" % arg)
            elif kind == "_redirect":
                target = "/_redirect/%d/%s" % (arg - 1, rest) if arg > 1 else "/" + rest
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                body = self.file_body(rest)
                if body is None:
                    self.answer(404, b"missing\n")
                elif kind == "_close":
                    self.start(200, len(body))
                    self.wfile.write(body[:arg])
                    self.wfile.flush()
                    self.close_connection = True
                elif kind == "_trickle":
                    self.start(200, len(body))
                    self.wfile.flush()
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(arg)
                else:
                    half = len(body) // 2
                    self.start(200, len(body))
                    self.wfile.write(body[:half])
                    self.wfile.flush()
                    time.sleep(arg)
                    self.wfile.write(body[half:])
            return
        body = self.file_body(path.lstrip("/"))
        if body is None:
            self.answer(404, b"missing\n")
        else:
            self.start(200, len(body))
            self.wfile.write(body)

    def record(self):
        lines = [self.requestline.rsplit(" ", 1)[0]]
        lines += ["%s: %s" % (k, v) for k, v in self.headers.items()]
        with Handler.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write("\n".join(lines) + "\n\n")

    def file_body(self, relative):
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, relative))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def start(self, code, length):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def answer(self, code, body):
        self.start(code, len(body))
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log_path = args.log
    open(args.log, "a").close()
    with open(args.ready + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.ready + ".tmp", args.ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
