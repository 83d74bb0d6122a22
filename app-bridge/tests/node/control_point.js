// A player on this computer, with a real UPnP control point library: serves one track
// over HTTP on loopback, hands its URL to the renderer described at the given address,
// plays it and waits until the renderer has played it to the end. Prints one line per
// step; exits non-zero on the first difference.
//
//   node control_point.js <device description URL> <WAV file>
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const DeviceClient = require('upnp-device-client');

const [location, trackFile] = process.argv.slice(2);
const track = fs.readFileSync(trackFile);
const client = new DeviceClient(location);

function call(service, action, params) {
  return new Promise((resolve, reject) =>
    client.callAction(service, action, params, (err, result) => (err ? reject(err) : resolve(result))));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const player = http.createServer((req, res) => {
    if (req.url !== '/track.wav') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': track.length });
    res.end(track);
  });
  await new Promise((resolve) => player.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${player.address().port}/track.wav`;

  const device = await new Promise((resolve, reject) =>
    client.getDeviceDescription((err, desc) => (err ? reject(err) : resolve(desc))));
  assert.equal(device.friendlyName, 'Tessaline');
  console.log(`found ${device.UDN}`);

  await call('AVTransport', 'SetAVTransportURI', { InstanceID: 0, CurrentURI: url, CurrentURIMetaData: '' });
  await call('AVTransport', 'Play', { InstanceID: 0, Speed: 1 });
  const playing = await call('AVTransport', 'GetTransportInfo', { InstanceID: 0 });
  assert.equal(playing.CurrentTransportState, 'PLAYING');
  console.log(`playing ${url}`);

  for (let waited = 0; ; waited += 50) {
    assert.ok(waited < 60000, 'the track never ended');
    const info = await call('AVTransport', 'GetTransportInfo', { InstanceID: 0 });
    if (info.CurrentTransportState === 'STOPPED') break;
    assert.equal(info.CurrentTransportState, 'PLAYING');
    await sleep(50);
  }
  console.log('played to the end');
  player.close();
}

main().then(
  () => console.log('control point: all steps passed'),
  (err) => {
    console.log(`control point: ${err.stack || err}`);
    process.exit(1);
  });
