// Tests for js/quickactions.js, the page side of the "ThreeDeeTouch" service.
// velum.js and quickactions.js run in a fresh vm context per test; the
// shell's side records every command and lets the test answer it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { loadPage } from './support/page.mjs';

function loadModule() {
  const { window, commands, nativeCallback } = loadPage(['quickactions.js'], { service: 'ThreeDeeTouch' });
  return { window, commands, answer: nativeCallback, touch: window.ThreeDeeTouch };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

test('the page is reported ready at deviceready, and picked actions wait for its handler', async () => {
  const { window, commands, touch } = loadModule();
  await tick();
  assert.ok(commands.some((c) => c.action === 'deviceIsReady'), JSON.stringify(commands));

  // The shell's call comes before the page set its handler: kept, in order.
  vm.runInContext('ThreeDeeTouch.onHomeIconPressed({type: "a", title: "(null)", subtitle: "(null)"})', window);
  vm.runInContext('ThreeDeeTouch.onHomeIconPressed({type: "b", title: "B", subtitle: "(null)"})', window);
  const seen = [];
  touch.onHomeIconPressed = (action) => seen.push(action.type);
  vm.runInContext('ThreeDeeTouch.onHomeIconPressed({type: "c", title: "C", subtitle: "S"})', window);
  assert.deepEqual(seen, ['a', 'b', 'c']);
});

test('actions send their arguments and settle with the answer', async () => {
  const { commands, answer, touch } = loadModule();
  const available = touch.isAvailable();
  const configured = touch.configureQuickActions([{ title: 'no type' }]);
  const sent = commands.filter((c) => c.action !== 'deviceIsReady');
  assert.deepEqual(sent.map((c) => [c.action, c.args]),
                   [['isAvailable', []], ['configureQuickActions', [[{ title: 'no type' }]]]]);
  answer(sent[0], 1, false, false);
  answer(sent[1], 9, 'quick action 0: a quick action needs a type (a non-empty text)', false);
  assert.equal(await available, false);
  await assert.rejects(configured, /needs a type/);

  const events = [];
  touch.watchForceTouches((event) => events.push(event.force));
  const watch = commands.at(-1);
  assert.equal(watch.action, 'watchForceTouches');
  answer(watch, 1, { force: '80', x: '1', y: '2', timestamp: '1.0' }, true);
  answer(watch, 1, { force: '95', x: '1', y: '2', timestamp: '2.0' }, true);
  assert.deepEqual(events, ['80', '95']);
});
