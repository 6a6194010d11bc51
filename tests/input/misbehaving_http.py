#!/usr/bin/env python3
"""HTTP server for the client's tests that behaves as real servers do, and
worse. Usage: misbehaving_http.py PORT FILE [OTHER_PORT]

The request path picks the behaviour; FILE is the body:
  /plain.ts        HTTP/1.0, Content-Length, as fast as the client reads
  /chunked.ts      HTTP/1.1 chunked, chunks of 1 to 70,000 bytes
  /keepalive.ts    HTTP/1.1 with Content-Length, then the connection stays
                   open for 30 s (a keep-alive server waiting for the next
                   request)
  /ok-lower.ts     status line "HTTP/1.1 200 Ok"
  /bare.ts         status line "HTTP/1.1 200" (no reason phrase)
  /hop/N/x.ts      302 to /hop/N-1/x.ts; /hop/0/x.ts serves the body
  /hops-abs/N/x.ts the same with absolute http:// locations
  /away.ts         307 to http://127.0.0.1:OTHER_PORT/open.ts (another server)
  /open.ts         serves the body only to a request without Authorization
  /header/N.ts     a 200 response whose header holds N bytes of X- lines
  /to-private.ts   301 to /private.ts
  /private.ts      serves the body only to Basic credentials "u@x:pa@ss"
  /missing.ts      404 Not Found
  /teapot.ts       418 with the reason "I Like Tea"
"""
import base64
import socket
import socketserver
import sys
import time

PORT = int(sys.argv[1])
BODY = open(sys.argv[2], 'rb').read()
OTHER = int(sys.argv[3]) if len(sys.argv) > 3 else PORT
CREDENTIALS = 'Basic ' + base64.b64encode(b'u@x:pa@ss').decode()


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        data = b''
        while b'\r\n\r\n' not in data:
            piece = self.request.recv(4096)
            if not piece:
                return None, {}
            data += piece
        lines = data.split(b'\r\n\r\n')[0].decode('latin-1').split('\r\n')
        path = lines[0].split(' ')[1]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(':')
            headers[name.strip().lower()] = value.strip()
        return path, headers

    def send(self, data):
        self.request.sendall(data)

    def answer(self, status, extra='', body=b''):
        self.send(('HTTP/1.1 %s\r\n%sContent-Length: %d\r\n\r\n' % (status, extra, len(body))).encode() + body)

    def body_with_length(self, status_line):
        self.send(('%s\r\nContent-Type: video/mp2t\r\nContent-Length: %d\r\n\r\n'
                   % (status_line, len(BODY))).encode())
        self.send(BODY)

    def chunked(self):
        self.send(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n')
        pos, n = 0, 0
        while pos < len(BODY):
            size = min([1 + n % 61, 26, 70000, 2 + (n * 37) % 4093][n % 4], len(BODY) - pos)
            self.send(b'%x\r\n' % size + BODY[pos:pos + size] + b'\r\n')
            pos += size
            n += 1
        self.send(b'0\r\n\r\n')

    def handle(self):
        path, headers = self.read_request()
        if path is None:
            return
        parts = path.split('/')
        if path == '/plain.ts':
            self.body_with_length('HTTP/1.0 200 OK')
        elif path == '/chunked.ts':
            self.chunked()
        elif path == '/keepalive.ts':
            self.body_with_length('HTTP/1.1 200 OK')
            time.sleep(30)
        elif path == '/ok-lower.ts':
            self.body_with_length('HTTP/1.1 200 Ok')
        elif path == '/bare.ts':
            self.body_with_length('HTTP/1.1 200')
        elif parts[1] in ('hop', 'hops-abs') and len(parts) == 4:
            left = int(parts[2])
            if left == 0:
                self.body_with_length('HTTP/1.1 200 OK')
                return
            target = '/%s/%d/%s' % (parts[1], left - 1, parts[3])
            if parts[1] == 'hops-abs':
                target = 'http://127.0.0.1:%d%s' % (PORT, target)
            self.answer('302 Found', 'Location: %s\r\n' % target)
        elif path == '/away.ts':
            self.answer('307 Temporary Redirect', 'Location: http://127.0.0.1:%d/open.ts\r\n' % OTHER)
        elif path == '/open.ts':
            if 'authorization' in headers:
                self.answer('400 Credentials Sent To Another Host')
            else:
                self.body_with_length('HTTP/1.1 200 OK')
        elif parts[1] == 'header':
            size = int(parts[2].split('.')[0])
            lines = ''
            while len(lines) < size:
                lines += 'X-Filler-%06d: %s\r\n' % (len(lines), 'f' * 60)
            self.send(('HTTP/1.1 200 OK\r\n%sContent-Length: %d\r\n\r\n' % (lines, len(BODY))).encode())
            self.send(BODY)
        elif path == '/to-private.ts':
            self.answer('301 Moved Permanently', 'Location: /private.ts\r\n')
        elif path == '/private.ts':
            if headers.get('authorization') == CREDENTIALS:
                self.body_with_length('HTTP/1.1 200 OK')
            else:
                self.answer('401 Unauthorized', 'WWW-Authenticate: Basic realm="t"\r\n')
        elif path == '/teapot.ts':
            self.answer('418 I Like Tea')
        else:
            self.answer('404 Not Found')


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early (a refused header) is expected


with Server(('127.0.0.1', PORT), Handler) as server:
    print('listening', flush=True)
    server.serve_forever()
