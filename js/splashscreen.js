/*
 * splashscreen.js — the launch cover of Velum for Linux, over the native
 * "SplashScreen" service (map VLMSplashScreen in config.xml, onload="true" so
 * the cover is up from the start). Load it after velum.js:
 *
 *   velum.splashScreen.hide();   // fades the cover out (see the preferences)
 *   velum.splashScreen.show();   // covers the page again
 *
 * Neither call has an answer; the cover takes every click and key while it is up.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('splashscreen.js: velum.js must be loaded first');
  }
  if (velum.splashScreen) {
    return;
  }

  function send(action) {
    velum.exec(null, null, 'SplashScreen', action, []);
  }

  velum.splashScreen = Object.freeze({
    show: function () { send('show'); },
    hide: function () { send('hide'); }
  });
})(typeof window !== 'undefined' ? window : this);
