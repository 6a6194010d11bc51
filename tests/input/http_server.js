// Test server for the HTTP client. Usage: node http_server.js PORT FILE MODE
//   chunked  Node's http server, one chunk per res.write, sizes from a plan
//   framed   raw responses with hand-written chunk framing and extensions
//   cut      sends half the file with a Content-Length, then drops the link
//   split    sends the response header in three pieces, 30 ms apart
// Prints "listening" once it accepts connections; serves until killed.
'use strict';
const fs = require('fs');
const http = require('http');
const net = require('net');

const [port, file, mode] = process.argv.slice(2);
const data = fs.readFileSync(file);

// Small and large chunk sizes, so that the framing lands at many positions
// relative to the receiver's 50,008-byte slots.
function* plan() {
  let n = 0;
  for (;;) {
    yield 1 + (n % 61);
    yield 26;
    if (n % 5 === 0) yield 70001;
    yield 2 + ((n * 37) % 4093);
    n++;
  }
}

// Hands the chunks to send in groups of about 64 KiB, one group per
// millisecond, so that a test consumer keeps up with loopback speed; then
// calls done.
function eachChunk(send, done) {
  let pos = 0;
  const sizes = plan();
  const group = () => {
    const stop = Math.min(pos + 65536, data.length);
    while (pos < stop) {
      const size = Math.min(sizes.next().value, data.length - pos);
      send(data.subarray(pos, pos + size), pos);
      pos += size;
    }
    if (pos < data.length) setTimeout(group, 1); else done();
  };
  group();
}

let server;
if (mode === 'chunked') {
  server = http.createServer((req, res) => {
    res.writeHead(200, {'Content-Type': 'video/mp2t'});
    eachChunk((piece) => res.write(piece), () => res.end());
  });
  // The connection stays open long after the last chunk: the client must end
  // its reception at the last chunk, not wait for the server to close.
  server.keepAliveTimeout = 60000;
} else if (mode === 'framed') {
  server = net.createServer((socket) => {
    socket.once('data', () => {
      socket.write('HTTP/1.1 200 OK\r\nTransfer-Encoding:  Chunked \r\n\r\n');
      eachChunk((piece, pos) => {
        const extension = pos % 3 === 0 ? ';name=x' : '';
        socket.write(piece.length.toString(16) + extension + '\r\n');
        socket.write(piece);
        socket.write('\r\n');
      }, () => socket.end('0\r\n\r\n'));
    });
    socket.on('error', () => {});
  });
} else if (mode === 'cut') {
  server = net.createServer((socket) => {
    socket.once('data', () => {
      socket.write('HTTP/1.0 200 OK\r\nContent-Length: ' + data.length + '\r\n\r\n');
      socket.write(data.subarray(0, data.length >> 1), () => socket.destroy());
    });
    socket.on('error', () => {});
  });
} else if (mode === 'split') {
  server = net.createServer((socket) => {
    socket.once('data', () => {
      const pieces = ['HTTP/1.0 2', '00 OK\r\nContent-', 'Length: ' + data.length + '\r\n\r\n'];
      const next = () => {
        if (pieces.length > 0) {
          socket.write(pieces.shift());
          setTimeout(next, 30);
          return;
        }
        eachChunk((piece) => socket.write(piece), () => socket.end());
      };
      next();
    });
    socket.on('error', () => {});
  });
}
server.listen(Number(port), '127.0.0.1', () => console.log('listening'));
