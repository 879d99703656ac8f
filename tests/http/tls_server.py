#!/usr/bin/env python3
"""HTTPS test server for the HTTP client's tests.

Usage: tls_server.py DIR

Makes a test certificate authority and a server certificate for IP 127.0.0.1
in DIR (once; openssl), then serves HTTPS and plain HTTP on 127.0.0.1 at
ports the system picks, prints "PORTS <https> <http>" on standard output and
runs until standard input closes. Every request is appended to DIR/requests.log
before it is answered, one line of tab-separated fields:
scheme, method, path, Cookie header, body as hex, If-Modified-Since header.

Paths:
  /ok          200 "ok", text/plain, with the header line "X-Test:  v "
  /404         404 with the body "missing page"
  /echo        200, the request body back
  /headers     200, the request's header block as the body
  /redir/N     302 to /redir/N-1; /redir/0 answers 200 "done"
  /loop        302 to itself
  /to-http     302 to http://127.0.0.1:<http port>/plain
  /stall       sends nothing until /release (or 60 s), then 200
  /partial     Content-Length 3, sends "a", then "bc" after /release
  /nolength    200 "abc" without Content-Length (closes the connection)
  /release     200; lets /stall and /partial go on
  /s/...       the answer DIR/routes.tsv holds for the path (read at every
               request), one line per path of tab-separated fields: path,
               status, body as hex, then "Name: value" header lines; a path
               it does not hold answers 404
  any path     that routes.tsv holds (with its query) answers the same way,
               before the built-in paths above. Two header lines are
               instructions, not sent: "X-Test-Hold: 1" waits for /release
               (or 60 s) before answering, "X-Test-Drop: 1" closes the
               connection without an answer
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading

STALL_LIMIT = 60  # seconds; a stalled answer never outlives the test


def make_certificates(folder):
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, pem = os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")
    if os.path.exists(pem):
        return pem, key
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem,
                    "-subj", "/CN=Flamelux test CA"], check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", key, "-out", pem,
                    "-subj", "/CN=127.0.0.1", "-CA", ca_pem, "-CAkey", ca_key,
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return pem, key


class State:
    def __init__(self, folder):
        self.folder = folder
        self.log_path = os.path.join(folder, "requests.log")
        self.log_lock = threading.Lock()
        self.release = threading.Event()
        self.plain_port = 0

    def route(self, path):
        try:
            with open(os.path.join(self.folder, "routes.tsv")) as f:
                for line in f:
                    fields = line.rstrip("\n").split("\t")
                    if fields[0] == path:
                        headers = [tuple(h.split(": ", 1)) for h in fields[3:] if h]
                        return int(fields[1]), bytes.fromhex(fields[2]), headers
        except FileNotFoundError:
            pass
        return None

    def log(self, fields):
        with self.log_lock, open(self.log_path, "a") as f:
            f.write("\t".join(fields) + "\n")


def make_handler(state, scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, code, body=b"", headers=(), length=True):
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            if length:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def handle_any(self):
            n = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(n) if n else b""
            state.log([scheme, self.command, self.path, self.headers.get("Cookie", ""), body.hex(),
                       self.headers.get("If-Modified-Since", "")])
            p = self.path
            found = state.route(p)
            if found is not None:
                headers = [h for h in found[2] if not h[0].startswith("X-Test-")]
                instructions = {h[0] for h in found[2]} - {h[0] for h in headers}
                if "X-Test-Drop" in instructions:
                    self.close_connection = True
                    return
                if "X-Test-Hold" in instructions:
                    state.release.wait(STALL_LIMIT)
                self.answer(found[0], found[1], headers, length=found[0] != 304)
            elif p.startswith("/s/"):
                self.answer(404, b"no route")
            elif p == "/ok":
                self.answer(200, b"ok", [("Content-Type", "text/plain"), ("X-Test", " v ")])
            elif p == "/404":
                self.answer(404, b"missing page")
            elif p.split("?")[0] == "/echo":
                self.answer(200, body)
            elif p == "/headers":
                self.answer(200, str(self.headers).encode())
            elif p.startswith("/redir/"):
                left = int(p[len("/redir/"):])
                if left > 0:
                    self.answer(302, headers=[("Location", "/redir/%d" % (left - 1))])
                else:
                    self.answer(200, b"done")
            elif p == "/loop":
                self.answer(302, headers=[("Location", "/loop")])
            elif p == "/to-http":
                self.answer(302, headers=[("Location", "http://127.0.0.1:%d/plain" % state.plain_port)])
            elif p == "/stall":
                state.release.wait(STALL_LIMIT)
                self.answer(200, b"late")
            elif p == "/partial":
                self.send_response(200)
                self.send_header("Content-Length", "3")
                self.end_headers()
                self.wfile.write(b"a")
                self.wfile.flush()
                state.release.wait(STALL_LIMIT)
                self.wfile.write(b"bc")
            elif p == "/nolength":
                self.answer(200, b"abc", length=False)
            elif p == "/release":
                state.release.set()
                self.answer(200, b"released")
            else:
                self.answer(404, b"unknown path")

        do_GET = handle_any
        do_POST = handle_any

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # rejects the certificate or stalls holds up no one else.
        if self.tls is not None:
            request = self.tls.wrap_socket(request, server_side=True)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are expected


def main():
    folder = sys.argv[1]
    pem, key = make_certificates(folder)
    state = State(folder)
    plain = Server(("127.0.0.1", 0), make_handler(state, "http"))
    state.plain_port = plain.server_address[1]
    secure = Server(("127.0.0.1", 0), make_handler(state, "https"))
    secure.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    secure.tls.load_cert_chain(pem, key)
    for s in (plain, secure):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (secure.server_address[1], plain.server_address[1]), flush=True)
    sys.stdin.read()
    state.release.set()
    os._exit(0)


if __name__ == "__main__":
    main()
