// Tests for js/diagnostic.js: promises over the native diagnostics services,
// booleans from 1/0, the location request's waiting answer, state handlers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './support/page.mjs';

function loadDiagnosticApi() {
  const { window, commands, nativeCallback } = loadPage(['diagnostic.js']);
  return { window, commands, answer: nativeCallback, diagnostic: window.velum.plugins.diagnostic };
}

test('answers become booleans, strings and errors', async () => {
  const { commands, answer, diagnostic } = loadDiagnosticApi();
  const cases = [
    [() => diagnostic.camera.isCameraAuthorized(), 'Diagnostic_Camera', 'isCameraAuthorized', 1, 1, true],
    [() => diagnostic.wifi.isWifiEnabled(), 'Diagnostic_Wifi', 'isWifiEnabled', 1, 0, false],
    [() => diagnostic.camera.getCameraAuthorizationStatus(), 'Diagnostic_Camera', 'getCameraAuthorizationStatus', 1,
      'denied_always', 'denied_always'],
    [() => diagnostic.getArchitecture(), 'Diagnostic', 'getArchitecture', 1, 'X86_64', 'X86_64'],
  ];
  for (const [run, service, action, status, message, expected] of cases) {
    const promise = run();
    const command = commands[commands.length - 1];
    assert.equal(command.service, service);
    assert.equal(command.action, action);
    answer(command, status, message, false);
    assert.deepEqual(await promise, expected);
  }
  const failing = diagnostic.motion.requestMotionAuthorization();
  answer(commands[commands.length - 1], 9, 'requestMotionAuthorization() has already been called', false);
  await assert.rejects(failing, /already been called/);

  const types = diagnostic.notifications.getRemoteNotificationTypes();
  answer(commands[commands.length - 1], 1, '{\n  "alert": "1",\n  "badge": "0",\n  "sound": "1"\n}', false);
  assert.deepEqual({ ...(await types) }, { alert: true, badge: false, sound: true });
});

test('a location request waits past the status 0 answer; state handlers hear changes', async () => {
  const { commands, answer, diagnostic } = loadDiagnosticApi();
  const seen = [];
  diagnostic.location.onStateChange((status) => seen.push(status));
  const request = diagnostic.location.requestLocationAuthorization(false);
  const command = commands[commands.length - 1];
  assert.deepEqual(command.args, [false]);
  let settled = false;
  request.then(() => { settled = true; });
  answer(command, 0, null, true);
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(settled, false);
  diagnostic.location._onLocationStateChange('authorized_when_in_use');
  answer(command, 1, 'authorized_when_in_use', false);
  assert.equal(await request, 'authorized_when_in_use');
  assert.deepEqual(seen, ['authorized_when_in_use']);
});
