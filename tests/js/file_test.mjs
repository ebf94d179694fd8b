// Tests for js/file.js, the page-side file API over the native "File" service.
// Run with: node --test tests/js/
//
// velum.js and file.js are loaded into a fresh vm context per test. The
// shell's side is played by FakeFilePlugin: an in-memory pair of filesystems
// ("temporary", "persistent") that answers the "File" actions with the same
// result shapes, statuses (1 OK, 6 IO error, 9 error) and error codes as the
// native plugin, and records every command it receives.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const VELUM_SOURCE = readFileSync(new URL('../../js/velum.js', import.meta.url), 'utf8');
const FILE_SOURCE = readFileSync(new URL('../../js/file.js', import.meta.url), 'utf8');

const MTIME = 1700000000000;
const QUOTA = 1e9;
const OK = 1;
const IO_ERROR = 6;
const ERROR = 9;

const MIME = { txt: 'text/plain', png: 'image/png' };

class FakeFilePlugin {
  constructor() {
    this.names = ['temporary', 'persistent'];
    // Per filesystem: path ('' = root, '/a/b') -> { dir, data }
    this.stores = new Map(this.names.map((n) => [n, new Map([['', { dir: true }]])]));
    this.commands = [];
    this.held = null; // an array while answers are held back
    this.failures = new Map();
  }

  hold() { this.held = []; }

  release() {
    const held = this.held || [];
    this.held = null;
    held.forEach((deliver) => deliver());
  }

  failNext(action, status, code) { this.failures.set(action, [status, code]); }

  parse(url) {
    const m = /^vlmfile:\/\/localhost\/([^/?#]+)(\/[^?#]*)?(\?.*)?$/.exec(String(url));
    if (!m || !this.stores.has(m[1])) return null;
    const path = decodeURIComponent(m[2] || '').replace(/\/+$/, '');
    return { fs: m[1], path, store: this.stores.get(m[1]) };
  }

  entry(fs, path, isDir) {
    return {
      isFile: !isDir,
      isDirectory: isDir,
      fullPath: isDir ? path + '/' : path,
      name: path === '' ? '/' : path.slice(path.lastIndexOf('/') + 1),
      filesystemName: fs,
      nativeURL: 'file:///sandbox/' + fs + encodeURI(path) + (isDir ? '/' : ''),
    };
  }

  static normalize(path) {
    const out = [];
    for (const part of path.split('/')) {
      if (part === '' || part === '.') continue;
      if (part === '..') out.pop(); else out.push(part);
    }
    return out.length ? '/' + out.join('/') : '';
  }

  static children(store, path) {
    return [...store.keys()].filter((k) => k !== path && k.startsWith(path + '/') &&
                                           !k.slice(path.length + 1).includes('/'));
  }

  static subtree(store, path) {
    return [...store.keys()].filter((k) => k === path || k.startsWith(path + '/'));
  }

  read(url, start, end) {
    const u = this.parse(url);
    const node = u && u.store.get(u.path);
    if (!node || node.dir) return null;
    return node.data.subarray(start, end < 0 || end < start ? undefined : end);
  }

  answer(action, args) {
    const ok = (m) => [OK, m];
    const io = (c) => [IO_ERROR, c];
    const err = (c) => [ERROR, c];
    const decode = (v) => (v && v.VLMType === 'ArrayBuffer' ? Buffer.from(v.data, 'base64') : v);
    args = args.map(decode);

    const getFile = ([base, path, options], getDir) => {
      if (String(path).includes(':')) return io(5);
      const u = this.parse(base);
      if (!u) return io(1);
      const target = FakeFilePlugin.normalize(u.path + '/' + path);
      const node = u.store.get(target);
      const create = !!(options && options.create);
      const exclusive = !!(options && options.exclusive);
      if (node && !create && node.dir !== getDir) return io(11);
      if (node && create && exclusive) return io(12);
      if (!node && !create) return io(1);
      if (!node) {
        const parent = u.store.get(target.slice(0, target.lastIndexOf('/')));
        if (!parent || !parent.dir) return io(3);
        u.store.set(target, getDir ? { dir: true } : { dir: false, data: Buffer.alloc(0) });
      }
      return ok(this.entry(u.fs, target, getDir));
    };

    const transfer = ([src, dst, ...rest], copy) => {
      const s = this.parse(src);
      const d = this.parse(dst);
      const name = rest.length ? rest[0] : s && s.path.slice(s.path.lastIndexOf('/') + 1);
      if (String(name).includes(':')) return io(5);
      const snode = s && s.store.get(s.path);
      const dnode = d && d.store.get(d.path);
      if (!snode || !dnode || !dnode.dir) return io(1);
      const target = d.path + '/' + name;
      if (s.store === d.store && (target === s.path || (snode.dir && target.startsWith(s.path + '/')))) {
        return io(9);
      }
      const existing = d.store.get(target);
      if (existing) {
        if (copy) return io(12);
        if (existing.dir && (!snode.dir || FakeFilePlugin.children(d.store, target).length)) return io(9);
        d.store.delete(target);
      }
      const moved = FakeFilePlugin.subtree(s.store, s.path).map((k) => [k, s.store.get(k)]);
      if (!copy) moved.forEach(([k]) => s.store.delete(k));
      for (const [k, node] of moved) {
        d.store.set(target + k.slice(s.path.length), node.dir ? { dir: true } : { dir: false, data: Buffer.from(node.data) });
      }
      return ok(this.entry(d.fs, target, snode.dir));
    };

    const reading = (url, start, end, make) => {
      const bytes = this.read(url, start, end);
      return bytes ? make(bytes) : io(1);
    };

    const u = typeof args[0] === 'string' ? this.parse(args[0]) : null;
    const node = u && u.store.get(u.path);
    switch (action) {
      case 'requestFileSystem': {
        const [type, size] = args;
        const name = this.names[type];
        if (name === undefined) return err(1);
        if (size > QUOTA) return io(10);
        return ok({ name, root: this.entry(name, '', true) });
      }
      case 'resolveLocalFileSystemURI':
        if (!u) return err(5);
        return node ? ok(this.entry(u.fs, u.path, node.dir)) : io(1);
      case 'getFile': return getFile(args, false);
      case 'getDirectory': return getFile(args, true);
      case 'getParent': {
        if (!u) return io(1);
        const parent = u.path.slice(0, Math.max(u.path.lastIndexOf('/'), 0));
        const pnode = u.store.get(parent);
        return pnode ? ok(this.entry(u.fs, parent, pnode.dir)) : io(1);
      }
      case 'setMetadata': return [OK];
      case 'getFileMetadata':
        if (!node) return err(1);
        return ok({
          fullPath: u.path,
          type: node.dir ? 'application/octet-stream' : MIME[u.path.split('.').pop()] || 'application/octet-stream',
          name: u.path.slice(u.path.lastIndexOf('/') + 1),
          size: node.dir ? 0 : node.data.length,
          lastModifiedDate: MTIME,
        });
      case 'readEntries':
        if (!node || !node.dir) return io(1);
        return ok(FakeFilePlugin.children(u.store, u.path)
          .map((k) => this.entry(u.fs, k, u.store.get(k).dir)));
      case 'remove':
        if (u && u.path === '') return io(6);
        if (!node) return io(1);
        if (node.dir && FakeFilePlugin.children(u.store, u.path).length) return io(9);
        u.store.delete(u.path);
        return [OK];
      case 'removeRecursively':
        if (u && u.path === '') return io(6);
        if (!node) return io(1);
        FakeFilePlugin.subtree(u.store, u.path).forEach((k) => u.store.delete(k));
        return [OK];
      case 'copyTo': return transfer(args, true);
      case 'moveTo': return transfer(args, false);
      case 'readAsText': {
        const [url, encoding, start, end] = args;
        if (String(encoding).toLowerCase() !== 'utf-8') return io(5);
        return reading(url, start, end, (b) => {
          try {
            return ok(new TextDecoder('utf-8', { fatal: true }).decode(b));
          } catch {
            return io(5);
          }
        });
      }
      case 'readAsDataURL':
        return reading(args[0], args[1], args[2], (b) =>
          ok('data:' + (MIME[args[0].split('.').pop()] || 'application/octet-stream') + ';base64,' + b.toString('base64')));
      case 'readAsArrayBuffer':
        return reading(args[0], args[1], args[2], (b) => ok({ VLMType: 'ArrayBuffer', data: b.toString('base64') }));
      case 'readAsBinaryString':
        return reading(args[0], args[1], args[2], (b) => ok(b.toString('latin1')));
      case 'truncate':
        if (!node || node.dir) return ok(0);
        node.data = node.data.subarray(0, args[1]);
        return ok(node.data.length);
      case 'write': {
        const [, data, position] = args;
        if (!u) return err(1);
        const bytes = typeof data === 'string' ? Buffer.from(data, 'utf8') : Buffer.isBuffer(data) ? data : null;
        if (!bytes) return err('Invalid parameter type');
        if (bytes.length === 0) return ok(0);
        const parent = u.store.get(u.path.slice(0, u.path.lastIndexOf('/')));
        if (!parent || !parent.dir || (node && node.dir)) return err(9);
        const kept = node ? node.data.subarray(0, position) : Buffer.alloc(0);
        u.store.set(u.path, { dir: false, data: Buffer.concat([kept, bytes]) });
        return ok(bytes.length);
      }
      default:
        return err('unknown action ' + action);
    }
  }

  /** Content of a file as text, straight from the store. */
  text(fs, path) {
    const node = this.stores.get(fs).get(path);
    return node && !node.dir ? node.data.toString('utf8') : undefined;
  }
}

/** The browser's reader, for Blobs only: async, loadstart/load/loadend. */
class FakeNativeReader {
  constructor() {
    this.readyState = 0;
    this.result = null;
    this.error = null;
    FakeNativeReader.made += 1;
  }

  readAsText(blob) { this.start(blob, blob.text()); }

  readAsArrayBuffer(blob) { this.start(blob, blob.arrayBuffer()); }

  start(blob, promise) {
    this.readyState = 1;
    const fire = (type) => this['on' + type] && this['on' + type]({ type, loaded: blob.size, total: blob.size });
    setTimeout(() => fire('loadstart'), 0);
    promise.then((result) => setTimeout(() => {
      this.readyState = 2;
      this.result = result;
      fire('load');
      fire('loadend');
    }, 1));
  }

  abort() {}
}
FakeNativeReader.made = 0;

function loadFileApi() {
  const native = new FakeFilePlugin();
  const logs = [];
  const document = new EventTarget();
  document.readyState = 'complete';
  const window = {
    document,
    Event,
    Blob,
    FileReader: FakeNativeReader,
    setTimeout,
    console: { log: (...parts) => logs.push(parts.join(' ')) },
  };
  window.webkit = {
    messageHandlers: {
      velum: {
        postMessage: (body) => {
          const [id, service, action, args] = JSON.parse(JSON.stringify(body));
          assert.equal(service, 'File');
          native.commands.push([action, args]);
          const failure = native.failures.get(action);
          native.failures.delete(action);
          const [status, message] = failure || native.answer(action, args);
          const deliver = () => window.velum.require('velum/exec').nativeCallback(id, status, message, false);
          // Answers always arrive later, as from the shell's own evaluation.
          setTimeout(() => (native.held ? native.held.push(deliver) : deliver()), 0);
        },
      },
    },
  };
  window.window = window;
  vm.createContext(window);
  const run = (code, filename) => vm.runInContext(code, window, { filename });
  run(VELUM_SOURCE, 'velum.js');
  run(FILE_SOURCE, 'file.js');
  return { window, native, logs, run, api: window.velum.file };
}

// Calls target.method(...args, success, error) as a promise.
const p = (target, method, ...args) =>
  new Promise((resolve, reject) => target[method](...args, resolve, reject));

// Lets the fake shell's answers and the events they start run out: they go
// as chains of zero-delay timers, and timers of one delay fire in the order
// they were set, so ten turns of our own outlast any such chain however busy
// the machine is (a wall-clock wait does not).
const tick = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

async function expectCode(api, promise, code, what = '') {
  const error = await promise.then(() => null, (e) => e);
  assert.ok(error instanceof api.FileError, `${what}: expected a FileError, got ${error}`);
  assert.equal(error.code, code, what);
}

async function persistent(env) {
  return p(env.window, 'requestFileSystem', env.api.LocalFileSystem.PERSISTENT, 0);
}

/** Creates (or replaces) a file with the given content through the API. */
async function put(root, path, data) {
  const entry = await p(root, 'getFile', path, { create: true });
  const writer = await p(entry, 'createWriter');
  await new Promise((resolve, reject) => {
    writer.onwriteend = resolve;
    writer.onerror = () => reject(writer.error);
    writer.write(data);
  });
  return entry;
}

/** Runs one read to its end and records the events with the reader's state. */
function readWith(api, kind, file, ...extra) {
  const reader = new api.FileReader();
  const events = [];
  for (const type of ['loadstart', 'progress', 'load', 'error', 'abort', 'loadend']) {
    reader.addEventListener(type, (e) => events.push([type, reader.readyState, e.target === reader]));
  }
  return new Promise((resolve) => {
    reader.onloadend = () => setTimeout(() => resolve({ reader, events, result: reader.result }), 0);
    reader[kind](file, ...extra);
  });
}

async function fileOf(entry) {
  return p(entry, 'file');
}

const tag = (v) => Object.prototype.toString.call(v);

// ---------------------------------------------------------------------------

test('requestFileSystem gives named filesystems whose root is a directory entry', async () => {
  const env = loadFileApi();
  const { api, window } = env;
  assert.deepEqual({ ...api.LocalFileSystem }, { TEMPORARY: 0, PERSISTENT: 1 });
  assert.equal(window.LocalFileSystem, api.LocalFileSystem);

  for (const [type, name] of [[0, 'temporary'], [1, 'persistent']]) {
    const fs = await p(window, 'requestFileSystem', type, 1024);
    assert.ok(fs instanceof api.FileSystem);
    assert.equal(fs.name, name);
    const root = fs.root;
    assert.ok(root instanceof api.DirectoryEntry);
    assert.equal(root.isDirectory, true);
    assert.equal(root.isFile, false);
    assert.equal(root.fullPath, '/');
    assert.equal(root.filesystem, fs);
    assert.equal(root.toURL(), `vlmfile://localhost/${name}/`);
    assert.equal(root.nativeURL, `file:///sandbox/${name}/`);
  }
  assert.deepEqual(env.native.commands[0], ['requestFileSystem', [0, 1024]]);

  await expectCode(api, p(window, 'requestFileSystem', 7, 0), api.FileError.NOT_FOUND_ERR, 'unknown type');
  await expectCode(api, p(window, 'requestFileSystem', 1, 1e12), api.FileError.QUOTA_EXCEEDED_ERR, 'too big');
});

test('FileError carries the codes 1 to 12 under their names', () => {
  const { api, window } = loadFileApi();
  const names = ['NOT_FOUND_ERR', 'SECURITY_ERR', 'ABORT_ERR', 'NOT_READABLE_ERR', 'ENCODING_ERR',
                 'NO_MODIFICATION_ALLOWED_ERR', 'INVALID_STATE_ERR', 'SYNTAX_ERR',
                 'INVALID_MODIFICATION_ERR', 'QUOTA_EXCEEDED_ERR', 'TYPE_MISMATCH_ERR', 'PATH_EXISTS_ERR'];
  names.forEach((name, i) => {
    assert.equal(api.FileError[name], i + 1, name);
    assert.equal(new api.FileError(i + 1)[name], i + 1, `${name} on instances`);
  });
  assert.equal(window.FileError, api.FileError);
  assert.equal(new api.FileError(12).code, 12);
});

test('every call sends its native action with the arguments in order', async () => {
  const env = loadFileApi();
  const { api, native } = env;
  const fs = await persistent(env);
  const root = fs.root;
  const dir = await p(root, 'getDirectory', 'd', { create: true });
  const entry = await put(root, 'd/a b#1%.txt', 'hello'); // 5 bytes
  const file = await fileOf(entry);
  const writer = await p(entry, 'createWriter');
  const R = 'vlmfile://localhost/persistent/';
  const D = R + 'd/';
  const F = R + 'd/a%20b%231%25.txt';
  assert.equal(dir.toURL(), D);
  assert.equal(entry.toURL(), F);

  const read = (kind, blob, ...extra) => readWith(api, kind, blob, ...extra).then(({ reader }) => {
    if (reader.error) throw reader.error;
  });
  const write = (run) => new Promise((resolve, reject) => {
    writer.onwriteend = resolve;
    writer.onerror = () => reject(writer.error);
    run();
  });

  const cases = [
    [() => p(root, 'getFile', 'x.txt', { create: true, exclusive: true }),
      ['getFile', [R, 'x.txt', { create: true, exclusive: true }]]],
    [() => p(root, 'getFile', 'x.txt', { create: 1 }), ['getFile', [R, 'x.txt', { create: true, exclusive: false }]]],
    [() => p(root, 'getDirectory', 'd', null), ['getDirectory', [R, 'd', { create: false, exclusive: false }]]],
    [() => p(entry, 'getMetadata'), ['getFileMetadata', [F]]],
    [() => new Promise((ok, ko) => entry.setMetadata(ok, ko, { flag: 1 })), ['setMetadata', [F, { flag: 1 }]]],
    [() => p(entry, 'file'), ['getFileMetadata', [F]]],
    [() => p(entry, 'getParent'), ['getParent', [F]]],
    [() => p(dir.createReader(), 'readEntries'), ['readEntries', [D]]],
    [() => p(entry, 'copyTo', root, 'c.txt'), ['copyTo', [F, R, 'c.txt']]],
    // Without a name the native side keeps the source's.
    [() => p(entry, 'copyTo', root, undefined), ['copyTo', [F, R]]],
    [() => p(env.window, 'resolveLocalFileSystemURL', F), ['resolveLocalFileSystemURI', [F]]],
    [() => read('readAsText', file, 'utf-8'), ['readAsText', [F, 'utf-8', 0, 5]]],
    [() => read('readAsText', file), ['readAsText', [F, 'UTF-8', 0, 5]]],
    [() => read('readAsDataURL', file.slice(1, 3)), ['readAsDataURL', [F, 1, 3]]],
    [() => read('readAsArrayBuffer', file.slice(-2)), ['readAsArrayBuffer', [F, 3, 5]]],
    [() => read('readAsBinaryString', file.slice(1).slice(1, -1)), ['readAsBinaryString', [F, 2, 4]]],
    [() => read('readAsText', file.slice(4, 2)), ['readAsText', [F, 'UTF-8', 4, 4]]],
    [() => write(() => writer.write('h\u00e9')), ['write', [F, 'h\u00e9', 0]]],
    [() => write(() => writer.truncate(1)), ['truncate', [F, 1]]],
    [() => write(() => writer.write(new Uint8Array([1, 2]))),
      ['write', [F, { VLMType: 'ArrayBuffer', data: 'AQI=' }, 1]]],
    [() => p(entry, 'moveTo', root, 'm.txt'), ['moveTo', [F, R, 'm.txt']]],
    [() => p(root, 'getFile', 'm.txt', {}).then((e) => p(e, 'remove')), ['remove', [R + 'm.txt']]],
    [() => p(dir, 'removeRecursively'), ['removeRecursively', [D]]],
  ];
  for (const [call, expected] of cases) {
    await call();
    assert.deepEqual(native.commands.at(-1), expected);
  }
});

test('getFile and getDirectory create, refuse and report errors as FileError', async () => {
  const env = loadFileApi();
  const { api } = env;
  const fs = await persistent(env);
  const root = fs.root;
  const E = api.FileError;

  const file = await p(root, 'getFile', 'new.txt', { create: true });
  assert.ok(file instanceof api.FileEntry);
  assert.deepEqual([file.isFile, file.isDirectory, file.name, file.fullPath], [true, false, 'new.txt', '/new.txt']);
  assert.equal(file.filesystem, fs, 'entries share their filesystem object');
  const fsAgain = await persistent(env);
  assert.equal((await p(root, 'getFile', 'new.txt', {})).filesystem, fs, 'even after another requestFileSystem');
  assert.equal((await p(fsAgain.root, 'getFile', 'new.txt', {})).filesystem, fsAgain);
  assert.equal(file.nativeURL, 'file:///sandbox/persistent/new.txt');

  const dir = await p(root, 'getDirectory', 'sub', { create: true });
  assert.ok(dir instanceof api.DirectoryEntry);
  assert.deepEqual([dir.isFile, dir.isDirectory, dir.name, dir.fullPath], [false, true, 'sub', '/sub/']);
  const nested = await p(dir, 'getFile', 'inner.txt', { create: true });
  assert.equal(nested.fullPath, '/sub/inner.txt');

  assert.equal((await p(root, 'getFile', 'new.txt', { create: true })).fullPath, '/new.txt', 'create without exclusive reopens');
  assert.equal((await p(root, 'getFile', 'new.txt', null)).fullPath, '/new.txt');

  for (const [what, call, code] of [
    ['exclusive on an existing file', () => p(root, 'getFile', 'new.txt', { create: true, exclusive: true }), E.PATH_EXISTS_ERR],
    ['missing without create', () => p(root, 'getFile', 'missing.txt', {}), E.NOT_FOUND_ERR],
    ['file asked as a directory', () => p(root, 'getDirectory', 'new.txt', {}), E.TYPE_MISMATCH_ERR],
    ['directory asked as a file', () => p(root, 'getFile', 'sub', {}), E.TYPE_MISMATCH_ERR],
    ['colon in the path', () => p(root, 'getFile', 'a:b', { create: true }), E.ENCODING_ERR],
  ]) {
    await expectCode(api, call(), code, what);
  }
});

test('written text reads back as text, data URL, array buffer and binary string', async () => {
  const env = loadFileApi();
  const { api } = env;
  const fs = await persistent(env);
  const text = 'h\u00e9llo \u2713 world';
  const utf8 = Buffer.from(text, 'utf8');
  const entry = await put(fs.root, 'note.txt', text);

  const file = await fileOf(entry);
  assert.equal(file.name, 'note.txt');
  assert.equal(file.size, utf8.length, 'size counts bytes, not characters');
  assert.equal(file.type, 'text/plain');
  assert.equal(file.localURL, 'vlmfile://localhost/persistent/note.txt');
  assert.equal(tag(file.lastModifiedDate), '[object Date]');
  assert.equal(file.lastModifiedDate.getTime(), MTIME);

  assert.equal((await readWith(api, 'readAsText', file)).result, text);
  assert.equal((await readWith(api, 'readAsDataURL', file)).result, 'data:text/plain;base64,' + utf8.toString('base64'));
  const { result: buffer } = await readWith(api, 'readAsArrayBuffer', file);
  assert.equal(tag(buffer), '[object ArrayBuffer]');
  assert.deepEqual(Buffer.from(buffer), utf8);
  assert.equal((await readWith(api, 'readAsBinaryString', file)).result, utf8.toString('latin1'));

  // A slice reads only its window: " world" is the last 6 bytes.
  const tail = file.slice(-6);
  assert.equal(tail.size, 6);
  assert.equal((await readWith(api, 'readAsText', tail)).result, ' world');

  const meta = await p(entry, 'getMetadata');
  assert.ok(meta instanceof api.Metadata);
  assert.equal(meta.size, utf8.length);
  assert.equal(meta.modificationTime.getTime(), MTIME);

  const { reader } = await readWith(api, 'readAsText', file, 'latin1');
  assert.ok(reader.error instanceof api.FileError);
  assert.equal(reader.error.code, api.FileError.ENCODING_ERR);
});

test('the writer tracks position and length through seek, truncate and append', async () => {
  const env = loadFileApi();
  const { api, native } = env;
  const fs = await persistent(env);
  const entry = await p(fs.root, 'getFile', 'w.txt', { create: true });
  const writer = await p(entry, 'createWriter');
  assert.ok(writer instanceof api.FileWriter);
  assert.deepEqual([writer.readyState, writer.position, writer.length, writer.fileName],
                   [api.FileWriter.INIT, 0, 0, 'w.txt']);

  const op = (run) => new Promise((resolve, reject) => {
    writer.onwriteend = resolve;
    writer.onerror = () => reject(writer.error);
    run();
  });
  const state = () => [native.text('persistent', '/w.txt'), writer.position, writer.length];

  await op(() => writer.write('hello world'));
  assert.deepEqual(state(), ['hello world', 11, 11]);

  // Writing in the middle replaces everything from the position on.
  writer.seek(6);
  await op(() => writer.write('there'));
  assert.deepEqual(state(), ['hello there', 11, 11]);

  for (const [offset, position] of [[-100, 0], [1000, 11], [-1, 10], [3, 3], ['x', 0]]) {
    writer.seek(offset);
    assert.equal(writer.position, position, `seek(${offset})`);
  }

  writer.seek(writer.length);
  await op(() => writer.write(new Uint8Array([33])));
  assert.deepEqual(state(), ['hello there!', 12, 12]);

  await op(() => writer.truncate(5));
  assert.deepEqual(state(), ['hello', 5, 5], 'position follows the new end');

  writer.seek(2);
  await op(() => writer.truncate(4));
  assert.deepEqual(state(), ['hell', 2, 4], 'a position inside the file stays');

  await op(() => writer.write(new Uint8Array([0x4c, 0x4c, 0x4f]).buffer));
  assert.deepEqual(state(), ['heLLO', 5, 5]);

  // A Blob goes through the browser's reader first.
  const madeBefore = FakeNativeReader.made;
  await op(() => writer.write(new Blob(['!?'])));
  assert.deepEqual(state(), ['heLLO!?', 7, 7]);
  assert.equal(FakeNativeReader.made, madeBefore + 1);

  assert.throws(() => writer.write({ not: 'data' }), { name: 'TypeError' });
  assert.equal(writer.readyState, api.FileWriter.DONE, 'a refused argument changes nothing');

  const second = await p(entry, 'createWriter');
  assert.deepEqual([second.position, second.length], [0, 7], 'a new writer knows the file length');
});

test('writer events come in order with the matching readyState; errors and aborts end it', async () => {
  const env = loadFileApi();
  const { api, native, logs } = env;
  const fs = await persistent(env);
  const entry = await put(fs.root, 'e.txt', 'abc');
  const writer = await p(entry, 'createWriter');
  const W = api.FileWriter;
  const events = [];
  for (const type of ['writestart', 'progress', 'write', 'error', 'abort', 'writeend']) {
    writer.addEventListener(type, (e) => events.push([type, writer.readyState, e.target === writer]));
  }
  const ended = () => new Promise((resolve) => { writer.onwriteend = () => setTimeout(resolve, 0); });

  let refused = [];
  writer.onwritestart = () => {
    for (const call of [() => writer.write('x'), () => writer.seek(0), () => writer.truncate(0)]) {
      try { call(); } catch (e) { refused.push(e instanceof api.FileError && e.code); }
    }
    throw new Error('broken handler');
  };
  let done = ended();
  writer.write('abcd');
  assert.equal(writer.readyState, W.WRITING, 'WRITING as soon as write() returns');
  assert.equal(events.length, 0, 'writestart comes after write() returned');
  await done;
  assert.deepEqual(events, [
    ['writestart', W.WRITING, true], ['progress', W.WRITING, true], ['write', W.DONE, true], ['writeend', W.DONE, true],
  ]);
  assert.deepEqual(refused, [7, 7, 7], 'write, seek and truncate are refused while writing');
  assert.equal(logs.length, 1, 'a throwing handler is logged and the rest still run');
  assert.match(logs[0], /writestart.*broken handler/);
  writer.onwritestart = null;

  // Failure: error then writeend, position and length untouched.
  events.length = 0;
  native.failNext('write', IO_ERROR, 9);
  done = ended();
  writer.write('zz');
  await done;
  assert.deepEqual(events.map(([type, state]) => [type, state]),
                   [['writestart', W.WRITING], ['error', W.DONE], ['writeend', W.DONE]]);
  assert.ok(writer.error instanceof api.FileError);
  assert.equal(writer.error.code, api.FileError.INVALID_MODIFICATION_ERR);
  assert.deepEqual([writer.position, writer.length], [4, 4]);

  // Abort while the native side is still busy: the late answer is dropped.
  events.length = 0;
  native.hold();
  writer.write('late');
  await tick();
  assert.equal(native.commands.at(-1)[0], 'write');
  writer.abort();
  assert.deepEqual(events.map(([type, state]) => [type, state]),
                   [['writestart', W.WRITING], ['abort', W.DONE], ['writeend', W.DONE]]);
  assert.equal(writer.error.code, api.FileError.ABORT_ERR);
  native.release();
  await tick();
  assert.equal(events.length, 3, 'nothing after the abort');
  assert.deepEqual([writer.position, writer.length], [4, 4]);

  writer.abort();
  assert.equal(events.length, 3, 'abort when idle does nothing');
});

test('reader events come in order with the matching readyState; errors and aborts end it', async () => {
  const env = loadFileApi();
  const { api, native } = env;
  const fs = await persistent(env);
  const entry = await put(fs.root, 'r.txt', 'abc');
  const file = await fileOf(entry);
  const R = api.FileReader;
  assert.deepEqual([R.EMPTY, R.LOADING, R.DONE], [0, 1, 2]);

  // Handlers set right after the call still get every event.
  const reader = new R();
  assert.equal(reader.readyState, R.EMPTY);
  const seen = [];
  reader.readAsText(file);
  assert.equal(reader.readyState, R.LOADING);
  assert.throws(() => reader.readAsText(file), (e) => e instanceof api.FileError && e.code === 7);
  for (const type of ['loadstart', 'progress', 'load', 'loadend']) {
    reader['on' + type] = (e) => seen.push([type, reader.readyState, reader.result, e.loaded, e.total]);
  }
  await tick();
  assert.deepEqual(seen, [
    ['loadstart', R.LOADING, null, 0, 3],
    ['progress', R.LOADING, null, 3, 3],
    ['load', R.DONE, 'abc', 3, 3],
    ['loadend', R.DONE, 'abc', 3, 3],
  ]);

  // A read started from a load handler: the first read's loadend must not
  // fire while the second one is loading.
  const chained = new R();
  const chain = [];
  let started = false;
  chained.onload = () => {
    chain.push(['load', chained.result]);
    if (!started) { started = true; chained.readAsText(file.slice(1)); }
  };
  chained.onloadend = () => chain.push(['loadend', chained.readyState, chained.result]);
  chained.readAsText(file);
  await tick();
  assert.deepEqual(chain, [['load', 'abc'], ['load', 'bc'], ['loadend', R.DONE, 'bc']]);

  // A file that has gone away: error then loadend, no result.
  await p(entry, 'remove');
  const failed = await readWith(api, 'readAsArrayBuffer', file);
  assert.deepEqual(failed.events, [['loadstart', R.LOADING, true], ['error', R.DONE, true], ['loadend', R.DONE, true]]);
  assert.ok(failed.reader.error instanceof api.FileError);
  assert.equal(failed.reader.error.code, api.FileError.NOT_FOUND_ERR);
  assert.equal(failed.reader.result, null);

  // Abort while the native read is under way.
  await put(fs.root, 'r.txt', 'abc');
  const aborted = new R();
  const events = [];
  for (const type of ['loadstart', 'load', 'error', 'abort', 'loadend']) {
    aborted.addEventListener(type, () => events.push([type, aborted.readyState]));
  }
  native.hold();
  aborted.readAsText(file);
  await tick();
  assert.equal(native.commands.at(-1)[0], 'readAsText');
  aborted.abort();
  native.release();
  await tick();
  assert.deepEqual(events, [['loadstart', R.LOADING], ['abort', R.DONE], ['loadend', R.DONE]]);
  assert.equal(aborted.result, null);
  assert.equal(aborted.error.code, api.FileError.ABORT_ERR);
});

test('FileReader hands Blobs to the browser reader and refuses other values', async () => {
  const env = loadFileApi();
  const { api, window, native } = env;
  assert.equal(window.FileReader, api.FileReader);
  assert.equal(api.NativeFileReader, FakeNativeReader);
  assert.equal(window.Blob, Blob, 'the browser Blob stays');

  const madeBefore = FakeNativeReader.made;
  const sent = native.commands.length;
  const { reader, events, result } = await readWith(api, 'readAsText', new Blob(['from a blob']));
  assert.equal(result, 'from a blob');
  assert.equal(reader.readyState, api.FileReader.DONE);
  assert.deepEqual(events.map(([type]) => type), ['loadstart', 'load', 'loadend']);
  assert.ok(events.every(([, , own]) => own), 'events name the wrapper as target');
  assert.equal(FakeNativeReader.made, madeBefore + 1);
  assert.equal(native.commands.length, sent, 'no native command for a Blob');

  const bytes = await readWith(api, 'readAsArrayBuffer', new Blob([new Uint8Array([1, 2, 250])]));
  assert.deepEqual([...new Uint8Array(bytes.result)], [1, 2, 250]);

  for (const bad of [null, 'vlmfile://localhost/persistent/a.txt', {}]) {
    assert.throws(() => new api.FileReader().readAsText(bad), { name: 'TypeError' });
  }
});

test('readEntries lists a directory once, then reports the end with an empty list', async () => {
  const env = loadFileApi();
  const { api } = env;
  const fs = await persistent(env);
  const dir = await p(fs.root, 'getDirectory', 'list', { create: true });
  await p(dir, 'getFile', 'a.txt', { create: true });
  await p(dir, 'getDirectory', 'b', { create: true });

  const reader = dir.createReader();
  const entries = await p(reader, 'readEntries');
  const shown = entries.map((e) => [e.name, e.fullPath, e.isFile, e instanceof (e.isFile ? api.FileEntry : api.DirectoryEntry),
                                    e.filesystem === fs]).sort();
  assert.deepEqual(shown, [['a.txt', '/list/a.txt', true, true, true], ['b', '/list/b/', false, true, true]]);
  assert.equal((await p(reader, 'readEntries')).length, 0);

  assert.equal((await p((await p(dir, 'getDirectory', 'b', {})).createReader(), 'readEntries')).length, 0);
  await p(dir, 'removeRecursively');
  await expectCode(api, p(dir.createReader(), 'readEntries'), api.FileError.NOT_FOUND_ERR, 'listing a removed directory');
});

test('copyTo, moveTo, remove, removeRecursively and getParent', async () => {
  const env = loadFileApi();
  const { api, native, window } = env;
  const E = api.FileError;
  const fs = await persistent(env);
  const root = fs.root;
  const src = await put(root, 'a.txt', 'abc');
  const dir = await p(root, 'getDirectory', 'd', { create: true });

  const copy = await p(src, 'copyTo', dir, 'b.txt');
  assert.ok(copy instanceof api.FileEntry);
  assert.deepEqual([copy.fullPath, copy.name, copy.filesystem === fs], ['/d/b.txt', 'b.txt', true]);
  assert.equal(native.text('persistent', '/d/b.txt'), 'abc');
  assert.equal(native.text('persistent', '/a.txt'), 'abc', 'copy keeps the source');
  assert.equal((await p(src, 'copyTo', dir, '')).fullPath, '/d/a.txt', 'no name keeps the source name');
  await expectCode(api, p(src, 'copyTo', dir, 'b.txt'), E.PATH_EXISTS_ERR, 'copy onto an existing file');

  const sent = native.commands.length;
  await expectCode(api, p(src, 'copyTo', copy, 'x'), E.TYPE_MISMATCH_ERR, 'copy into a file');
  assert.equal(native.commands.length, sent, 'refused before asking the native side');

  const tmp = await p(window, 'requestFileSystem', 0, 0);
  const across = await p(src, 'copyTo', tmp.root, null);
  assert.equal(across.filesystem, tmp);
  assert.equal(across.toURL(), 'vlmfile://localhost/temporary/a.txt');

  const moved = await p(src, 'moveTo', dir, 'moved.txt');
  assert.equal(moved.fullPath, '/d/moved.txt');
  assert.equal(native.text('persistent', '/a.txt'), undefined);
  await expectCode(api, p(window, 'resolveLocalFileSystemURL', src.toURL()), E.NOT_FOUND_ERR, 'moved source');
  await expectCode(api, p(dir, 'moveTo', dir, 'inside'), E.INVALID_MODIFICATION_ERR, 'move into itself');

  const parent = await p(moved, 'getParent');
  assert.ok(parent instanceof api.DirectoryEntry);
  assert.deepEqual([parent.fullPath, parent.filesystem === fs], ['/d/', true]);
  assert.equal((await p(root, 'getParent')).fullPath, '/', 'the root is its own parent');

  await expectCode(api, p(dir, 'remove'), E.INVALID_MODIFICATION_ERR, 'remove a non-empty directory');
  await expectCode(api, p(root, 'remove'), E.NO_MODIFICATION_ALLOWED_ERR, 'remove the root');
  assert.equal(await p(copy, 'remove'), undefined);
  await expectCode(api, p(copy, 'remove'), E.NOT_FOUND_ERR, 'remove twice');
  await p(dir, 'removeRecursively');
  await expectCode(api, p(window, 'resolveLocalFileSystemURL', dir.toURL()), E.NOT_FOUND_ERR, 'removed tree');
  assert.deepEqual([...native.stores.get('persistent').keys()], ['']);
});

test('resolveLocalFileSystemURL round-trips toURL and builds the filesystem it lands in', async () => {
  const env = loadFileApi();
  const { api, window } = env;
  const fs = await persistent(env);
  const dir = await p(fs.root, 'getDirectory', 'd', { create: true });
  const name = 'a b#1%\u00e9.txt';
  const entry = await put(dir, name, 'x');
  const url = 'vlmfile://localhost/persistent/d/a%20b%231%25%C3%A9.txt';
  assert.equal(entry.toURL(), url);
  assert.equal(entry.name, name);
  assert.equal(entry.nativeURL, 'file:///sandbox/persistent/d/a%20b#1%25%C3%A9.txt', 'passed on as the shell gave it');

  const resolved = await p(window, 'resolveLocalFileSystemURL', url);
  assert.ok(resolved instanceof api.FileEntry);
  assert.deepEqual([resolved.name, resolved.fullPath, resolved.filesystem === fs], [name, '/d/' + name, true]);
  const resolvedDir = await p(window, 'resolveLocalFileSystemURL', 'vlmfile://localhost/persistent/d');
  assert.ok(resolvedDir instanceof api.DirectoryEntry);
  assert.equal(resolvedDir.toURL(), 'vlmfile://localhost/persistent/d/');

  // A page that never asked for the filesystem still gets a usable one.
  const fresh = loadFileApi();
  fresh.native.stores = env.native.stores;
  const alone = await p(fresh.window, 'resolveLocalFileSystemURL', url);
  const again = await p(fresh.window, 'resolveLocalFileSystemURL', 'vlmfile://localhost/persistent/d/');
  assert.equal(alone.filesystem.name, 'persistent');
  assert.equal(alone.filesystem, again.filesystem);
  const root = alone.filesystem.root;
  assert.deepEqual([root.fullPath, root.isDirectory, root.toURL(), root.nativeURL],
                   ['/', true, 'vlmfile://localhost/persistent/', 'file:///sandbox/persistent/']);
  assert.equal((await p(root, 'getFile', 'd/' + name, {})).fullPath, '/d/' + name);

  const E = api.FileError;
  for (const [what, arg, code] of [
    ['unknown filesystem', 'vlmfile://localhost/nope/x', E.ENCODING_ERR],
    ['missing file', 'vlmfile://localhost/persistent/nothing', E.NOT_FOUND_ERR],
    ['not a string', 42, E.ENCODING_ERR],
  ]) {
    await expectCode(api, p(window, 'resolveLocalFileSystemURL', arg), code, what);
  }
});

test('file.js needs velum.js and a second copy keeps the first', () => {
  const env = loadFileApi();
  const { window, run, api } = env;
  run(FILE_SOURCE, 'file.js');
  assert.equal(window.velum.file, api);
  assert.equal(window.FileReader, api.FileReader);
  assert.equal(api.NativeFileReader, FakeNativeReader, 'the wrapper is not wrapped again');

  const bare = { setTimeout };
  bare.window = bare;
  vm.createContext(bare);
  assert.throws(() => vm.runInContext(FILE_SOURCE, bare), /velum\.js must be loaded first/);
});
