/*
 * file.js — page-side file API of Velum for Linux.
 *
 * Gives pages the "File API: Directories and System" and "File API: Writer"
 * shapes (requestFileSystem, resolveLocalFileSystemURL, entries, readers and
 * writers) on top of the native "File" service. Load it after velum.js:
 *
 *   <script src="velum.js"></script>
 *   <script src="file.js"></script>
 *
 * Files are named by URLs of the form vlmfile://localhost/<filesystem>/<path>;
 * Entry.toURL() builds them and every native command takes them as its first
 * argument. Failures reach the page as FileError objects carrying the
 * numeric code the native side answered with.
 *
 * window.FileReader is replaced by a wrapper: Blobs still go to the browser's
 * own reader, files of these filesystems are read by the native service.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('file.js: velum.js must be loaded first');
  }
  // A second copy would wrap its own FileReader wrapper and forget the
  // filesystems the first one handed out.
  if (velum.file) {
    return;
  }

  const SERVICE = 'File';
  const URL_PREFIX = 'vlmfile://localhost/';
  const NativeFileReader = global.FileReader;
  const NativeBlob = global.Blob;

  function later(fn) {
    setTimeout(fn, 0);
  }

  function log(text) {
    if (global.console && typeof global.console.log === 'function') {
      global.console.log(text);
    }
  }

  // ---------------------------------------------------------------------------
  // FileError
  // ---------------------------------------------------------------------------

  const ERROR_NAMES = [
    'NOT_FOUND_ERR', 'SECURITY_ERR', 'ABORT_ERR', 'NOT_READABLE_ERR', 'ENCODING_ERR',
    'NO_MODIFICATION_ALLOWED_ERR', 'INVALID_STATE_ERR', 'SYNTAX_ERR',
    'INVALID_MODIFICATION_ERR', 'QUOTA_EXCEEDED_ERR', 'TYPE_MISMATCH_ERR', 'PATH_EXISTS_ERR'
  ];

  function FileError(code, message) {
    this.code = code;
    if (message !== undefined) {
      this.message = message;
    }
  }
  FileError.prototype.name = 'FileError';
  FileError.prototype.toString = function () {
    const name = ERROR_NAMES[this.code - 1] || 'UNKNOWN_ERR';
    return 'FileError ' + this.code + ' (' + name + ')' + (this.message ? ': ' + this.message : '');
  };
  ERROR_NAMES.forEach(function (name, index) {
    FileError[name] = index + 1;
    FileError.prototype[name] = index + 1;
  });

  /**
   * The native side fails with a bare error code. A text instead of a code
   * only comes from arguments it could not use at all; it keeps its text and
   * counts as an aborted operation.
   */
  function toFileError(message) {
    if (message instanceof FileError) {
      return message;
    }
    let code = NaN;
    if (typeof message === 'number') {
      code = message;
    } else if (typeof message === 'string' && /^\s*\d+\s*$/.test(message)) {
      code = Number(message);
    } else if (message && typeof message === 'object' && typeof message.code === 'number') {
      code = message.code;
    }
    if (Number.isInteger(code)) {
      return new FileError(code);
    }
    return new FileError(FileError.ABORT_ERR, message == null ? undefined : String(message));
  }

  // ---------------------------------------------------------------------------
  // Talking to the native service.
  // ---------------------------------------------------------------------------

  function callback(fn) {
    return typeof fn === 'function' ? fn : null;
  }

  /** Runs one native action; failures always reach onError as a FileError. */
  function call(action, args, onSuccess, onError) {
    const fail = function (message) {
      if (onError) {
        onError(toFileError(message));
      }
    };
    try {
      velum.exec(onSuccess || function () {}, fail, SERVICE, action, args);
    } catch (err) {
      // No bridge (page opened outside the shell): the API stays callback
      // based instead of throwing from deep inside a reader or writer.
      later(function () { fail(new FileError(FileError.ABORT_ERR, String(err && err.message || err))); });
    }
  }

  function failLater(onError, code) {
    if (onError) {
      later(function () { onError(new FileError(code)); });
    }
  }

  // ---------------------------------------------------------------------------
  // URLs
  // ---------------------------------------------------------------------------

  /**
   * Full paths are plain text; the URL needs them escaped. "?" stays as it
   * is because the native side keeps a query as part of the full path, and
   * "#" is escaped so a name holding it is not cut off as a fragment.
   */
  function encodeFullPath(fullPath) {
    let path = String(fullPath == null ? '' : fullPath);
    if (path.charAt(0) !== '/') {
      path = '/' + path;
    }
    return encodeURI(path).replace(/#/g, '%23');
  }

  function filesystemURL(filesystemName, fullPath) {
    return URL_PREFIX + filesystemName + encodeFullPath(fullPath);
  }

  // ---------------------------------------------------------------------------
  // Filesystems and entries
  // ---------------------------------------------------------------------------

  function FileSystem(name, root) {
    this.name = name;
    this.root = root || null;
  }

  // One FileSystem object per name, so entries reached in different ways
  // share their `filesystem`.
  const fileSystems = new Map();

  /**
   * The root's native URL is the item's native URL less its full path, when
   * the two line up; otherwise it stays unknown.
   */
  function rootNativeURLFor(info) {
    const url = info && info.nativeURL;
    if (typeof url !== 'string') {
      return null;
    }
    const rel = String(info.fullPath || '').replace(/^\//, '');
    const tails = [rel];
    try {
      tails.push(encodeURI(rel));
    } catch (ignored) {
      // a lone surrogate cannot be escaped; the plain form may still match
    }
    for (const tail of tails) {
      if (url.length >= tail.length && url.slice(url.length - tail.length) === tail) {
        return url.slice(0, url.length - tail.length);
      }
    }
    return null;
  }

  function fileSystemNamed(name, info) {
    let fs = fileSystems.get(name);
    if (!fs) {
      fs = new FileSystem(name, null);
      fs.root = new DirectoryEntry('/', '/', fs, rootNativeURLFor(info));
      fileSystems.set(name, fs);
    }
    return fs;
  }

  /** Builds a FileEntry or DirectoryEntry from a native entry description. */
  function entryFromNative(info, fsHint) {
    if (!info || typeof info !== 'object') {
      throw new TypeError('file.js: native answer is not an entry');
    }
    const fs = fsHint && fsHint.name === info.filesystemName
      ? fsHint
      : fileSystemNamed(info.filesystemName, info);
    const Kind = info.isDirectory ? DirectoryEntry : FileEntry;
    return new Kind(info.name, info.fullPath, fs, info.nativeURL);
  }

  /** Success handler that turns a native entry into an Entry for `success`. */
  function entryResult(success, error, fsHint) {
    return function (info) {
      let entry;
      try {
        entry = entryFromNative(info, fsHint);
      } catch (err) {
        if (error) {
          error(new FileError(FileError.ABORT_ERR, String(err.message)));
        }
        return;
      }
      if (success) {
        success(entry);
      }
    };
  }

  function toDate(ms) {
    return typeof ms === 'number' && isFinite(ms) ? new Date(ms) : null;
  }

  function Metadata(init) {
    this.modificationTime = init && init.modificationTime ? init.modificationTime : null;
    this.size = init && typeof init.size === 'number' ? init.size : 0;
  }

  class Entry {
    constructor(isFile, isDirectory, name, fullPath, fileSystem, nativeURL) {
      this.isFile = !!isFile;
      this.isDirectory = !!isDirectory;
      this.name = name == null ? '' : String(name);
      this.fullPath = fullPath == null ? '' : String(fullPath);
      this.filesystem = fileSystem || null;
      this.nativeURL = nativeURL == null ? null : String(nativeURL);
    }

    toURL() {
      return filesystemURL(this.filesystem ? this.filesystem.name : '', this.fullPath);
    }

    getMetadata(success, error) {
      success = callback(success);
      call('getFileMetadata', [this.toURL()], function (info) {
        if (success) {
          success(new Metadata({
            modificationTime: toDate(info && info.lastModifiedDate),
            size: info && typeof info.size === 'number' ? info.size : 0
          }));
        }
      }, callback(error));
    }

    setMetadata(success, error, metadata) {
      success = callback(success);
      call('setMetadata', [this.toURL(), metadata || {}], function () {
        if (success) {
          success();
        }
      }, callback(error));
    }

    moveTo(parent, newName, success, error) {
      this._transfer('moveTo', parent, newName, success, error);
    }

    copyTo(parent, newName, success, error) {
      this._transfer('copyTo', parent, newName, success, error);
    }

    _transfer(action, parent, newName, success, error) {
      error = callback(error);
      if (!(parent instanceof DirectoryEntry)) {
        failLater(error, FileError.TYPE_MISMATCH_ERR);
        return;
      }
      // Without a third argument the native side keeps the source's name.
      const args = [this.toURL(), parent.toURL()];
      if (newName != null && newName !== '') {
        args.push(String(newName));
      }
      call(action, args, entryResult(callback(success), error, parent.filesystem), error);
    }

    remove(success, error) {
      success = callback(success);
      call('remove', [this.toURL()], function () {
        if (success) {
          success();
        }
      }, callback(error));
    }

    getParent(success, error) {
      error = callback(error);
      call('getParent', [this.toURL()], entryResult(callback(success), error, this.filesystem), error);
    }
  }

  class DirectoryReader {
    constructor(localURL, fileSystem) {
      this.localURL = localURL;
      this._fileSystem = fileSystem || null;
      this._done = false;
    }

    /**
     * The native side lists a directory in one answer; like any
     * DirectoryReader, the call after that reports the end with an empty
     * array, so the usual "read until empty" loop ends.
     */
    readEntries(success, error) {
      success = callback(success);
      error = callback(error);
      if (this._done) {
        if (success) {
          later(function () { success([]); });
        }
        return;
      }
      this._done = true;
      const fsHint = this._fileSystem;
      call('readEntries', [this.localURL], function (list) {
        let entries;
        try {
          entries = (Array.isArray(list) ? list : []).map(function (info) {
            return entryFromNative(info, fsHint);
          });
        } catch (err) {
          if (error) {
            error(new FileError(FileError.ABORT_ERR, String(err.message)));
          }
          return;
        }
        if (success) {
          success(entries);
        }
      }, error);
    }
  }

  function fileOptions(options) {
    return {
      create: !!(options && options.create),
      exclusive: !!(options && options.exclusive)
    };
  }

  class DirectoryEntry extends Entry {
    constructor(name, fullPath, fileSystem, nativeURL) {
      super(false, true, name, fullPath, fileSystem, nativeURL);
    }

    createReader() {
      return new DirectoryReader(this.toURL(), this.filesystem);
    }

    getFile(path, options, success, error) {
      error = callback(error);
      call('getFile', [this.toURL(), String(path), fileOptions(options)],
           entryResult(callback(success), error, this.filesystem), error);
    }

    getDirectory(path, options, success, error) {
      error = callback(error);
      call('getDirectory', [this.toURL(), String(path), fileOptions(options)],
           entryResult(callback(success), error, this.filesystem), error);
    }

    removeRecursively(success, error) {
      success = callback(success);
      call('removeRecursively', [this.toURL()], function () {
        if (success) {
          success();
        }
      }, callback(error));
    }
  }

  class FileEntry extends Entry {
    constructor(name, fullPath, fileSystem, nativeURL) {
      super(true, false, name, fullPath, fileSystem, nativeURL);
    }

    /** The writer starts out knowing the file's length, so it is made after a metadata look-up. */
    createWriter(success, error) {
      success = callback(success);
      this.file(function (file) {
        if (success) {
          success(new FileWriter(file));
        }
      }, error);
    }

    file(success, error) {
      success = callback(success);
      const localURL = this.toURL();
      const fallbackName = this.name;
      call('getFileMetadata', [localURL], function (info) {
        info = info || {};
        const file = new LocalFile(
          info.name == null ? fallbackName : info.name,
          localURL,
          info.type,
          toDate(info.lastModifiedDate),
          typeof info.size === 'number' ? info.size : 0);
        if (success) {
          success(file);
        }
      }, callback(error));
    }
  }

  // ---------------------------------------------------------------------------
  // File: a snapshot of a file's description, readable by FileReader. Not the
  // browser's File (whose constructor pages still need for their own Blobs).
  // ---------------------------------------------------------------------------

  /** Blob.slice arithmetic: negative positions count from the end, all clamp to [0, size]. */
  function relativePosition(value, fallback, size) {
    if (value === undefined) {
      return fallback;
    }
    const n = Math.trunc(Number(value)) || 0;
    return n < 0 ? Math.max(size + n, 0) : Math.min(n, size);
  }

  class LocalFile {
    constructor(name, localURL, type, lastModifiedDate, size) {
      this.name = name == null ? '' : String(name);
      this.localURL = localURL;
      this.type = type == null ? '' : String(type);
      this.lastModifiedDate = lastModifiedDate || null;
      this.lastModified = this.lastModifiedDate ? this.lastModifiedDate.getTime() : null;
      this.size = size > 0 ? size : 0;
      // The byte window of the underlying file that this object reads.
      this.start = 0;
      this.end = this.size;
    }

    slice(start, end, contentType) {
      const size = this.end - this.start;
      const from = relativePosition(start, 0, size);
      const to = Math.max(from, relativePosition(end, size, size));
      const part = new LocalFile(this.name, this.localURL, contentType === undefined ? '' : contentType,
                                 this.lastModifiedDate, to - from);
      part.start = this.start + from;
      part.end = this.start + to;
      return part;
    }
  }

  // ---------------------------------------------------------------------------
  // Events for readers and writers.
  // ---------------------------------------------------------------------------

  const listenerLists = new WeakMap();

  class ProgressTarget {
    addEventListener(type, listener) {
      if (!listener) {
        return;
      }
      let lists = listenerLists.get(this);
      if (!lists) {
        lists = new Map();
        listenerLists.set(this, lists);
      }
      const list = lists.get(type) || [];
      if (list.indexOf(listener) < 0) {
        list.push(listener);
      }
      lists.set(type, list);
    }

    removeEventListener(type, listener) {
      const lists = listenerLists.get(this);
      const list = lists && lists.get(type);
      const index = list ? list.indexOf(listener) : -1;
      if (index >= 0) {
        list.splice(index, 1);
      }
    }

    _fire(type, loaded, total) {
      const evt = {
        type: type,
        target: this,
        currentTarget: this,
        lengthComputable: typeof total === 'number' && total >= 0,
        loaded: loaded || 0,
        total: typeof total === 'number' ? total : 0
      };
      const handlers = [];
      const property = this['on' + type];
      if (typeof property === 'function') {
        handlers.push(property);
      }
      const lists = listenerLists.get(this);
      if (lists && lists.has(type)) {
        handlers.push.apply(handlers, lists.get(type));
      }
      for (const handler of handlers) {
        // One broken handler must not keep the others, or the end events,
        // from running.
        try {
          if (typeof handler === 'function') {
            handler.call(this, evt);
          } else if (typeof handler.handleEvent === 'function') {
            handler.handleEvent(evt);
          }
        } catch (err) {
          log('file.js: error in ' + type + ' handler: ' + err);
        }
      }
    }
  }

  function isBinary(value) {
    return Object.prototype.toString.call(value) === '[object ArrayBuffer]' || ArrayBuffer.isView(value);
  }

  // Tag test as well as instanceof: Blobs made in another frame still count.
  function isNativeBlob(value) {
    if (!value || typeof value !== 'object') {
      return false;
    }
    if (typeof NativeBlob === 'function' && value instanceof NativeBlob) {
      return true;
    }
    const tag = Object.prototype.toString.call(value);
    return tag === '[object Blob]' || tag === '[object File]';
  }

  function byteCount(result) {
    if (Object.prototype.toString.call(result) === '[object ArrayBuffer]') {
      return result.byteLength;
    }
    return null;
  }

  // ---------------------------------------------------------------------------
  // FileReader
  // ---------------------------------------------------------------------------

  const EMPTY = 0;
  const LOADING = 1;
  const DONE = 2;
  const READER_EVENTS = ['loadstart', 'progress', 'load', 'error', 'abort', 'loadend'];

  class FileReader extends ProgressTarget {
    constructor() {
      super();
      this.readyState = EMPTY;
      this.result = null;
      this.error = null;
      this.onloadstart = null;
      this.onprogress = null;
      this.onload = null;
      this.onerror = null;
      this.onabort = null;
      this.onloadend = null;
      this._job = null;
    }

    readAsText(file, encoding) {
      this._read('readAsText', file, encoding);
    }

    readAsDataURL(file) {
      this._read('readAsDataURL', file);
    }

    readAsArrayBuffer(file) {
      this._read('readAsArrayBuffer', file);
    }

    readAsBinaryString(file) {
      this._read('readAsBinaryString', file);
    }

    abort() {
      const job = this._job;
      if (this.readyState !== LOADING || !job) {
        this.result = null;
        return;
      }
      if (job.inner) {
        job.inner.abort(); // its abort and loadend come back through the forwarding
        return;
      }
      this._job = null;
      this.readyState = DONE;
      this.result = null;
      this.error = new FileError(FileError.ABORT_ERR);
      this._fire('abort', 0, job.total);
      if (this.readyState !== LOADING) {
        this._fire('loadend', 0, job.total);
      }
    }

    _read(kind, file, encoding) {
      if (this.readyState === LOADING) {
        throw new FileError(FileError.INVALID_STATE_ERR);
      }
      if (isNativeBlob(file)) {
        this._delegate(kind, file, encoding);
        return;
      }
      if (!file || typeof file.localURL !== 'string') {
        throw new TypeError('FileReader.' + kind + ': expected a Blob or a file from FileEntry.file()');
      }
      const start = typeof file.start === 'number' ? file.start : 0;
      const end = typeof file.end === 'number' ? file.end : -1;
      const job = { total: end >= 0 ? end - start : undefined };
      const args = kind === 'readAsText'
        ? [file.localURL, encoding == null ? 'UTF-8' : String(encoding), start, end]
        : [file.localURL, start, end];
      this._job = job;
      this.readyState = LOADING;
      this.result = null;
      this.error = null;

      // loadstart comes after readAs* returned, so handlers set right after
      // the call still see it; an abort() before then sends nothing.
      Promise.resolve().then(() => {
        if (this._job !== job) {
          return;
        }
        this._fire('loadstart', 0, job.total);
        if (this._job !== job) {
          return;
        }
        call(kind, args, (result) => {
          if (this._job !== job) {
            return; // aborted meanwhile
          }
          const count = byteCount(result);
          const total = count === null ? job.total : count;
          this._fire('progress', total, total);
          if (this._job !== job) {
            return;
          }
          this._job = null;
          this.readyState = DONE;
          this.result = result;
          this._fire('load', total, total);
          if (this.readyState !== LOADING) {
            this._fire('loadend', total, total);
          }
        }, (err) => {
          if (this._job !== job) {
            return;
          }
          this._job = null;
          this.readyState = DONE;
          this.result = null;
          this.error = err;
          this._fire('error', 0, job.total);
          if (this.readyState !== LOADING) {
            this._fire('loadend', 0, job.total);
          }
        });
      });
    }

    /** Blobs are read by the browser's own reader; its state and events are mirrored. */
    _delegate(kind, blob, encoding) {
      if (typeof NativeFileReader !== 'function') {
        throw new TypeError('FileReader: the browser offers no reader for Blobs');
      }
      const inner = new NativeFileReader();
      const job = { inner: inner, total: blob.size };
      READER_EVENTS.forEach((type) => {
        inner['on' + type] = (e) => {
          if (this._job !== job) {
            return;
          }
          this.readyState = inner.readyState;
          this.result = inner.result;
          this.error = inner.error;
          if (type === 'loadend') {
            this._job = null;
          }
          this._fire(type, e && e.loaded, e && e.lengthComputable === false ? undefined : e && e.total);
        };
      });
      this._job = job;
      this.result = null;
      this.error = null;
      try {
        if (kind === 'readAsText' && encoding != null) {
          inner.readAsText(blob, encoding);
        } else {
          inner[kind](blob);
        }
      } catch (err) {
        this._job = null; // refused outright: this reader stays usable
        throw err;
      }
      this.readyState = inner.readyState;
    }
  }

  FileReader.EMPTY = FileReader.prototype.EMPTY = EMPTY;
  FileReader.LOADING = FileReader.prototype.LOADING = LOADING;
  FileReader.DONE = FileReader.prototype.DONE = DONE;

  // ---------------------------------------------------------------------------
  // FileWriter
  // ---------------------------------------------------------------------------

  const INIT = 0;
  const WRITING = 1;

  function readBlob(blob) {
    return new Promise(function (resolve, reject) {
      if (typeof NativeFileReader !== 'function') {
        reject(new FileError(FileError.NOT_READABLE_ERR, 'no reader for Blobs'));
        return;
      }
      const reader = new NativeFileReader();
      reader.onload = function () { resolve(reader.result); };
      reader.onerror = function () { reject(new FileError(FileError.NOT_READABLE_ERR)); };
      reader.readAsArrayBuffer(blob);
    });
  }

  class FileWriter extends ProgressTarget {
    constructor(file) {
      super();
      this.fileName = file ? file.name : '';
      this.localURL = file ? file.localURL : null;
      this.length = file && file.size > 0 ? file.size : 0;
      this.position = 0;
      this.readyState = INIT;
      this.error = null;
      this.onwritestart = null;
      this.onprogress = null;
      this.onwrite = null;
      this.onerror = null;
      this.onabort = null;
      this.onwriteend = null;
      this._job = null;
    }

    /**
     * The native side cuts the file at the current position and appends the
     * data there, so after a write the file ends where the data ends: the
     * new length is the new position.
     */
    write(data) {
      this._checkIdle();
      let load;
      if (typeof data === 'string' || isBinary(data)) {
        load = function () { return Promise.resolve(data); };
      } else if (isNativeBlob(data)) {
        load = function () { return readBlob(data); };
      } else {
        throw new TypeError('FileWriter.write: expected a string, Blob, ArrayBuffer or typed array');
      }
      this._run((job, succeed, fail) => {
        load().then((payload) => {
          if (this._job !== job) {
            return;
          }
          call('write', [this.localURL, payload, this.position], (written) => {
            const count = Number(written) || 0;
            succeed(count, () => {
              this.position += count;
              this.length = this.position;
            });
          }, fail);
        }, fail);
      });
    }

    seek(offset) {
      this._checkIdle();
      const n = Math.trunc(Number(offset)) || 0;
      this.position = n < 0 ? Math.max(this.length + n, 0) : Math.min(n, this.length);
    }

    truncate(size) {
      this._checkIdle();
      const length = Math.max(Math.trunc(Number(size)) || 0, 0);
      this._run((job, succeed, fail) => {
        call('truncate', [this.localURL, length], (result) => {
          succeed(0, () => {
            this.length = typeof result === 'number' ? result : length;
            this.position = Math.min(this.position, this.length);
          });
        }, fail);
      });
    }

    abort() {
      if (this.readyState !== WRITING) {
        return;
      }
      // The native side may still finish the operation; its answer is dropped.
      this._job = null;
      this.readyState = DONE;
      this.error = new FileError(FileError.ABORT_ERR);
      this._fire('abort');
      if (this.readyState !== WRITING) {
        this._fire('writeend');
      }
    }

    _checkIdle() {
      if (this.readyState === WRITING) {
        throw new FileError(FileError.INVALID_STATE_ERR);
      }
    }

    /**
     * Common life of a write or truncate: WRITING at once, writestart after
     * the call returned, then progress + write + writeend or error + writeend.
     * Answers for an aborted operation are ignored.
     */
    _run(task) {
      const job = {};
      this._job = job;
      this.readyState = WRITING;
      this.error = null;
      const succeed = (count, update) => {
        if (this._job !== job) {
          return;
        }
        update();
        this._fire('progress', count, count);
        if (this._job !== job) {
          return;
        }
        this._job = null;
        this.readyState = DONE;
        this._fire('write', count, count);
        if (this.readyState !== WRITING) {
          this._fire('writeend', count, count);
        }
      };
      const fail = (err) => {
        if (this._job !== job) {
          return;
        }
        this._job = null;
        this.readyState = DONE;
        this.error = toFileError(err);
        this._fire('error');
        if (this.readyState !== WRITING) {
          this._fire('writeend');
        }
      };
      Promise.resolve().then(() => {
        if (this._job !== job) {
          return;
        }
        this._fire('writestart');
        if (this._job !== job) {
          return;
        }
        task(job, succeed, fail);
      });
    }
  }

  FileWriter.INIT = FileWriter.prototype.INIT = INIT;
  FileWriter.WRITING = FileWriter.prototype.WRITING = WRITING;
  FileWriter.DONE = FileWriter.prototype.DONE = DONE;

  // ---------------------------------------------------------------------------
  // Entry points
  // ---------------------------------------------------------------------------

  const LocalFileSystem = Object.freeze({ TEMPORARY: 0, PERSISTENT: 1 });

  function requestFileSystem(type, size, success, error) {
    success = callback(success);
    error = callback(error);
    call('requestFileSystem', [type, size], function (answer) {
      if (!answer || typeof answer !== 'object' || !answer.root) {
        if (error) {
          error(new FileError(FileError.ABORT_ERR, 'malformed filesystem answer'));
        }
        return;
      }
      const fs = new FileSystem(answer.name, null);
      fs.root = new DirectoryEntry(answer.root.name, answer.root.fullPath, fs, answer.root.nativeURL);
      fileSystems.set(fs.name, fs);
      if (success) {
        success(fs);
      }
    }, error);
  }

  function resolveLocalFileSystemURL(url, success, error) {
    error = callback(error);
    if (typeof url !== 'string' || url === '') {
      failLater(error, FileError.ENCODING_ERR);
      return;
    }
    call('resolveLocalFileSystemURI', [url], entryResult(callback(success), error, null), error);
  }

  const api = {
    FileError: FileError,
    FileSystem: FileSystem,
    Entry: Entry,
    DirectoryEntry: DirectoryEntry,
    FileEntry: FileEntry,
    DirectoryReader: DirectoryReader,
    Metadata: Metadata,
    File: LocalFile,
    FileReader: FileReader,
    FileWriter: FileWriter,
    LocalFileSystem: LocalFileSystem,
    requestFileSystem: requestFileSystem,
    resolveLocalFileSystemURL: resolveLocalFileSystemURL,
    NativeFileReader: NativeFileReader || null
  };
  velum.file = api;

  // window.File stays the browser's: pages still build their own Blobs with it.
  ['FileError', 'FileSystem', 'Entry', 'DirectoryEntry', 'FileEntry', 'DirectoryReader',
   'Metadata', 'FileReader', 'FileWriter', 'LocalFileSystem', 'requestFileSystem',
   'resolveLocalFileSystemURL'].forEach(function (name) {
    global[name] = api[name];
  });
})(typeof window !== 'undefined' ? window : this);
