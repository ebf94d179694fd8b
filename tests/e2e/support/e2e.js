/*
 * Page side of the end-to-end checks. Each check reports exactly one line,
 * "e2e: <name> ok" or "e2e: <name> FAIL: <why>", through the Logger plugin;
 * tests/e2e/run_e2e.py reads those lines from the shell's log.
 */
(function (global) {
  'use strict';

  function report(line) {
    velum.exec(null, null, 'Logger', 'logLevel', ['LOG', 'e2e: ' + line]);
  }

  function describe(value) {
    if (value instanceof Error) return value.message;
    try { return JSON.stringify(value); } catch (ignored) { return String(value); }
  }

  /**
   * Runs `body` (sync or async); it returns null/undefined when the check
   * holds and a text saying what is wrong otherwise. A throw, a rejection or
   * no end within timeoutMs counts as a failure.
   */
  function check(name, body, timeoutMs) {
    let done = false;
    const finish = (problem) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      report(problem ? name + ' FAIL: ' + problem : name + ' ok');
    };
    const timer = setTimeout(() => finish('no end after ' + (timeoutMs || 3000) + ' ms'), timeoutMs || 3000);
    return Promise.resolve()
      .then(body)
      .then((problem) => finish(problem ? String(problem) : null), (err) => finish('threw ' + describe(err)));
  }

  /** A bridge command as a promise: resolves with the success arguments, rejects with the error. */
  function call(service, action, args) {
    return new Promise((resolve, reject) => {
      velum.exec((...answer) => resolve(answer), (err) => reject(new Error(service + '.' + action + ': ' + describe(err))),
                 service, action, args || []);
    });
  }

  // JSON equality that ignores member order, which the bridge does not keep.
  function sameJson(a, b) {
    if (Array.isArray(a) || Array.isArray(b)) {
      return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => sameJson(v, b[i]));
    }
    if (a && b && typeof a === 'object' && typeof b === 'object') {
      const keys = Object.keys(a);
      return keys.length === Object.keys(b).length &&
             keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameJson(a[k], b[k]));
    }
    return Object.is(a, b);
  }

  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  global.addEventListener('error', (e) => report('page error: ' + e.message));
  global.addEventListener('unhandledrejection', (e) => report('page error: ' + describe(e.reason)));

  global.e2e = { report, check, call, sameJson, describe, delay };
})(window);
