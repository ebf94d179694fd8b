// Tests for js/velum.js, the page side of the bridge.
// Run with: node --test tests/js/
//
// The script is loaded into a fresh vm context per test, with a minimal fake
// window: an EventTarget as document and a postMessage that records what the
// page sends to the shell.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SCRIPT_PATH = new URL('../../js/velum.js', import.meta.url);
const SOURCE = readFileSync(SCRIPT_PATH, 'utf8');
// CTest passes the project's version; a run by hand gets a stand-in.
const SHELL_VERSION = process.env.VELUM_VERSION ?? '0.0.0-test';

function loadBridge({ readyState = 'loading', withNative = true, withReply = false } = {}) {
  const posted = [];
  // Reply-channel posts, each with the resolve function of its promise; the
  // bridge's warm-up at load is kept apart and answered as the shell does.
  const replies = [];
  const warmups = [];
  const logs = [];
  const document = new EventTarget();
  document.readyState = readyState;
  const window = {
    document,
    Event,
    setTimeout,
    queueMicrotask,
    console: { log: (...parts) => logs.push(parts.join(' ')) },
  };
  if (withNative) {
    // The shell's version, as the engine sets it before the page's scripts.
    window.VLM_VERSION = SHELL_VERSION;
    // WebKit serializes message bodies; the JSON round trip does the same and
    // turns context-realm arrays into plain ones deepEqual can compare.
    window.webkit = {
      messageHandlers: {
        velum: { postMessage: (body) => posted.push(JSON.parse(JSON.stringify(body))) },
      },
    };
    if (withReply) {
      window.webkit.messageHandlers.velumReply = {
        postMessage: (body) => new Promise((resolve, reject) => {
          if (body === 'warmup') {
            warmups.push(body);
            resolve('');
            return;
          }
          replies.push({ body: JSON.parse(JSON.stringify(body)), resolve, reject });
        }),
      };
    }
  }
  window.window = window;
  vm.createContext(window);
  const run = (code) => vm.runInContext(code, window, { filename: 'velum.js' });
  run(SOURCE);
  return {
    window, document, posted, replies, warmups, logs, run,
    velum: window.velum,
    exec: window.velum.require('velum/exec'),
  };
}

const nextTick = () => new Promise((resolve) => setTimeout(resolve, 0));
const bytesOf = (buffer) => Array.from(new Uint8Array(buffer));
const noop = () => {};

test('exec builds callback ids from the cleaned service name and a counter', () => {
  const { velum, posted } = loadBridge();

  velum.exec(noop, null, 'Bridge Demo/v2.0-beta_1!', 'echo', [1]);
  velum.exec(null, noop, 'BridgeDemo', 'echo');

  const [first, second] = posted;
  const m1 = /^BridgeDemov2\.0-beta_1(\d+)$/.exec(first[0]);
  const m2 = /^BridgeDemo(\d+)$/.exec(second[0]);
  assert.ok(m1, `unexpected id ${first[0]}`);
  assert.ok(m2, `unexpected id ${second[0]}`);
  assert.equal(Number(m2[1]), Number(m1[1]) + 1);

  assert.deepEqual(first.slice(1), ['Bridge Demo/v2.0-beta_1!', 'echo', [1]]);
  assert.deepEqual(second.slice(1), ['BridgeDemo', 'echo', []], 'args default to []');
});

test('exec without any callback sends a null id and stores nothing', () => {
  const { velum, exec, posted, logs } = loadBridge();
  velum.exec(null, undefined, 'Logger', 'logLevel', ['LOG', 'hi']);
  assert.deepEqual(posted, [[null, 'Logger', 'logLevel', ['LOG', 'hi']]]);
  exec.nativeCallback(null, 1, 'x', false);
  assert.deepEqual(logs, []);
});

test('exec rejects non-array args and a missing native bridge', () => {
  assert.throws(() => loadBridge().velum.exec(noop, noop, 'S', 'a', 'nope'), /args must be an array/);
  assert.throws(() => loadBridge({ withNative: false }).velum.exec(noop, noop, 'S', 'a', []),
                /native bridge unavailable/);
});

test('binary arguments travel as Base64 ArrayBuffer objects', () => {
  const { velum, posted, run } = loadBridge();
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  const cases = [
    // [argument, bytes that must arrive]
    [new ArrayBuffer(0), []],
    [new Uint8Array([0xff]).buffer, [0xff]],
    [new Uint8Array([1, 2]), [1, 2]],
    [new Uint8Array([1, 2, 3]), [1, 2, 3]],
    [new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 4), [8, 7, 6]], // view into a larger buffer
    [new Uint16Array([0x0102]), Array.from(new Uint8Array(new Uint16Array([0x0102]).buffer))],
    [new DataView(new Uint8Array([4, 5, 6, 7]).buffer, 2), [6, 7]],
    [all, Array.from(all)],
  ];
  for (const [arg, expected] of cases) {
    posted.length = 0;
    velum.exec(noop, null, 'S', 'a', [arg, 'text', 7]);
    const [first, ...rest] = posted[0][3];
    assert.deepEqual(first, {
      VLMType: 'ArrayBuffer',
      data: Buffer.from(expected).toString('base64'),
    });
    assert.deepEqual(rest, ['text', 7], 'other arguments are untouched');
  }

  // Buffers created by page code live in the page's own realm.
  posted.length = 0;
  run("velum.exec(null, null, 'S', 'a', [new Uint8Array([250, 251]).buffer, new Int8Array([-1])])");
  assert.deepEqual(posted[0][3], [
    { VLMType: 'ArrayBuffer', data: '+vs=' },
    { VLMType: 'ArrayBuffer', data: '/w==' },
  ]);
});

test('nativeCallback routes by status and forgets finished commands', () => {
  const routes = [[0, 'success'], [1, 'success'], [2, 'fail'], [3, 'fail'], [9, 'fail']];
  for (const [status, expected] of routes) {
    const { velum, exec, posted } = loadBridge();
    const calls = [];
    velum.exec((...a) => calls.push(['success', ...a]), (...a) => calls.push(['fail', ...a]),
               'S', 'a', []);
    const id = posted[0][0];
    exec.nativeCallback(id, status, 'msg', false, false);
    exec.nativeCallback(id, status, 'again', false, false);
    assert.deepEqual(calls, [[expected, 'msg']], `status ${status}`);
  }
});

test('keepCallback keeps a stream open until the final answer', () => {
  const { velum, exec, posted } = loadBridge();
  const ticks = [];
  velum.exec((t) => ticks.push(t.tick), null, 'BridgeDemo', 'ticks', [3, 10]);
  const id = posted[0][0];
  exec.nativeCallback(id, 1, { tick: 1 }, true);
  exec.nativeCallback(id, 1, { tick: 2 }, true);
  exec.nativeCallback(id, 1, { tick: 3 }, false);
  exec.nativeCallback(id, 1, { tick: 4 }, true);
  assert.deepEqual(ticks, [1, 2, 3]);
});

test('nativeCallback ignores unknown ids', () => {
  const { exec, logs } = loadBridge();
  assert.doesNotThrow(() => exec.nativeCallback('Nobody42', 1, 'x', false));
  assert.doesNotThrow(() => exec.nativeCallback('toString', 1, 'x', false));
  assert.deepEqual(logs, []);
});

test('incoming ArrayBuffer and MultiPart messages are converted', () => {
  const { velum, exec, posted } = loadBridge();
  const received = [];
  const record = (...args) => received.push(args);
  velum.exec(record, record, 'S', 'a', []);
  const id = posted[0][0];
  const all = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);

  exec.nativeCallback(id, 1, { VLMType: 'ArrayBuffer', data: Buffer.from(all).toString('base64') }, true);
  exec.nativeCallback(id, 1, {
    VLMType: 'MultiPart',
    messages: ['text', { VLMType: 'ArrayBuffer', data: 'AQID' }, { n: 1 }],
  }, true);
  exec.nativeCallback(id, 2, { VLMType: 'ArrayBuffer', data: 'AA' }, true); // unpadded
  exec.nativeCallback(id, 1, { VLMType: 'Other', data: 'AQID' }, false);

  const [[buffer], multi, [failBuffer], [other]] = received;
  assert.equal(Object.prototype.toString.call(buffer), '[object ArrayBuffer]');
  assert.deepEqual(bytesOf(buffer), Array.from(all));

  assert.equal(multi.length, 3, 'MultiPart parts arrive as separate arguments');
  assert.equal(multi[0], 'text');
  assert.equal(Object.prototype.toString.call(multi[1]), '[object ArrayBuffer]');
  assert.deepEqual(bytesOf(multi[1]), [1, 2, 3]);
  assert.deepEqual({ ...multi[2] }, { n: 1 });

  assert.deepEqual(bytesOf(failBuffer), [0]);
  assert.deepEqual({ ...other }, { VLMType: 'Other', data: 'AQID' });
});

test('base64 helpers round-trip every padding length', () => {
  const { velum } = loadBridge();
  for (let length = 0; length <= 6; length++) {
    const bytes = Uint8Array.from({ length }, (_, i) => 0xf0 + i);
    const text = velum.base64.fromBytes(bytes);
    assert.equal(text, Buffer.from(bytes).toString('base64'));
    assert.deepEqual(bytesOf(velum.base64.toArrayBuffer(text)), Array.from(bytes));
  }
  assert.throws(() => velum.base64.toArrayBuffer('AB*D'), /invalid Base64/);
  assert.throws(() => velum.base64.toArrayBuffer('ABCDE'), /invalid Base64/);
});

test('batch mode posts one fetch per non-empty queue', () => {
  const { velum, exec, posted } = loadBridge();
  exec.setJsToNativeBridgeMode(exec.jsToNativeModes.BATCH);

  velum.exec(noop, null, 'A', 'one', [1]);
  velum.exec(null, null, 'B', 'two', [new Uint8Array([1, 2, 3])]);
  velum.exec(null, null, 'C', 'three');
  assert.deepEqual(posted, ['fetch']);

  const batch = JSON.parse(exec.nativeFetchMessages());
  assert.equal(batch.length, 3);
  assert.match(batch[0][0], /^A\d+$/);
  assert.deepEqual(batch.slice(1), [
    [null, 'B', 'two', [{ VLMType: 'ArrayBuffer', data: 'AQID' }]],
    [null, 'C', 'three', []],
  ]);
  assert.equal(exec.nativeFetchMessages(), '', 'queue is emptied');

  velum.exec(null, null, 'D', 'four');
  assert.deepEqual(posted, ['fetch', 'fetch'], 'a new queue asks again');

  exec.setJsToNativeBridgeMode(exec.jsToNativeModes.SCRIPT_MESSAGE);
  velum.exec(null, null, 'E', 'five');
  assert.deepEqual(posted[2], [null, 'E', 'five', []]);
  assert.throws(() => exec.setJsToNativeBridgeMode(7), /unknown bridge mode/);
});

test('nativeEvalAndFetch returns queued commands even when the code throws', () => {
  const { velum, exec, logs } = loadBridge();
  exec.setJsToNativeBridgeMode(exec.jsToNativeModes.BATCH);

  assert.equal(exec.nativeEvalAndFetch(noop), '');
  const json = exec.nativeEvalAndFetch(() => {
    velum.exec(null, null, 'S', 'a', ['x']);
    throw new Error('page bug');
  });
  assert.deepEqual(JSON.parse(json), [[null, 'S', 'a', ['x']]]);
  assert.equal(logs.length, 1);
  assert.match(logs[0], /page bug/);
  assert.equal(exec.nativeFetchMessages(), '');
});

test('a throwing page callback is logged and does not break later callbacks', () => {
  const { velum, exec, posted, logs } = loadBridge();
  const seen = [];
  velum.exec(() => { throw new Error('boom'); }, null, 'S', 'a', []);
  velum.exec(null, () => { throw new Error('bang'); }, 'S', 'a', []);
  velum.exec((v) => seen.push(v), null, 'S', 'a', []);
  const [badOk, badFail, good] = posted.map((c) => c[0]);

  exec.nativeCallback(badOk, 1, 'x', false);
  exec.nativeCallback(badFail, 5, 'x', false);
  exec.nativeCallback(good, 1, 'fine', false);
  exec.nativeCallback(badOk, 1, 'x', false); // was removed despite throwing

  assert.deepEqual(seen, ['fine']);
  assert.deepEqual(logs, [
    `Error in Success callbackId: ${badOk} : Error: boom`,
    `Error in Error callbackId: ${badFail} : Error: bang`,
  ]);
});

test('require knows only velum/exec', () => {
  const { velum } = loadBridge();
  assert.equal(velum.require('velum/exec'), velum.exec);
  assert.throws(() => velum.require('velum/channel'),
                { message: 'module velum/channel not found' });
  assert.equal(velum.version, SHELL_VERSION);
  assert.equal(velum.platformId, 'linux');
});

test('deviceready fires once on DOMContentLoaded and is sticky', async () => {
  const { document, window, run } = loadBridge({ readyState: 'loading' });
  const events = [];
  document.addEventListener('deviceready', (e) => {
    events.push(['early', e]);
    // Added during the dispatch: the running dispatch skips it.
    document.addEventListener('deviceready', (e2) => events.push(['nested', e2]));
  });

  await nextTick();
  assert.equal(events.length, 0, 'waits for the DOM');
  document.dispatchEvent(new Event('DOMContentLoaded'));
  document.dispatchEvent(new Event('DOMContentLoaded'));
  assert.equal(events.length, 1);
  const fired = events[0][1];
  assert.equal(fired.type, 'deviceready');

  document.addEventListener('deviceready', { handleEvent: (e) => events.push(['object', e]) });
  run("document.addEventListener('deviceready', function (e) { window.lateEvent = e; })");
  assert.equal(events.length, 1, 'late listeners run asynchronously');
  await nextTick();

  assert.deepEqual(events.map(([who]) => who), ['early', 'nested', 'object']);
  assert.ok(events.every(([, e]) => e === fired), 'late listeners get the original event');
  assert.equal(window.lateEvent, fired);
});

test('deviceready fires on its own when the DOM is already parsed', async () => {
  const { document } = loadBridge({ readyState: 'complete' });
  let count = 0;
  document.addEventListener('deviceready', () => count++);
  await nextTick();
  assert.equal(count, 1);
});

test('loading the script twice keeps the first bridge', async () => {
  const { velum, exec, posted, run, document } = loadBridge({ readyState: 'complete' });
  let count = 0;
  document.addEventListener('deviceready', () => count++);
  let answer = null;
  velum.exec((v) => { answer = v; }, null, 'S', 'a', []);
  run(SOURCE);
  assert.equal(run('window.velum'), velum);
  exec.nativeCallback(posted[0][0], 1, 'still here', false);
  assert.equal(answer, 'still here');
  await nextTick();
  assert.equal(count, 1);
});

test('fireDocumentEvent dispatches on document with the data copied', () => {
  const { velum, document, logs } = loadBridge();
  const seen = [];
  document.addEventListener('resume', (e) => seen.push(e));

  velum.fireDocumentEvent('resume', { pendingResult: { ok: true }, type: 'hijack' });
  velum.fireDocumentEvent('resume', 'not an object');

  assert.equal(seen.length, 2);
  const [withData, plain] = seen;
  assert.equal(withData.type, 'resume', 'read-only members keep their value');
  assert.deepEqual(withData.pendingResult, { ok: true });
  assert.equal(withData.bubbles, false);
  assert.equal(withData.cancelable, false);
  assert.equal(plain.pendingResult, undefined);
  assert.deepEqual(logs, []);
});

test('fireDocumentEvent with bNoDetach never throws into the shell', () => {
  const { velum, document, logs } = loadBridge();
  // Browsers report listener errors on their own; this stands in for a
  // dispatch that surfaces them to the caller.
  document.dispatchEvent = () => { throw new Error('listener bug'); };

  assert.doesNotThrow(() => velum.fireDocumentEvent('pause', null, true));
  assert.equal(logs.length, 1);
  assert.match(logs[0], /pause.*listener bug/);
  assert.throws(() => velum.fireDocumentEvent('resume', null, false), /listener bug/);
});

test('with a reply channel a command alone gets its first result as the reply', async () => {
  const { velum, exec, posted, replies, logs } = loadBridge({ withReply: true });
  const seen = [];
  // One command per task: each crosses by itself.
  velum.exec((...a) => seen.push(['ok', ...a]), (e) => seen.push(['fail', e]), 'Echo', 'echo', [1]);
  await nextTick();
  velum.exec((b) => seen.push(['bytes', Array.from(new Uint8Array(b))]), null, 'Echo', 'bytes', []);
  await nextTick();
  velum.exec(null, (e) => seen.push(['fail', e]), 'Echo', 'bad', []);
  velum.exec(null, null, 'Logger', 'logLevel', ['LOG', 'x']);
  await nextTick();

  // Only the fire-and-forget command takes the plain channel.
  assert.deepEqual(posted, [[null, 'Logger', 'logLevel', ['LOG', 'x']]]);
  assert.deepEqual(replies.map((r) => r.body.slice(1)), [['Echo', 'echo', [1]], ['Echo', 'bytes', []], ['Echo', 'bad', []]]);

  replies[0].resolve('[1,{"VLMType":"MultiPart","messages":["a",2]},0]');
  replies[1].resolve('[1,{"VLMType":"ArrayBuffer","data":"AQID"},0]');
  replies[2].resolve('[9,"no such file",0]');
  await nextTick();
  assert.deepEqual(seen, [['ok', 'a', 2], ['bytes', [1, 2, 3]], ['fail', 'no such file']]);

  // Finished: a late script answer for the same id finds nothing.
  exec.nativeCallback(replies[0].body[0], 1, 'late', 0);
  assert.equal(seen.length, 3);
  assert.deepEqual(logs, []);
});

test('the reply channel is warmed once at load, and never without one', async () => {
  const { warmups, replies, posted, logs } = loadBridge({ withReply: true });
  assert.deepEqual(warmups, ['warmup']);
  await nextTick();
  assert.deepEqual([replies.length, posted.length, logs], [0, 0, []]);
  assert.deepEqual(loadBridge({ withReply: false }).warmups, []);
});

test('commands sent in one task after the first cross as one group', async () => {
  const { velum, exec, replies, logs } = loadBridge({ withReply: true });
  const seen = [];
  for (let i = 0; i < 4; i++) velum.exec((v) => seen.push([i, v]), (e) => seen.push([i, 'fail', e]), 'Echo', 'echo', [i]);
  assert.equal(replies.length, 1, 'the first goes at once');
  await nextTick();
  assert.equal(replies.length, 2);
  const group = replies[1].body;
  assert.deepEqual(group.map((c) => c[3]), [[1], [2], [3]]);

  // The group's reply answers commands 0 and 2 of it; command 1 answers later by script.
  exec.nativeCallback(group[1][0], 1, 'by script', 0);
  replies[1].resolve('[[2,9,"bad",0],[0,1,"one",0],[7,1,"out of range",0]]');
  replies[0].resolve('[1,"zero",0]');
  await nextTick();
  assert.deepEqual(seen, [[1, 'one'], [2, 'by script'], [3, 'fail', 'bad'], [0, 'zero']]);
  assert.deepEqual(logs, []);
});

test('a command sent with no reply out crosses at once; one sent while replies are out waits for the task to end', async () => {
  const { velum, window, replies } = loadBridge({ withReply: true });
  // Each queued microtask costs the engine a turn of its event loop.
  let queued = 0;
  const queueMicrotask = window.queueMicrotask;
  window.queueMicrotask = (task) => {
    queued += 1;
    queueMicrotask(task);
  };
  const seen = [];
  const send = (i) => velum.exec((v) => seen.push(v), null, 'Echo', 'echo', [i]);

  // One after another, each after the last one's answer.
  for (let i = 0; i < 3; i++) {
    send(i);
    assert.equal(replies.length, i + 1, `command ${i} crosses at once`);
    replies[i].resolve(`[1,${i},0]`);
    await nextTick();
  }
  assert.deepEqual([seen, queued], [[0, 1, 2], 0]);

  send(3);  // at once: nothing is out
  send(4);  // 3 is out: these two wait for the end of the task
  send(5);
  assert.deepEqual([replies.length, queued], [4, 1]);
  await nextTick();
  assert.deepEqual(replies[4].body.map((c) => c[3]), [[4], [5]]);
  send(6);  // a group of one crosses by itself
  await nextTick();
  assert.deepEqual(replies[5].body[3], [6]);

  replies[3].resolve('[1,3,0]');
  replies[4].resolve('[[0,1,4,0],[1,1,5,0]]');
  replies[5].resolve('[1,6,0]');
  await nextTick();
  send(7);  // every reply is in again
  assert.equal(replies.length, 7);
  assert.deepEqual(seen, [0, 1, 2, 3, 4, 5, 6]);
});

test('a group with an argument that cannot cross costs only its command', async () => {
  const { velum, window, replies, logs } = loadBridge({ withReply: true });
  const reply = window.webkit.messageHandlers.velumReply;
  const post = reply.postMessage;
  // Stands in for the engine's serializer refusing a function.
  reply.postMessage = (body) => {
    if (JSON.stringify(body).includes('"bad"')) throw new Error('DataCloneError');
    return post(body);
  };
  assert.throws(() => velum.exec(noop, null, 'Echo', 'bad', []), /DataCloneError/, 'alone: the caller hears it');
  velum.exec(noop, null, 'Echo', 'echo', ['ok1']);
  velum.exec(noop, null, 'Echo', 'bad', []);
  velum.exec(noop, null, 'Echo', 'echo', ['ok2']);
  await nextTick();
  assert.deepEqual(replies.map((r) => r.body[3]), [['ok1'], ['ok2']]);
  assert.equal(logs.length, 1);
  assert.match(logs[0], /could not send Echo\.bad: Error: DataCloneError/);
});

test('script results that overtake the reply wait behind it, in order', async () => {
  const { velum, exec, replies } = loadBridge({ withReply: true });
  const seen = [];
  velum.exec((v) => seen.push(v), null, 'Stream', 'watch', []);
  const id = replies[0].body[0];

  exec.nativeCallback(id, 1, 'second', 1);
  exec.nativeCallback(id, 1, 'third', 0);
  assert.deepEqual(seen, []);
  replies[0].resolve('[1,"first",1]');
  await nextTick();
  assert.deepEqual(seen, ['first', 'second', 'third']);
  exec.nativeCallback(id, 1, 'after the end', 0);
  assert.deepEqual(seen, ['first', 'second', 'third']);
});

test('a reply that resolves without a result lets script results through', async () => {
  const { velum, exec, replies } = loadBridge({ withReply: true });
  const seen = [];
  velum.exec((v) => seen.push(v), null, 'Stream', 'watch', []);
  await nextTick();
  velum.exec((v) => seen.push(v), null, 'Stream', 'other', []);
  await nextTick();
  exec.nativeCallback(replies[0].body[0], 1, 'held', 1);
  replies[0].resolve(undefined);
  replies[1].reject(new Error('gone'));
  await nextTick();
  exec.nativeCallback(replies[0].body[0], 1, 'later', 0);
  exec.nativeCallback(replies[1].body[0], 1, 'by script', 0);
  assert.deepEqual(seen, ['held', 'later', 'by script']);
});

test('batch mode keeps using the plain channel when replies are offered', () => {
  const { velum, exec, posted, replies } = loadBridge({ withReply: true });
  exec.setJsToNativeBridgeMode(exec.jsToNativeModes.BATCH);
  velum.exec(noop, null, 'Echo', 'echo', [1]);
  assert.deepEqual(posted, ['fetch']);
  assert.equal(replies.length, 0);
});

test('deviceready waits for every module that holds it', async () => {
  const { velum, document } = loadBridge();
  let fired = 0;
  document.addEventListener('deviceready', () => { fired += 1; });
  const first = velum.holdDeviceReady();
  const second = velum.holdDeviceReady();
  document.dispatchEvent(new Event('DOMContentLoaded'));
  first();
  first();  // a second call of the same release counts once
  assert.equal(fired, 0);
  second();
  assert.equal(fired, 1);
});
