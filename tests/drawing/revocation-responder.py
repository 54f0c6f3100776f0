#!/usr/bin/env python3
"""revocation-responder.py DIR PORTFILE [PORT]: the revocation tests' responder on 127.0.0.1.

POST /ocsp is answered by `openssl ocsp` serving DIR's issuing CA index (openssl's own listener
binds every interface, so requests are handed to it one at a time through files); GET /ca.crl
sends DIR/ca.crl. DIR/ocsp-mode, read at every request, picks the answer's signer: "responder"
(the CA's delegated responder, the default), "ca" (the CA itself), "stranger" (a key no CA of
ours certified) or "stale" (the responder with its clock set two hours back, so the answer's
nextUpdate has passed). The port (0: any free one) is written to PORTFILE once listening.
"""
import http.server
import os
import subprocess
import sys
import tempfile

directory, port_file = sys.argv[1], sys.argv[2]
port = int(sys.argv[3]) if len(sys.argv) > 3 else 0


def ocsp(request):
    mode_file = os.path.join(directory, "ocsp-mode")
    mode = open(mode_file).read().strip() if os.path.exists(mode_file) else "responder"
    signer = {"ca": "ca/cert", "stranger": "stranger"}.get(mode, "responder")
    key = "ca/key.pem" if mode == "ca" else signer + ".key"
    cert = signer + ".pem" if mode != "ca" else "ca/cert.pem"
    with tempfile.TemporaryDirectory(dir=directory) as work:
        with open(os.path.join(work, "req.der"), "wb") as out:
            out.write(request)
        command = ["openssl", "ocsp", "-index", os.path.join(directory, "ca/index.txt"),
                   "-CA", os.path.join(directory, "ca.pem"), "-rsigner", os.path.join(directory, cert),
                   "-rkey", os.path.join(directory, key), "-reqin", os.path.join(work, "req.der"),
                   "-respout", os.path.join(work, "resp.der"), "-nmin", "60"]
        if mode == "stale":
            command = ["faketime", "-f", "-2h"] + command
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(work, "resp.der"), "rb") as answer:
            return answer.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        if self.path != "/ocsp":
            return self.send_error(404)
        request = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            self.reply(ocsp(request), "application/ocsp-response")
        except subprocess.CalledProcessError:
            self.send_error(500)

    def do_GET(self):
        if self.path != "/ca.crl":
            return self.send_error(404)
        with open(os.path.join(directory, "ca.crl"), "rb") as crl:
            self.reply(crl.read(), "application/pkix-crl")

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer.allow_reuse_address = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]) + "\n")
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
