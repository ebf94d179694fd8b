/*
 * tts.js — text to speech over the native "TTS" service (map VLMTTS in
 * config.xml). Load it after velum.js:
 *
 *   <script src="velum.js"></script>
 *   <script src="tts.js"></script>
 *
 *   await velum.tts.speak('Hello');                                  // resolves when spoken
 *   await velum.tts.speak({ text: 'Bonjour', locale: 'fr-FR', rate: 1.5, pitch: 1 });
 *   await velum.tts.stop();
 *
 * speak takes a text or an options object: text, locale (a BCP 47 tag,
 * "en-US" by default; `lang` as on W3C's SpeechSynthesisUtterance is read
 * too), rate (a speed factor, 1 by default; the speed grows with its square)
 * and pitch (0.5 to 2, 1.2 by default). One thing is spoken at a time: a new
 * speak or a stop interrupts what is being spoken, and that speak's promise
 * rejects at once. Rejections are TTSError objects whose `error` is one of
 * the W3C SpeechSynthesisErrorEvent codes: "interrupted",
 * "language-unavailable" (no voice for the locale), "invalid-argument",
 * "synthesis-failed".
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('tts.js: velum.js must be loaded first');
  }
  if (velum.tts) {
    return;
  }

  class TTSError extends Error {
    constructor(error) {
      super('speech ' + error);
      this.name = 'TTSError';
      this.error = error;
    }
  }

  function call(action, args) {
    return new Promise(function (resolve, reject) {
      velum.exec(function () { resolve(); }, function (error) {
        reject(new TTSError(String(error)));
      }, 'TTS', action, args);
    });
  }

  function options(what) {
    if (typeof what === 'string') {
      return { text: what };
    }
    if (!what || typeof what !== 'object') {
      return what;
    }
    const chosen = {};
    ['text', 'locale', 'rate', 'pitch'].forEach(function (key) {
      if (what[key] !== undefined) {
        chosen[key] = what[key];
      }
    });
    if (chosen.locale === undefined && typeof what.lang === 'string' && what.lang !== '') {
      chosen.locale = what.lang;
    }
    return chosen;
  }

  velum.tts = {
    TTSError: TTSError,
    speak: function (what) { return call('speak', [options(what)]); },
    stop: function () { return call('stop', []); }
  };
})(typeof window !== 'undefined' ? window : this);
