#!/usr/bin/python3
"""A loopback SSO endpoint for the installer pass: answers every POST with 200
and prints "POST <path> <bytes>" for each; writes its port to the file named
first once listening."""
import http.server
import os
import sys


class Endpoint(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", 0)), 1 << 20)
        self.rfile.read(length)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
        print("POST %s %d" % (self.path, length), flush=True)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Endpoint)
with open(sys.argv[1] + ".new", "w") as port:
    port.write("%d\n" % server.server_address[1])
os.rename(sys.argv[1] + ".new", sys.argv[1])
server.serve_forever()
