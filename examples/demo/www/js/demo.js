/*
 * Velum demo page: three cards that exercise the BridgeDemo plugin, a list
 * of the document events the shell fires, and links and a dialog that show
 * the shell's navigation policy and native page dialogs.
 *
 * Every card reports its outcome through the Logger service as well, so an
 * automated run can read "demo: <card> ok" from the shell's log.
 */
(function () {
  'use strict';

  const SERVICE = 'BridgeDemo';
  const TICK_COUNT = 10;
  const TICK_INTERVAL_MS = 300;
  const ANSWER_TIMEOUT_MS = 5000;
  const BRIDGE_TIMEOUT_MS = 4000;

  // ---------------------------------------------------------------------------
  // Small helpers
  // ---------------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);

  function logToShell(message) {
    try {
      velum.exec(null, null, 'Logger', 'logLevel', ['LOG', 'demo: ' + message]);
    } catch (err) {
      // The card already shows the outcome; the console keeps the log failure.
      console.log('demo: could not reach Logger: ' + err);
    }
  }

  function timeOfDay(date) {
    return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  }

  function hex(bytes) {
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ');
  }

  function describeError(err) {
    if (err instanceof Error) {
      return err.message;
    }
    if (typeof err === 'string') {
      return err;
    }
    try {
      return JSON.stringify(err);
    } catch (ignored) {
      return String(err);
    }
  }

  /** Card state: badge text, colour (via data-state) and the error line. */
  function setCardState(card, state, error) {
    const labels = { idle: 'Waiting', running: 'Running', ok: 'OK', fail: 'FAIL' };
    card.dataset.state = state;
    card.querySelector('[data-badge]').textContent = labels[state];
    const errorLine = card.querySelector('[data-error]');
    errorLine.hidden = !error;
    errorLine.textContent = error ? error : '';
  }

  /**
   * Runs one bridge command and settles exactly once: answer, error answer,
   * a thrown exec, or silence for too long. A card never hangs in "Running"
   * without saying why.
   */
  function callOnce(action, args, timeoutMs, onSuccess, onFailure) {
    let settled = false;
    const timer = setTimeout(() => {
      settle(() => onFailure('No answer from ' + SERVICE + '.' + action +
                             ' after ' + timeoutMs / 1000 + ' s'));
    }, timeoutMs);

    function settle(fn) {
      if (settled) {
        return;
      }
      settled = true;
      clearTimeout(timer);
      fn();
    }

    try {
      velum.exec(
        (...result) => settle(() => onSuccess(...result)),
        (err) => settle(() => onFailure(SERVICE + '.' + action + ' failed: ' + describeError(err))),
        SERVICE, action, args);
    } catch (err) {
      settle(() => onFailure(describeError(err)));
    }
  }

  /** Runs a card step and turns any page-side exception into a visible failure. */
  function guarded(card, name, fn) {
    return (...args) => {
      try {
        fn(...args);
      } catch (err) {
        failCard(card, name, describeError(err));
      }
    };
  }

  // JSON objects are unordered: the native side may hand keys back in another order.
  function canonicalJSON(value) {
    if (Array.isArray(value)) return '[' + value.map(canonicalJSON).join(',') + ']';
    if (value && typeof value === 'object') {
      return '{' + Object.keys(value).sort().map((k) => JSON.stringify(k) + ':' + canonicalJSON(value[k])).join(',') + '}';
    }
    return JSON.stringify(value);
  }

  function failCard(card, name, message) {
    setCardState(card, 'fail', message);
    logToShell(name + ' FAIL: ' + message);
  }

  // ---------------------------------------------------------------------------
  // Card: Command answered (echo)
  // ---------------------------------------------------------------------------

  function startEcho() {
    const card = $('card-echo');
    const payload = { hello: 'world', n: 42 };
    setCardState(card, 'running');
    $('echo-rtt').textContent = '…';
    const started = performance.now();

    callOnce('echo', [payload], ANSWER_TIMEOUT_MS, guarded(card, 'echo', (answer) => {
      const elapsed = performance.now() - started;
      $('echo-rtt').textContent = elapsed < 10 ? elapsed.toFixed(1) : Math.round(elapsed);
      $('echo-answer').textContent = JSON.stringify(answer, null, 2);
      if (canonicalJSON(answer) !== canonicalJSON(payload)) {
        failCard(card, 'echo', 'The answer differs from what was sent');
        return;
      }
      setCardState(card, 'ok');
      logToShell('echo ok');
    }), (message) => {
      $('echo-rtt').textContent = '–';
      failCard(card, 'echo', message);
    });
  }

  // ---------------------------------------------------------------------------
  // Card: Event stream (ticks)
  // ---------------------------------------------------------------------------

  // Incremented on every restart so ticks of an abandoned stream are ignored.
  let tickRun = 0;

  function startTicks() {
    const card = $('card-ticks');
    const run = ++tickRun;
    const received = [];
    let lastTick = -Infinity;
    let finished = false;

    setCardState(card, 'running');
    $('ticks-log').textContent = '';
    $('ticks-total').textContent = TICK_COUNT;
    showTickProgress(0);

    // The stream has no single answer to time out on, so it gets a budget for
    // the whole run plus slack.
    const budget = TICK_COUNT * TICK_INTERVAL_MS + ANSWER_TIMEOUT_MS;
    const watchdog = setTimeout(() => {
      if (run === tickRun && !finished) {
        finish('Stream stopped after ' + received.length + ' of ' + TICK_COUNT + ' ticks');
      }
    }, budget);

    function finish(error) {
      finished = true;
      clearTimeout(watchdog);
      if (error) {
        failCard(card, 'ticks', error);
      } else {
        setCardState(card, 'ok');
        logToShell('ticks ok');
      }
    }

    const onTick = guarded(card, 'ticks', (message) => {
      if (run !== tickRun || finished) {
        return;
      }
      if (!message || typeof message.tick !== 'number' || message.of !== TICK_COUNT) {
        finish('Unexpected tick: ' + JSON.stringify(message));
        return;
      }
      if (message.tick <= lastTick) {
        finish('Tick ' + message.tick + ' arrived after tick ' + lastTick);
        return;
      }
      lastTick = message.tick;
      received.push(message.tick);
      appendTick(message);
      showTickProgress(received.length);
      if (received.length === TICK_COUNT) {
        finish(null);
      }
    });

    const onError = (err) => {
      if (run === tickRun && !finished) {
        finish('BridgeDemo.ticks failed: ' + describeError(err));
      }
    };

    try {
      velum.exec(onTick, onError, SERVICE, 'ticks', [TICK_COUNT, TICK_INTERVAL_MS]);
    } catch (err) {
      finish(describeError(err));
    }
  }

  function showTickProgress(count) {
    $('ticks-count').textContent = count;
    $('ticks-bar').style.width = (100 * count / TICK_COUNT) + '%';
    $('ticks-progress').setAttribute('aria-valuenow', String(count));
  }

  function appendTick(message) {
    const item = document.createElement('li');
    item.textContent = '#' + message.tick;
    item.title = 'tick ' + message.tick + ' of ' + message.of + ', ' + timeOfDay(new Date());
    $('ticks-log').appendChild(item);
  }

  // ---------------------------------------------------------------------------
  // Card: Binary round trip (reverseBytes)
  // ---------------------------------------------------------------------------

  function startBinary() {
    const card = $('card-binary');
    const sent = Uint8Array.from({ length: 256 }, (_, i) => i);
    setCardState(card, 'running');
    showFact('binary-sent', sent);
    $('binary-received').textContent = '…';

    callOnce('reverseBytes', [sent.buffer], ANSWER_TIMEOUT_MS, guarded(card, 'binary', (answer) => {
      if (Object.prototype.toString.call(answer) !== '[object ArrayBuffer]') {
        $('binary-received').textContent = typeof answer;
        failCard(card, 'binary', 'Expected an ArrayBuffer, got ' + describeError(answer));
        return;
      }
      const bytes = new Uint8Array(answer);
      showFact('binary-received', bytes);
      $('binary-hex').textContent = hexPreview(bytes);
      const mismatch = firstMismatch(bytes);
      if (mismatch !== null) {
        failCard(card, 'binary', mismatch);
        return;
      }
      setCardState(card, 'ok');
      logToShell('binary ok');
    }), (message) => {
      $('binary-received').textContent = '–';
      failCard(card, 'binary', message);
    });
  }

  /** Shows a byte count with the first and last byte under it. */
  function showFact(id, bytes) {
    const fact = $(id);
    fact.textContent = bytes.length + ' bytes';
    if (bytes.length > 0) {
      const range = document.createElement('span');
      range.className = 'facts__range';
      range.textContent = hex(bytes.subarray(0, 1)) + ' … ' + hex(bytes.subarray(bytes.length - 1));
      fact.appendChild(range);
    }
  }

  /** Returns null when bytes are exactly 255..0, else what is wrong. */
  function firstMismatch(bytes) {
    if (bytes.length !== 256) {
      return 'Expected 256 bytes, got ' + bytes.length;
    }
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] !== 255 - i) {
        return 'Byte ' + i + ' is ' + bytes[i] + ', expected ' + (255 - i);
      }
    }
    return null;
  }

  // Twelve bytes a line fit the card at its narrowest.
  function hexPreview(bytes) {
    const side = 12;
    if (bytes.length <= 2 * side) {
      return hex(bytes);
    }
    return hex(bytes.subarray(0, side)) + '\n…\n' + hex(bytes.subarray(bytes.length - side));
  }

  // ---------------------------------------------------------------------------
  // Card: Document events
  // ---------------------------------------------------------------------------

  let eventCount = 0;

  function recordDocumentEvent(event) {
    const list = $('events-log');
    const empty = list.querySelector('.eventlog__empty');
    if (empty) {
      empty.remove();
    }
    const item = document.createElement('li');
    item.className = 'eventlog__item eventlog__item--' + event.type;
    const name = document.createElement('span');
    name.className = 'eventlog__name';
    name.textContent = event.type;
    const time = document.createElement('time');
    time.textContent = timeOfDay(new Date());
    item.append(name, time);
    list.prepend(item);
    // Long sessions should not grow the page without bound.
    while (list.children.length > 12) {
      list.lastElementChild.remove();
    }
    eventCount += 1;
    $('events-count').textContent = eventCount;
  }

  ['pause', 'resume', 'resign', 'active'].forEach((type) => {
    document.addEventListener(type, recordDocumentEvent);
  });

  // ---------------------------------------------------------------------------
  // Card: Navigation and dialogs
  // ---------------------------------------------------------------------------

  // What a link that leaves no trace on the page did; shown when the page is
  // still here a moment after the click.
  const LINK_OUTCOMES = {
    'https://webkitgtk.org/': 'Handed to your default browser: https links are allowed as intents.',
    'http://refused.invalid/': 'Refused: neither list in config.xml names this URL. The shell\'s log says why.'
  };

  function setUpNavigation() {
    // Where the page came from: the app's own scheme when config.xml asks for one.
    $('nav-origin').textContent = location.protocol === 'file:' ? 'file://' : location.protocol + '//' + location.host;

    let noteTimer = null;
    document.querySelectorAll('#card-nav .link').forEach((link) => {
      const outcome = LINK_OUTCOMES[link.getAttribute('href')];
      if (!outcome) {
        return;
      }
      link.addEventListener('click', () => {
        // The navigation itself goes ahead: the shell decides, not the page.
        clearTimeout(noteTimer);
        noteTimer = setTimeout(() => {
          const note = $('nav-note');
          note.textContent = outcome;
          note.dataset.kind = link.id === 'nav-refused' ? 'fail' : 'info';
          note.hidden = false;
        }, 400);
      });
    });

    $('dialog-ask').addEventListener('click', () => {
      // Blocks until the native dialog is answered.
      const liked = confirm('Do you like what you see?');
      const box = $('dialog-answer');
      box.dataset.answer = liked ? 'yes' : 'no';
      $('dialog-value').textContent = (liked ? 'OK' : 'Cancel') + ' \u2192 confirm() returned ' + liked;
      logToShell('confirm answered ' + liked);
    });
  }

  // ---------------------------------------------------------------------------
  // Start-up
  // ---------------------------------------------------------------------------

  function setStatus(state, text) {
    $('status').dataset.state = state;
    $('status-text').textContent = text;
  }

  function onDeviceReady() {
    const native = window.webkit && window.webkit.messageHandlers &&
                   window.webkit.messageHandlers.velum;
    if (native) {
      setStatus('ready', 'Bridge ready · velum ' + velum.version + ' · ' + velum.platformId);
    } else {
      // Still run the cards: each one shows exactly how the call failed.
      setStatus('error', 'No native bridge: open this page in the Velum shell');
    }
    $('echo-again').addEventListener('click', startEcho);
    $('ticks-restart').addEventListener('click', startTicks);
    $('binary-again').addEventListener('click', startBinary);
    setUpNavigation();
    document.querySelectorAll('.button').forEach((b) => { b.disabled = false; });
    startEcho();
    startTicks();
    startBinary();
  }

  if (typeof window.velum === 'undefined') {
    setStatus('error', 'velum.js did not load: the bridge is unavailable');
    return;
  }

  let ready = false;
  document.addEventListener('deviceready', () => {
    ready = true;
    onDeviceReady();
  });

  // Opened in a plain browser, deviceready would never come; say so instead
  // of waiting forever.
  setTimeout(() => {
    if (!ready) {
      setStatus('error', 'No deviceready after ' + BRIDGE_TIMEOUT_MS / 1000 + ' s');
    }
  }, BRIDGE_TIMEOUT_MS);

  window.addEventListener('error', (event) => {
    setStatus('error', 'Page error: ' + event.message);
  });
})();
