/*
 * velum.js — page side of the Velum for Linux bridge.
 *
 * Defines `window.velum`. Page code calls native plugins with
 *   velum.exec(success, fail, service, action, args)
 * and the shell answers by evaluating
 *   velum.require('velum/exec').nativeCallback(id, status, message, keep, debug)
 * Where the shell offers the reply channel (messageHandlers.velumReply), a
 * command that expects an answer is posted there instead, and its first
 * result comes back as the resolution of postMessage's promise: the text
 * "[status,message,keep]". Later results still come through nativeCallback.
 *
 * Plain ES2017 script: no modules, no dependencies, so it can be included
 * with a <script> tag or injected by the shell as a user script.
 */
(function (global) {
  'use strict';

  // The shell may inject this file and the page may also include it. A second
  // copy would drop the callbacks of commands already in flight and fire
  // deviceready twice, so the first copy wins.
  if (global.velum && global.velum.platformId === 'linux') {
    return;
  }

  const document = global.document;

  // ---------------------------------------------------------------------------
  // Base64 for raw bytes. Written out by hand so binary data never passes
  // through a text codec and the code runs where btoa/atob are missing.
  // ---------------------------------------------------------------------------

  const B64_ALPHABET =
    'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

  const B64_LOOKUP = (function () {
    const table = Object.create(null);
    for (let i = 0; i < B64_ALPHABET.length; i++) {
      table[B64_ALPHABET.charAt(i)] = i;
    }
    return table;
  })();

  /** Encodes a Uint8Array as standard, padded Base64. */
  // The engine's own codec (Uint8Array.prototype.toBase64 / Uint8Array.fromBase64)
  // is native code and many times faster on large blocks; the hand-written
  // codec below serves engines without it.
  const nativeToBase64 = typeof Uint8Array.prototype.toBase64 === 'function';
  const nativeFromBase64 = typeof Uint8Array.fromBase64 === 'function';

  function bytesToBase64(bytes) {
    if (nativeToBase64) return bytes.toBase64();
    let out = '';
    let i = 0;
    for (; i + 2 < bytes.length; i += 3) {
      const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out += B64_ALPHABET[(n >> 18) & 63] + B64_ALPHABET[(n >> 12) & 63] +
             B64_ALPHABET[(n >> 6) & 63] + B64_ALPHABET[n & 63];
    }
    const rest = bytes.length - i;
    if (rest === 1) {
      const one = bytes[i] << 16;
      out += B64_ALPHABET[(one >> 18) & 63] + B64_ALPHABET[(one >> 12) & 63] + '==';
    } else if (rest === 2) {
      const two = (bytes[i] << 16) | (bytes[i + 1] << 8);
      out += B64_ALPHABET[(two >> 18) & 63] + B64_ALPHABET[(two >> 12) & 63] +
             B64_ALPHABET[(two >> 6) & 63] + '=';
    }
    return out;
  }

  /** Decodes standard Base64 (padding and whitespace optional) to an ArrayBuffer. */
  function base64ToArrayBuffer(text) {
    if (nativeFromBase64 && typeof text === 'string') {
      try {
        const decoded = Uint8Array.fromBase64(text);
        // fromBase64 may hand back a view on a larger buffer; return exactly its bytes.
        return decoded.byteOffset === 0 && decoded.byteLength === decoded.buffer.byteLength
          ? decoded.buffer
          : decoded.slice().buffer;
      } catch (ignored) {
        // Loose input (inner white space, missing padding): the forgiving decoder below.
      }
    }
    const clean = String(text == null ? '' : text).replace(/[\s=]+/g, '');
    if (clean.length % 4 === 1) {
      throw new Error('velum: invalid Base64 length');
    }
    const bytes = new Uint8Array(Math.floor(clean.length * 3 / 4));
    let bits = 0;
    let bitCount = 0;
    let pos = 0;
    for (let i = 0; i < clean.length; i++) {
      const value = B64_LOOKUP[clean.charAt(i)];
      if (value === undefined) {
        throw new Error('velum: invalid Base64 character ' + JSON.stringify(clean.charAt(i)));
      }
      bits = ((bits << 6) | value) & 0xffffff; // only the low bits are ever read
      bitCount += 6;
      if (bitCount >= 8) {
        bitCount -= 8;
        bytes[pos++] = (bits >> bitCount) & 0xff;
      }
    }
    return bytes.buffer;
  }

  // ---------------------------------------------------------------------------
  // Argument and result conversion. JSON cannot carry bytes, so binary values
  // travel as {"VLMType":"ArrayBuffer","data":"<base64>"} in both directions.
  // ---------------------------------------------------------------------------

  // toString tag instead of instanceof: buffers made in another frame or
  // realm are still ArrayBuffers.
  function isArrayBuffer(value) {
    return Object.prototype.toString.call(value) === '[object ArrayBuffer]';
  }

  function toBytes(value) {
    if (isArrayBuffer(value)) {
      return new Uint8Array(value);
    }
    // A view may cover only part of its buffer; send just that window.
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }

  function encodeArgument(arg) {
    if (isArrayBuffer(arg) || ArrayBuffer.isView(arg)) {
      return { VLMType: 'ArrayBuffer', data: bytesToBase64(toBytes(arg)) };
    }
    return arg;
  }

  function decodeSingle(message) {
    if (message && typeof message === 'object' && message.VLMType === 'ArrayBuffer') {
      return base64ToArrayBuffer(message.data);
    }
    return message;
  }

  /** Returns the argument list a page callback receives for one native message. */
  function decodeMessage(message) {
    if (message && typeof message === 'object' && message.VLMType === 'MultiPart') {
      return (message.messages || []).map(decodeSingle);
    }
    return [decodeSingle(message)];
  }

  // ---------------------------------------------------------------------------
  // Sending commands to the shell.
  // ---------------------------------------------------------------------------

  const jsToNativeModes = { SCRIPT_MESSAGE: 0, BATCH: 1 };
  let bridgeMode = jsToNativeModes.SCRIPT_MESSAGE;
  let commandQueue = [];

  // Map, not an object: callback ids come from service names, which must not
  // collide with Object.prototype members.
  const callbacks = new Map();

  // Random start so a reloaded page does not reuse the ids of commands the
  // shell may still be answering for the previous page.
  let callbackCounter = Math.floor(Math.random() * 1000000000);

  function postToNative(body) {
    const handlers = global.webkit && global.webkit.messageHandlers;
    const handler = handlers && handlers.velum;
    if (!handler) {
      throw new Error('velum: native bridge unavailable (window.webkit.messageHandlers.velum)');
    }
    handler.postMessage(body);
  }

  function replyChannel() {
    const handlers = global.webkit && global.webkit.messageHandlers;
    return (handlers && handlers.velumReply) || null;
  }

  // Commands that expect an answer go on the reply channel. A command sent
  // while no other awaits its reply is posted at once, by itself: its first
  // result comes back as the reply whenever it is ready. Commands sent while
  // replies are still out are gathered and posted together when the task's
  // microtasks run, so a burst crosses to the shell as two messages, its
  // first command and the group of the rest; that group's reply carries the
  // first results its commands gave at once, "[[index,status,message,keep],
  // ...]", and later results come by script. Until a reply is in, results
  // that arrive by script for its commands wait behind it, so a callback sees
  // its results in the order they were sent.
  // Queuing a microtask costs the engine an extra turn of its event loop, so
  // the common sequence (each command sent after the last one's answer)
  // queues none.
  let repliesAwaited = 0;
  let replyGroup = null;

  function postWithReply(channel, command, entry) {
    if (replyGroup === null && repliesAwaited === 0) {
      postAlone(channel, command, entry);  // throws to exec, as the plain channel does
      return;
    }
    if (replyGroup === null) {
      replyGroup = { commands: [], entries: [] };
      queueMicrotask(endOfTask);
    }
    replyGroup.commands.push(command);
    replyGroup.entries.push(entry);
  }

  function awaitReply(entry) {
    entry.awaitingReply = true;
    repliesAwaited += 1;
  }

  function postAlone(channel, command, entry) {
    const callbackId = command[0];
    channel.postMessage(command).then(function (text) {
      nativeReply(callbackId, entry, text);
    }, function () {
      nativeReply(callbackId, entry, undefined);
    });
    awaitReply(entry);
  }

  function endOfTask() {
    const group = replyGroup;
    replyGroup = null;
    const channel = replyChannel();
    if (group.commands.length > 1) {
      try {
        channel.postMessage(group.commands).then(function (text) {
          nativeGroupReply(group, text);
        }, function () {
          nativeGroupReply(group, undefined);
        });
        group.entries.forEach(awaitReply);
        return;
      } catch (err) {
        // An argument that cannot cross: one by one, so only its command fails.
      }
    }
    for (let i = 0; i < group.commands.length; i++) {
      const command = group.commands[i];
      try {
        postAlone(channel, command, group.entries[i]);
      } catch (err) {
        callbacks.delete(command[0]);
        console.log('velum: could not send ' + command[1] + '.' + command[2] + ': ' + err);
      }
    }
  }

  // The first message on the reply channel costs the engine several
  // milliseconds more than later ones. One message while the page loads,
  // which the shell answers at once without running anything, pays for that
  // before the page's first command instead of in it.
  function warmReplyChannel() {
    const channel = replyChannel();
    if (channel === null) {
      return;
    }
    const ignore = function () {};
    try {
      channel.postMessage('warmup').then(ignore, ignore);
    } catch (err) {
      // Nothing to warm: commands will say what is wrong when they are sent.
    }
  }

  function parseReply(text, callbackId) {
    if (typeof text !== 'string') {
      return null;
    }
    try {
      return JSON.parse(text);
    } catch (err) {
      console.log('velum: malformed reply for ' + callbackId + ': ' + err);
      return null;
    }
  }

  // undefined: the shell dropped the reply without a result (the command had
  // none to give); its results, if any, come by script.
  function nativeReply(callbackId, entry, text) {
    const answer = parseReply(text, callbackId);
    releaseEntry(callbackId, entry, Array.isArray(answer) ? answer : null);
  }

  function nativeGroupReply(group, text) {
    const answers = parseReply(text, group.commands[0][0]);
    const byIndex = new Array(group.commands.length).fill(null);
    if (Array.isArray(answers)) {
      for (let i = 0; i < answers.length; i++) {
        const answer = answers[i];
        if (Array.isArray(answer) && answer[0] >= 0 && answer[0] < byIndex.length) {
          byIndex[answer[0]] = answer.slice(1);
        }
      }
    }
    for (let i = 0; i < group.commands.length; i++) {
      releaseEntry(group.commands[i][0], group.entries[i], byIndex[i]);
    }
  }

  // Ends the wait for a reply: its answer ([status, message, keep], or null
  // for none) first, then the script results held behind it.
  function releaseEntry(callbackId, entry, answer) {
    if (entry.awaitingReply) {
      entry.awaitingReply = false;
      repliesAwaited -= 1;
    }
    const held = entry.held;
    entry.held = null;
    if (answer !== null) {
      nativeCallback(callbackId, answer[0], answer[1], answer[2], 0);
    }
    if (held !== null) {
      for (let i = 0; i < held.length; i++) {
        nativeCallback.apply(null, held[i]);
      }
    }
  }

  // Service name -> its characters allowed in a callback id, computed once per
  // service: exec is the bridge's hot path.
  const callbackPrefixes = new Map();

  function makeCallbackId(service) {
    callbackCounter += 1;
    let prefix = callbackPrefixes.get(service);
    if (prefix === undefined) {
      prefix = String(service).replace(/[^A-Za-z0-9._-]/g, '');
      callbackPrefixes.set(service, prefix);
    }
    return prefix + callbackCounter;
  }

  // Arguments are copied only when one of them is binary.
  function encodeArguments(args) {
    for (let i = 0; i < args.length; i++) {
      const arg = args[i];
      if (arg !== null && typeof arg === 'object' && (isArrayBuffer(arg) || ArrayBuffer.isView(arg))) {
        return args.map(encodeArgument);
      }
    }
    return args;
  }

  function exec(success, fail, service, action, args) {
    if (args == null) {
      args = [];
    }
    if (!Array.isArray(args)) {
      throw new TypeError('velum.exec: args must be an array');
    }
    const hasSuccess = typeof success === 'function';
    const hasFail = typeof fail === 'function';

    // Fire-and-forget commands need no id: the shell then sends no answer.
    let callbackId = null;
    let entry = null;
    if (hasSuccess || hasFail) {
      callbackId = makeCallbackId(service);
      entry = {
        success: hasSuccess ? success : null,
        fail: hasFail ? fail : null,
        awaitingReply: false,
        held: null
      };
      callbacks.set(callbackId, entry);
    }

    const command = [callbackId, service, action, encodeArguments(args)];
    try {
      if (bridgeMode === jsToNativeModes.BATCH) {
        // Queued commands wait: keep them apart from the caller's array.
        if (command[3] === args) command[3] = args.slice();
        commandQueue.push(command);
        // One "fetch" per non-empty queue: the shell drains everything queued
        // by then in a single nativeFetchMessages() call.
        if (commandQueue.length === 1) {
          postToNative('fetch');
        }
      } else {
        const channel = entry !== null ? replyChannel() : null;
        if (channel !== null) {
          postWithReply(channel, command, entry);
        } else {
          postToNative(command);
        }
      }
    } catch (err) {
      if (callbackId !== null) {
        callbacks.delete(callbackId);
      }
      throw err;
    }
  }

  function setJsToNativeBridgeMode(mode) {
    if (mode !== jsToNativeModes.SCRIPT_MESSAGE && mode !== jsToNativeModes.BATCH) {
      throw new Error('velum: unknown bridge mode ' + mode);
    }
    bridgeMode = mode;
  }

  /** Called by the shell in BATCH mode: hands over and clears the queue. */
  function nativeFetchMessages() {
    if (commandQueue.length === 0) {
      return '';
    }
    const json = JSON.stringify(commandQueue);
    commandQueue = [];
    return json;
  }

  /**
   * Lets the shell run page code and collect the commands it queued in one
   * evaluation. A page error must not cost the shell the queued commands.
   */
  function nativeEvalAndFetch(func) {
    try {
      func();
    } catch (err) {
      console.log('velum: error in nativeEvalAndFetch: ' + err);
    }
    return nativeFetchMessages();
  }

  // ---------------------------------------------------------------------------
  // Answers from the shell.
  // ---------------------------------------------------------------------------

  const STATUS_NO_RESULT = 0;
  const STATUS_OK = 1;

  /**
   * status 0/1 go to success, anything else to fail. `debug` is accepted for
   * call-shape stability with the shell and is not used here.
   */
  function nativeCallback(callbackId, status, message, keepCallback, debug) {
    const entry = callbacks.get(callbackId);
    if (!entry) {
      return; // already finished, or belongs to a previous page
    }
    if (entry.awaitingReply) {
      (entry.held || (entry.held = [])).push([callbackId, status, message, keepCallback, debug]);
      return;
    }
    // Drop the entry before calling out, so a throwing callback cannot leave
    // a finished command registered.
    if (!keepCallback) {
      callbacks.delete(callbackId);
    }
    const code = Number(status);
    const ok = code === STATUS_NO_RESULT || code === STATUS_OK;
    const target = ok ? entry.success : entry.fail;
    if (!target) {
      return;
    }
    try {
      target.apply(null, decodeMessage(message));
    } catch (err) {
      // The shell's evaluation must keep going for the next callbacks.
      console.log('Error in ' + (ok ? 'Success' : 'Error') + ' callbackId: ' +
                  callbackId + ' : ' + err);
    }
  }

  exec.nativeFetchMessages = nativeFetchMessages;
  exec.nativeEvalAndFetch = nativeEvalAndFetch;
  exec.nativeCallback = nativeCallback;
  exec.setJsToNativeBridgeMode = setJsToNativeBridgeMode;
  exec.jsToNativeModes = jsToNativeModes;

  // ---------------------------------------------------------------------------
  // Document events (deviceready, pause, resume, ...).
  // ---------------------------------------------------------------------------

  function fireDocumentEvent(type, data, bNoDetach) {
    const evt = new Event(type, { bubbles: false, cancelable: false });
    if (data && typeof data === 'object') {
      Object.keys(data).forEach(function (key) {
        try {
          evt[key] = data[key];
        } catch (ignored) {
          // Read-only Event members (type, target, ...) keep their real value.
        }
      });
    }
    if (bNoDetach) {
      // The shell fires pause this way and waits for it: a broken listener
      // must not cut its handler short.
      try {
        document.dispatchEvent(evt);
      } catch (err) {
        console.log('velum: error in ' + type + ' listener: ' + err);
      }
    } else {
      document.dispatchEvent(evt);
    }
    return evt;
  }

  let deviceReadyEvent = null;

  function callLateListener(listener, evt) {
    try {
      if (typeof listener === 'function') {
        listener.call(document, evt);
      } else if (listener && typeof listener.handleEvent === 'function') {
        listener.handleEvent(evt);
      }
    } catch (err) {
      console.log('velum: error in deviceready listener: ' + err);
    }
  }

  // deviceready is sticky: code that subscribes after it fired (including
  // scripts the shell evaluates later) still gets it, asynchronously, like
  // everyone else did.
  const originalAddEventListener = document.addEventListener;
  document.addEventListener = function (type, listener, options) {
    if (type === 'deviceready' && deviceReadyEvent) {
      const evt = deviceReadyEvent;
      setTimeout(function () { callLateListener(listener, evt); }, 0);
      return;
    }
    return originalAddEventListener.call(this, type, listener, options);
  };

  function fireDeviceReady() {
    if (deviceReadyEvent) {
      return;
    }
    const evt = new Event('deviceready', { bubbles: false, cancelable: false });
    // Marked fired before dispatch: listeners registered by deviceready
    // handlers miss the running dispatch and must take the sticky path.
    deviceReadyEvent = evt;
    document.dispatchEvent(evt);
  }

  // deviceready waits for the document and for every page-side module that
  // holds it (a module that must fetch its data from the shell first).
  let documentReady = false;
  let readyHolds = 0;

  function fireWhenReady() {
    if (documentReady && readyHolds === 0) {
      fireDeviceReady();
    }
  }

  /** Delays deviceready until the returned function is called (once counts). */
  function holdDeviceReady() {
    readyHolds += 1;
    let released = false;
    return function release() {
      if (released) {
        return;
      }
      released = true;
      readyHolds -= 1;
      fireWhenReady();
    };
  }

  warmReplyChannel();

  if (document.readyState === 'loading') {
    originalAddEventListener.call(document, 'DOMContentLoaded', function () {
      documentReady = true;
      fireWhenReady();
    });
  } else {
    setTimeout(function () {
      documentReady = true;
      fireWhenReady();
    }, 0);
  }

  // ---------------------------------------------------------------------------
  // Public object.
  // ---------------------------------------------------------------------------

  function require(id) {
    if (id === 'velum/exec') {
      return exec;
    }
    throw new Error('module ' + id + ' not found');
  }

  global.velum = {
    // The shell's version, set by the shell before any script of the page runs.
    version: global.VLM_VERSION,
    platformId: 'linux',
    exec: exec,
    require: require,
    fireDocumentEvent: fireDocumentEvent,
    holdDeviceReady: holdDeviceReady,
    base64: {
      fromBytes: function (value) { return bytesToBase64(toBytes(value)); },
      toArrayBuffer: base64ToArrayBuffer
    }
  };
})(typeof window !== 'undefined' ? window : this);
