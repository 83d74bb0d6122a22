// A player on this computer as the system test drives it: it serves the test's tracks
// over HTTP on loopback, each with its content type, and controls the renderer with a real
// UPnP control point library. It prints the base URL of its tracks first, then reads one
// command per line and answers each with one line, all JSON:
//
//   {"call": [service, action, arguments]}  ->  {"ok": result}  or  {"fault": code, "text": text}
//
//   node player.js <tracks folder> <device description URL>
//
// The folder's types.json maps each track's file name to {"type": content type}, and with
// "cut": n the server stops after n bytes of the body by closing the connection, though
// its header promised the whole file.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const readline = require('node:readline');
const DeviceClient = require('upnp-device-client');

const [folder, location] = process.argv.slice(2);
const client = new DeviceClient(location);

function serve(req, res) {
  try {
    serveTrack(req, res);
  } catch (err) {
    console.error(`player: ${err.stack || err}`);
    res.writeHead(500).end();
  }
}

function serveTrack(req, res) {
  const name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname.slice(1));
  const types = JSON.parse(fs.readFileSync(path.join(folder, 'types.json'), 'utf8'));
  const track = Object.hasOwn(types, name) ? types[name] : undefined;
  if (track === undefined || req.method !== 'GET') {
    res.writeHead(404).end();
    return;
  }
  const body = fs.readFileSync(path.join(folder, name));
  res.writeHead(200, { 'Content-Type': track.type, 'Content-Length': body.length });
  if (track.cut === undefined) {
    res.end(body);
    return;
  }
  res.write(body.subarray(0, track.cut), () => res.socket.destroy());
}

function call(service, action, args) {
  return new Promise((resolve) =>
    client.callAction(service, action, args, (err, result) => {
      if (!err) resolve({ ok: result });
      // The library writes the fault's description followed by " (code)".
      else if (err.code === 'EUPNP') {
        resolve({ fault: Number(err.errorCode), text: err.message.slice(0, err.message.lastIndexOf(' (')) });
      }
      else resolve({ fault: 0, text: String(err.message || err) });
    }));
}

async function main() {
  const server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  console.log(JSON.stringify({ base: `http://127.0.0.1:${server.address().port}/` }));

  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const command = JSON.parse(line);
    const [service, action, args] = command.call;
    console.log(JSON.stringify(await call(service, action, args)));
  }
  server.close();
  server.closeAllConnections();
}

main().catch((err) => {
  console.log(JSON.stringify({ fault: 0, text: `player: ${err.stack || err}` }));
  process.exit(1);
});
