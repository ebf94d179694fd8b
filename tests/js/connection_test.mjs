// Tests for js/connection.js: navigator.connection over the native
// "NetworkStatus" stream, its change events and the document's online and
// offline events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const VELUM_SOURCE = readFileSync(new URL('../../js/velum.js', import.meta.url), 'utf8');
const CONNECTION_SOURCE = readFileSync(new URL('../../js/connection.js', import.meta.url), 'utf8');

function loadConnectionApi() {
  const commands = [];
  const document = new EventTarget();
  document.readyState = 'complete';
  const window = { document, navigator: {}, Event, EventTarget, setTimeout, console: { log() {} } };
  window.webkit = {
    messageHandlers: {
      velum: {
        postMessage: (body) => {
          const [id, service, action, args] = JSON.parse(JSON.stringify(body));
          commands.push({ id, service, action, args });
        },
      },
    },
  };
  window.window = window;
  vm.createContext(window);
  vm.runInContext(VELUM_SOURCE, window, { filename: 'velum.js' });
  vm.runInContext(CONNECTION_SOURCE, window, { filename: 'connection.js' });
  const report = (type) => window.velum.require('velum/exec').nativeCallback(commands[0].id, 1, type, true);
  return { window, document, commands, report };
}

test('the stream sets the type; each new type fires change once, with online and offline', () => {
  const { window, document, commands, report } = loadConnectionApi();
  assert.equal(commands.length, 1);
  assert.equal(commands[0].service, 'NetworkStatus');
  assert.equal(commands[0].action, 'getConnectionInfo');
  const connection = window.navigator.connection;
  assert.equal(connection.type, 'unknown');

  const seen = [];
  connection.addEventListener('change', () => seen.push('change ' + connection.type));
  connection.onchange = () => seen.push('onchange');
  document.addEventListener('online', () => seen.push('online'));
  document.addEventListener('offline', () => seen.push('offline'));

  report('none');  // the first type: no change, but the page learns it is offline
  assert.equal(connection.type, 'none');
  report('wifi');
  report('wifi');  // a repeat changes nothing
  report('cellular');
  report('none');
  assert.deepEqual(seen, ['offline', 'onchange', 'change wifi', 'online', 'onchange', 'change cellular',
                          'onchange', 'change none', 'offline']);
  assert.equal(window.Connection.CELL, 'cellular');
});
