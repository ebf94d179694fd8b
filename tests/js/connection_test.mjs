// Tests for js/connection.js: navigator.connection over the native
// "NetworkStatus" stream, its change events and the document's online and
// offline events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './support/page.mjs';

function loadConnectionApi() {
  const { window, document, commands, nativeCallback } = loadPage(['connection.js'], {
    globals: { navigator: {}, EventTarget },
  });
  const report = (type) => nativeCallback(commands[0], 1, type, true);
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
