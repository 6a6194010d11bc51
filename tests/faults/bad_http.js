// HTTP servers that misbehave, for the client's fault tests.
// Usage: node bad_http.js PORT FILE MODE
//   midchunk  chunked body: the first half of FILE in 4 KiB chunks, then the
//             head of one more chunk, and the connection is dropped
//   header    a status line and then header bytes without end, 2 MiB of
//             them, the connection held open
//   hugechunk a chunk size of 7FFFFFFF, then all of FILE, then close
//   bigchunk  the same with 7FFFFFFD, the largest size with its CR LF in 31 bits
// Prints "listening" once it accepts connections; serves until killed.
'use strict';
const fs = require('fs');
const net = require('net');

const [port, file, mode] = process.argv.slice(2);
const data = fs.readFileSync(file);

function send(socket) {
  if (mode === 'midchunk') {
    socket.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
    const half = data.length >> 1;
    for (let at = 0; at < half; at += 4096) {
      const piece = data.subarray(at, Math.min(at + 4096, half));
      socket.write(piece.length.toString(16) + '\r\n');
      socket.write(piece);
      socket.write('\r\n');
    }
    socket.write('1000\r\n');
    socket.write(data.subarray(half, half + 1000), () => socket.destroy());
  } else if (mode === 'header') {
    socket.write('HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n');
    const line = 'X-Padding: ' + 'a'.repeat(1000) + '\r\n';
    for (let i = 0; i < 2048; ++i) socket.write(line);
  } else if (mode === 'hugechunk' || mode === 'bigchunk') {
    const size = mode === 'hugechunk' ? '7FFFFFFF' : '7FFFFFFD';
    socket.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n' + size + '\r\n');
    socket.write(data, () => socket.end());
  }
}

const server = net.createServer((socket) => {
  socket.once('data', () => send(socket));
  socket.on('error', () => {});
});
server.listen(Number(port), '127.0.0.1', () => console.log('listening'));
