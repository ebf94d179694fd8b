// Tests for js/inappbrowser.js, the page side of the in-app browser.
// Run with: node --test tests/js/
//
// velum.js and inappbrowser.js run in a fresh vm context per test; what the
// page posts to the shell is recorded, and the shell's answers are played
// back through nativeCallback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const VELUM = readFileSync(new URL('../../js/velum.js', import.meta.url), 'utf8');
const MODULE = readFileSync(new URL('../../js/inappbrowser.js', import.meta.url), 'utf8');

function load() {
  const posted = [];
  const logs = [];
  const window = {
    document: new EventTarget(), Event, setTimeout,
    console: { log: (...parts) => logs.push(parts.join(' ')) },
    webkit: { messageHandlers: { velum: { postMessage: (body) => posted.push(JSON.parse(JSON.stringify(body))) } } },
  };
  window.document.readyState = 'loading';
  window.window = window;
  vm.createContext(window);
  vm.runInContext(VELUM, window);
  vm.runInContext(MODULE, window);
  const exec = window.velum.require('velum/exec');
  // The shell's answer to the command at `index` of `posted`.
  const answer = (index, status, message, keep) =>
    exec.nativeCallback(posted[index][0], status, message, keep ? 1 : 0, 0);
  return { window, posted, logs, answer, iab: window.velum.inAppBrowser };
}

test('open sends url, target and the option text, defaulting to _self and none', () => {
  const { posted, iab } = load();
  iab.open('https://example.org/', '_blank', 'location=no');
  iab.open('https://example.org/');
  iab.open('https://example.org/', '_blank', { location: 'no', toolbarposition: 'top' });
  assert.deepEqual(posted.map((c) => c.slice(1)), [
    ['InAppBrowser', 'open', ['https://example.org/', '_blank', 'location=no']],
    ['InAppBrowser', 'open', ['https://example.org/', '_self', '']],
    ['InAppBrowser', 'open', ['https://example.org/', '_blank', 'location=no,toolbarposition=top']],
  ]);
});

test('events reach the listeners of their type, error events included, until removed', () => {
  const { posted, answer, iab } = load();
  const ref = iab.open('https://example.org/', '_blank');
  const got = [];
  const onStop = (e) => got.push('stop ' + e.url);
  ref.addEventListener('loadstop', onStop);
  ref.addEventListener('loaderror', (e) => got.push('error ' + e.code));
  answer(0, 1, { type: 'loadstop', url: 'u1' }, true);
  answer(0, 9, { type: 'loaderror', url: 'u1', code: -1, message: 'm' }, true);
  ref.removeEventListener('loadstop', onStop);
  answer(0, 1, { type: 'loadstop', url: 'u2' }, true);
  answer(0, 1, { type: 'exit' }, false);
  assert.deepEqual(got, ['stop u1', 'error -1']);
  assert.throws(() => ref.addEventListener('unknown', () => {}), /unknown event/);
});

test('a throwing listener does not keep the others from their event', () => {
  const { answer, iab, logs } = load();
  const ref = iab.open('https://example.org/', '_blank');
  const got = [];
  ref.addEventListener('message', () => { throw new Error('boom'); });
  ref.addEventListener('message', (e) => got.push(e.data));
  answer(0, 1, { type: 'message', data: { a: 1 } }, true);
  assert.deepEqual(got, [{ a: 1 }]);
  assert.match(logs.join('\n'), /boom/);
});

test('executeScript and insertCSS pick the code or file action and answer their callback', () => {
  const { posted, answer, iab } = load();
  const ref = iab.open('https://example.org/', '_blank');
  const values = [];
  ref.executeScript({ code: '1+1' }, (v) => values.push(v));
  ref.executeScript({ file: 'https://example.org/a.js' }, (v) => values.push(v));
  ref.insertCSS({ code: 'b{}' });
  ref.insertCSS({ file: 'https://example.org/a.css' }, (v) => values.push(v));
  assert.deepEqual(posted.slice(1).map((c) => [c[2], c[3]]), [
    ['injectScriptCode', ['1+1']], ['injectScriptFile', ['https://example.org/a.js']],
    ['injectStyleCode', ['b{}']], ['injectStyleFile', ['https://example.org/a.css']],
  ]);
  assert.equal(posted[3][0], null, 'no callback: no id, so the page is not asked to answer');
  answer(1, 1, [2]);
  answer(2, 1, []);
  assert.deepEqual(values, [[2], []]);
  assert.throws(() => ref.executeScript({}, () => {}), /code\} or \{file/);
});

test('show, hide, close and loadAfterBeforeload are commands without answers', () => {
  const { posted, iab } = load();
  const ref = iab.open('https://example.org/', '_blank');
  ref.show(); ref.hide(); ref.loadAfterBeforeload('https://example.org/x'); ref.close();
  assert.deepEqual(posted.slice(1), [
    [null, 'InAppBrowser', 'show', []], [null, 'InAppBrowser', 'hide', []],
    [null, 'InAppBrowser', 'loadAfterBeforeload', ['https://example.org/x']], [null, 'InAppBrowser', 'close', []],
  ]);
});
