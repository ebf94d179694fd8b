// Tests for js/push.js, the page-side push API over the native
// "PushNotification" service. velum.js and push.js run in a fresh vm context
// per test; the shell's side records every command and lets the test answer
// it (keep-callback answers for the init stream).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './support/page.mjs';

function loadPushApi() {
  const { window, commands, nativeCallback } = loadPage(['push.js'], { service: 'PushNotification' });
  return { window, commands, answer: nativeCallback, push: window.velum.push };
}

test('init streams registrations and notifications to their events, keeping early ones', () => {
  const { commands, answer, push } = loadPushApi();
  const pushNotification = push.init({ ios: { alert: true } });
  assert.deepEqual(commands[0].action, 'init');
  assert.deepEqual(commands[0].args, [{ ios: { alert: true } }]);

  // Arrives before any handler: kept for the first one.
  answer(commands[0], 1, { registrationId: 'abc', registrationType: 'APNS' }, true);
  const seen = [];
  pushNotification.on('registration', (data) => seen.push(['registration', data.registrationId]));
  pushNotification.on('notification', (data) => seen.push(['notification', data.message]));
  pushNotification.on('error', (error) => seen.push(['error', error.message]));
  answer(commands[0], 1, { message: 'hi', additionalData: { foreground: true } }, true);
  answer(commands[0], 9, ' - no distributor', false);
  assert.deepEqual(seen, [['registration', 'abc'], ['notification', 'hi'], ['error', ' - no distributor']]);
  assert.throws(() => pushNotification.on('nope', () => {}), /unknown event/);
});

test('the other actions send their arguments and resolve or reject with the answer', async () => {
  const { commands, answer, push } = loadPushApi();
  const pushNotification = push.init();
  assert.deepEqual(commands[0].args, [{}]);
  const cases = [
    [() => pushNotification.finish(), 'finish', ['handler']],
    [() => pushNotification.finish(7), 'finish', [7]],
    [() => pushNotification.setApplicationIconBadgeNumber(3), 'setApplicationIconBadgeNumber', [{ badge: 3 }]],
    [() => pushNotification.clearNotification('9'), 'clearNotification', ['9']],
    [() => pushNotification.unregister(), 'unregister', []],
    [() => pushNotification.unregister(['a']), 'unregister', [['a']]],
    [() => pushNotification.subscribe('news'), 'subscribe', ['news']],
    [() => push.hasPermission(), 'hasPermission', []],
  ];
  for (const [run, action, args] of cases) {
    const promise = run();
    const command = commands[commands.length - 1];
    assert.equal(command.action, action);
    assert.deepEqual(command.args, args);
    answer(command, 1, 'ok ' + action, false);
    assert.equal(await promise, 'ok ' + action);
  }
  const failing = pushNotification.clearNotification();
  answer(commands[commands.length - 1], 9, 'clearNotification needs a notification id', false);
  await assert.rejects(failing, /needs a notification id/);
});
