// A plain WebSocket peer on 127.0.0.1 for the media WebSocket client's tests, on the `ws`
// package. It prints "port N" once listening, then for each connection: the sub-protocol it
// chose, a ping with payload "kivo" and a binary message of 70,000 bytes of 7. It echoes every
// message, closes with 1000 on the message "close", and prints the pongs and the close code it
// sees ("pong <hex>", "close <code>").
'use strict';
const { WebSocketServer } = require('ws');

const server = new WebSocketServer({
  host: '127.0.0.1',
  port: 0,
  handleProtocols: (protocols) => (protocols.has('kivo') ? 'kivo' : false),
});

server.on('listening', () => console.log(`port ${server.address().port}`));

server.on('connection', (socket) => {
  console.log(`protocol ${socket.protocol}`);
  socket.on('pong', (data) => console.log(`pong ${data.toString('hex')}`));
  socket.on('message', (data, isBinary) => {
    if (data.toString() === 'close') {
      socket.close(1000, 'bye');
      return;
    }
    socket.send(data, { binary: isBinary });
  });
  socket.on('close', (code) => console.log(`close ${code}`));
  socket.ping(Buffer.from('kivo'));
  socket.send(Buffer.alloc(70000, 7));
});

// Never outlive the test that started it.
setTimeout(() => process.exit(0), 60000).unref();
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
