/*
 * test.js — the page side of `velum test`.
 *
 * A test page loads it after velum.js and reports its cases to the shell,
 * which prints them as TAP (and JUnit XML) and ends the run when the page
 * says done:
 *
 *   <script src="velum.js"></script>
 *   <script src="test.js"></script>
 *
 *   velum.test.report('echo answers', answer === 42, 'got ' + answer);
 *   await velum.test.run('ticks arrive in order', async () => { ... });
 *   velum.test.done();
 *
 * velum.test.sim(verb, ...args) drives the simulated device with the verbs of
 * `velum sim` and answers a Promise of the verb's text. Outside `velum test`
 * the shell has no "VelumTest" service, so every call fails (sim rejects).
 *
 * An error the page does not catch is reported as a failing case named
 * "page error", so a broken test page cannot pass by saying nothing.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('test.js: velum.js must be loaded first');
  }
  if (velum.test) {
    return;
  }

  const SERVICE = 'VelumTest';

  function describe(value) {
    if (value instanceof Error) {
      return value.stack ? value.message + '\n' + value.stack : value.message;
    }
    if (typeof value === 'string') {
      return value;
    }
    if (value === undefined) {
      return '';
    }
    try {
      return JSON.stringify(value);
    } catch (ignored) {
      return String(value);
    }
  }

  function report(name, passed, details) {
    velum.exec(null, null, SERVICE, 'report', [String(name), passed === true, describe(details)]);
  }

  function done() {
    velum.exec(null, null, SERVICE, 'done', []);
  }

  function sim(verb) {
    const args = Array.prototype.slice.call(arguments, 1).map(String);
    return new Promise(function (resolve, reject) {
      velum.exec(resolve, function (error) { reject(new Error(describe(error))); }, SERVICE, 'sim',
                 [String(verb), args]);
    });
  }

  // Runs fn (which may return a Promise) as one case: passed when it returns
  // or resolves, failed with the error's message when it throws or rejects.
  function run(name, fn) {
    return Promise.resolve()
      .then(function () { return fn(); })
      .then(function () { report(name, true); },
            function (error) { report(name, false, error); });
  }

  global.addEventListener('error', function (event) {
    const where = event.filename ? ' (' + event.filename + ':' + event.lineno + ')' : '';
    report('page error', false, describe(event.error || event.message) + where);
  });
  global.addEventListener('unhandledrejection', function (event) {
    report('page error', false, 'unhandled rejection: ' + describe(event.reason));
  });

  velum.test = { report: report, done: done, sim: sim, run: run };
})(typeof window !== 'undefined' ? window : this);
