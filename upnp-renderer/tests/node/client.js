// Plays a control point's part against the renderer with a real UPnP client
// library: reads the descriptions, loads and plays a track, reads the transport
// and the position, sets and reads the volume, and expects a fault for a second
// instance. Prints one line per step; exits non-zero on the first difference.
'use strict';
const assert = require('node:assert/strict');
const DeviceClient = require('upnp-device-client');

const port = process.argv[2];
const client = new DeviceClient(`http://127.0.0.1:${port}/device.xml`);

function call(service, action, params) {
  return new Promise((resolve, reject) =>
    client.callAction(service, action, params, (err, result) => (err ? reject(err) : resolve(result))));
}

function describe(service) {
  return new Promise((resolve, reject) =>
    client.getServiceDescription(service, (err, desc) => (err ? reject(err) : resolve(desc))));
}

async function main() {
  const device = await new Promise((resolve, reject) =>
    client.getDeviceDescription((err, desc) => (err ? reject(err) : resolve(desc))));
  assert.equal(device.deviceType, 'urn:schemas-upnp-org:device:MediaRenderer:1');
  assert.equal(device.friendlyName, 'Tessaline');
  assert.equal(device.UDN, 'uuid:5a1f0c2e-0000-4000-8000-00000000beef');
  assert.deepEqual(Object.keys(device.services).sort(),
    ['urn:upnp-org:serviceId:AVTransport', 'urn:upnp-org:serviceId:ConnectionManager',
     'urn:upnp-org:serviceId:RenderingControl']);
  console.log('device description read');

  const avt = await describe('AVTransport');
  assert.equal(Object.keys(avt.actions).length, 15);
  assert.deepEqual(avt.actions.GetPositionInfo.outputs.map((o) => o.name),
    ['Track', 'TrackDuration', 'TrackMetaData', 'TrackURI', 'RelTime', 'AbsTime', 'RelCount', 'AbsCount']);
  const rcs = await describe('RenderingControl');
  assert.equal(Object.keys(rcs.actions).length, 9);
  const cm = await describe('ConnectionManager');
  assert.equal(Object.keys(cm.actions).length, 3);
  console.log('service descriptions read');

  const metadata = '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"><item><dc:title>A &amp; B</dc:title>' +
    '<res duration="0:03:25.000">http://127.0.0.1:9/a.dsf</res></item></DIDL-Lite>';
  await call('AVTransport', 'SetAVTransportURI',
    { InstanceID: 0, CurrentURI: 'http://127.0.0.1:9/a.dsf', CurrentURIMetaData: metadata });
  await call('AVTransport', 'Play', { InstanceID: 0, Speed: 1 });
  console.log('track loaded and played');

  const info = await call('AVTransport', 'GetTransportInfo', { InstanceID: 0 });
  assert.deepEqual(info,
    { CurrentTransportState: 'PLAYING', CurrentTransportStatus: 'OK', CurrentSpeed: '1' });
  const position = await call('AVTransport', 'GetPositionInfo', { InstanceID: 0 });
  assert.equal(position.Track, '1');
  assert.equal(position.TrackDuration, '0:03:25');
  assert.equal(position.TrackURI, 'http://127.0.0.1:9/a.dsf');
  assert.equal(position.TrackMetaData, metadata);
  assert.equal(position.RelTime, '1:02:05');
  assert.equal(position.AbsCount, '2147483647');
  console.log('transport and position read');

  await call('RenderingControl', 'SetVolume', { InstanceID: 0, Channel: 'Master', DesiredVolume: 50 });
  const volume = await call('RenderingControl', 'GetVolume', { InstanceID: 0, Channel: 'Master' });
  assert.equal(volume.CurrentVolume, '50');
  console.log('volume set and read');

  await assert.rejects(call('AVTransport', 'GetTransportInfo', { InstanceID: 1 }), (err) => {
    assert.equal(err.code, 'EUPNP');
    assert.equal(err.statusCode, 500);
    assert.equal(err.errorCode, '718');
    assert.equal(err.message, 'Invalid InstanceID (718)');
    return true;
  });
  console.log('fault for instance 1');

  const protocols = await call('ConnectionManager', 'GetProtocolInfo', {});
  assert.match(protocols.Sink, /^http-get:\*:audio\/dsf:\*,/);
  console.log('protocol info read');
}

main().then(() => console.log('client: all steps passed'), (err) => {
  console.error('client:', err);
  process.exit(1);
});
