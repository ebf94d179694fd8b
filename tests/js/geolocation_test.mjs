// Tests for js/geolocation.js, the W3C Geolocation API over the native
// "Geolocation" service. velum.js and geolocation.js run in a fresh vm
// context per test; the shell's side records every command and lets the test
// answer it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './support/page.mjs';

function loadGeolocation() {
  const { window, commands, nativeCallback } = loadPage(['geolocation.js'], {
    service: 'Geolocation',
    globals: { navigator: {}, clearTimeout, Date },
  });
  const answer = (command, status, message, keep) => nativeCallback(command, status, message, keep ? 1 : 0);
  return { window, commands, answer, geo: window.navigator.geolocation };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function nativeFix(overrides) {
  return Object.assign({
    latitude: 48.8584, longitude: 2.2945, altitude: 0, accuracy: 12, altitudeAccuracy: -1,
    heading: -1, velocity: -1, timestamp: Date.now(),
  }, overrides);
}

test('a position maps unknown values to null and keeps known ones', () => {
  const cases = [
    [{}, { altitude: null, altitudeAccuracy: null, heading: null, speed: null }],
    [{ altitude: 35, altitudeAccuracy: 12, heading: 90, velocity: 1.5 },
      { altitude: 35, altitudeAccuracy: 12, heading: 90, speed: 1.5 }],
    [{ altitude: 0, altitudeAccuracy: 3, heading: 0, velocity: 0 },  // zero is a value, not "unknown"
      { altitude: 0, altitudeAccuracy: 3, heading: 0, speed: 0 }],
  ];
  for (const [native, expected] of cases) {
    const { commands, answer, geo } = loadGeolocation();
    let position = null;
    geo.getCurrentPosition((p) => { position = p; });
    answer(commands[0], 1, nativeFix(native), false);
    assert.equal(position.coords.latitude, 48.8584);
    assert.equal(position.coords.accuracy, 12);
    for (const [key, value] of Object.entries(expected)) assert.equal(position.coords[key], value, key);
    assert.equal(JSON.parse(JSON.stringify(position)).coords.speed, expected.speed);
  }
});

test('getCurrentPosition passes its options and turns native errors into position errors', () => {
  const { commands, answer, geo, window } = loadGeolocation();
  const errors = [];
  geo.getCurrentPosition(() => assert.fail('no position'), (e) => errors.push(e), { enableHighAccuracy: 1, timeout: 2500.4 });
  geo.getCurrentPosition(() => assert.fail('no position'), (e) => errors.push(e));
  assert.deepEqual(commands.map((c) => [c.action, c.args]),
    [['getLocation', [true, 2500]], ['getLocation', [false, null]]]);
  answer(commands[0], 9, { code: 1, message: '' }, false);
  answer(commands[1], 9, { code: 2 }, false);
  assert.deepEqual(errors.map((e) => [e.code, e.message]), [[1, ''], [2, '']]);
  assert.equal(errors[0].PERMISSION_DENIED, 1);
  assert.equal(window.velum.geolocation.GeolocationPositionError.TIMEOUT, 3);
});

test('maximumAge reuses the last position; a zero or negative timeout without one fails at once', async () => {
  const { commands, answer, geo } = loadGeolocation();
  const seen = [];
  geo.getCurrentPosition(() => seen.push('no cache'), (e) => seen.push('timeout ' + e.code), { timeout: -5 });
  await tick();
  assert.deepEqual(seen, ['timeout 3']);
  assert.equal(commands.length, 0);

  geo.getCurrentPosition((p) => seen.push('fresh ' + p.coords.latitude));
  answer(commands[0], 1, nativeFix({ latitude: 10, timestamp: Date.now() - 5000 }), false);
  geo.getCurrentPosition((p) => seen.push('cached ' + p.coords.latitude), null, { maximumAge: 60000, timeout: 0 });
  geo.getCurrentPosition(() => seen.push('too old'), null, { maximumAge: 1000 });
  await tick();
  assert.deepEqual(seen, ['timeout 3', 'fresh 10', 'cached 10']);
  assert.equal(commands.length, 2);  // the too-old one asked the shell
});

test('a watch keeps hearing positions and errors until it is cleared; unknown ids are ignored', () => {
  const { commands, answer, geo } = loadGeolocation();
  const seen = [];
  const id = geo.watchPosition((p) => seen.push(p.coords.latitude), (e) => seen.push('error ' + e.code),
    { enableHighAccuracy: true });
  assert.deepEqual([commands[0].action, commands[0].args], ['addWatch', [String(id), true]]);
  answer(commands[0], 1, nativeFix({ latitude: 1 }), true);
  answer(commands[0], 9, { code: 2, message: 'unknown' }, true);
  answer(commands[0], 1, nativeFix({ latitude: 2 }), true);
  geo.clearWatch(id + 100);
  geo.clearWatch(id);
  geo.clearWatch(id);
  answer(commands[0], 1, nativeFix({ latitude: 3 }), true);
  assert.deepEqual(seen, [1, 'error 2', 2]);
  assert.deepEqual(commands.slice(1).map((c) => [c.action, c.args]), [['clearWatch', [String(id)]]]);
});

test('a watch with a time limit reports a timeout when no position comes, and goes on', async () => {
  const { commands, answer, geo } = loadGeolocation();
  const seen = [];
  geo.watchPosition((p) => seen.push(p.coords.latitude), (e) => seen.push('error ' + e.code), { timeout: 5 });
  await new Promise((resolve) => setTimeout(resolve, 30));
  answer(commands[0], 1, nativeFix({ latitude: 7 }), true);
  assert.deepEqual(seen, ['error 3', 7]);
});
