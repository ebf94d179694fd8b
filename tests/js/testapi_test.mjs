// Tests for js/test.js, the page side of `velum test`.
// Run with: node --test tests/js/
//
// velum.js and test.js are loaded into a fresh vm context per test; the
// "VelumTest" service is played by the test, answering the commands the page
// posts through velum.js's nativeCallback.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const VELUM_SOURCE = readFileSync(new URL('../../js/velum.js', import.meta.url), 'utf8');
const TEST_SOURCE = readFileSync(new URL('../../js/test.js', import.meta.url), 'utf8');
const OK = 1;
const ERROR = 9;

function loadPage() {
  const posted = [];
  const events = new EventTarget();
  const document = new EventTarget();
  document.readyState = 'complete';
  const window = {
    document, Event, setTimeout, Promise, Error, JSON,
    console: { log() {} },
    addEventListener: events.addEventListener.bind(events),
    dispatchEvent: events.dispatchEvent.bind(events),
    webkit: { messageHandlers: { velum: { postMessage: (body) => posted.push(JSON.parse(JSON.stringify(body))) } } },
  };
  window.window = window;
  vm.createContext(window);
  vm.runInContext(VELUM_SOURCE, window, { filename: 'velum.js' });
  vm.runInContext(TEST_SOURCE, window, { filename: 'test.js' });
  const exec = window.velum.require('velum/exec');
  return {
    window, posted,
    api: window.velum.test,
    // [action, args] of every command sent to the test service.
    commands: () => posted.filter((m) => m[1] === 'VelumTest').map((m) => [m[2], m[3]]),
    answer: (index, status, message) => exec.nativeCallback(posted[index][0], status, message, false),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('report sends name, a strict pass flag and details as text', () => {
  const page = loadPage();
  page.api.report('adds up', true);
  page.api.report(42, 'yes', { got: 5 });   // only true passes
  page.api.report('threw', false, new Error('boom'));
  const [first, second, third] = page.commands();
  assert.deepEqual(first, ['report', ['adds up', true, '']]);
  assert.deepEqual(second, ['report', ['42', false, '{"got":5}']]);
  assert.equal(third[1][1], false);
  assert.match(third[1][2], /^boom\n/);
});

test('run reports a pass for a resolved case and the error for a thrown or rejected one', async () => {
  const page = loadPage();
  await page.api.run('sync pass', () => {});
  await page.api.run('sync throw', () => { throw new Error('sync broke'); });
  await page.api.run('async reject', async () => { throw new Error('async broke'); });
  await page.api.run('rejects a string', () => Promise.reject('plain reason'));
  const reports = page.commands().map(([, args]) => [args[0], args[1], args[2].split('\n')[0]]);
  assert.deepEqual(reports, [
    ['sync pass', true, ''],
    ['sync throw', false, 'sync broke'],
    ['async reject', false, 'async broke'],
    ['rejects a string', false, 'plain reason'],
  ]);
});

test('sim sends the verb with its arguments as words and settles with the answer', async () => {
  const page = loadPage();
  const accepted = page.api.sim('dialog', 'OK', 3);
  const refused = page.api.sim('fly');
  assert.deepEqual(page.commands(), [['sim', ['dialog', ['OK', '3']]], ['sim', ['fly', []]]]);
  page.answer(0, OK, '');
  page.answer(1, ERROR, "unknown verb 'fly' (see velum sim --help)");
  assert.equal(await accepted, '');
  await assert.rejects(refused, { message: "unknown verb 'fly' (see velum sim --help)" });
});

test('an error the page does not catch is reported as a failing case', async () => {
  const page = loadPage();
  const error = new page.window.Event('error');
  Object.assign(error, { message: 'x is not defined', error: new Error('x is not defined'), filename: 'app://localhost/test.html', lineno: 7 });
  page.window.dispatchEvent(error);
  const rejection = new page.window.Event('unhandledrejection');
  rejection.reason = 'nobody caught me';
  page.window.dispatchEvent(rejection);
  await settle();
  const [[, first], [, second]] = page.commands();
  assert.equal(first[0], 'page error');
  assert.equal(first[1], false);
  assert.match(first[2], /^x is not defined\n[\s\S]*\(app:\/\/localhost\/test\.html:7\)$/);
  assert.deepEqual(second, ['page error', false, 'unhandled rejection: nobody caught me']);
});
