/*
 * statusbar.js — the status strip at the top of the window, over the native
 * "StatusBar" service (map VLMStatusBar in config.xml). Load it after velum.js:
 *
 *   velum.statusBar.overlaysWebView(false);          // the page starts below the strip
 *   velum.statusBar.backgroundColorByHexString('#336699');
 *   velum.statusBar.styleLightContent();             // light text for a dark strip
 *   velum.statusBar.addEventListener('tap', () => window.scrollTo(0, 0));
 *
 * Actions: overlaysWebView(bool), styleDefault(), styleLightContent(),
 * styleBlackTranslucent(), styleBlackOpaque() (both light text),
 * backgroundColorByName(name) ("black", "darkGray", "lightGray", "white",
 * "gray", "red", "green", "blue", "cyan", "yellow", "magenta", "orange",
 * "purple", "brown", "clear"), backgroundColorByHexString("#RRGGBB"), hide(),
 * show(). None answers; a colour that is not "#RRGGBB" or a name outside the
 * list changes nothing (the shell logs why).
 *
 * `isVisible` follows the strip. Events: "tap" (a click on the strip) and
 * "visibilitychange" (detail: the new isVisible). Both start once the module
 * has told the shell it is ready, which it does as it loads.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('statusbar.js: velum.js must be loaded first');
  }
  if (velum.statusBar) {
    return;
  }

  const SERVICE = 'StatusBar';
  const listeners = {tap: [], visibilitychange: []};

  function send(action, args) {
    velum.exec(null, null, SERVICE, action, args || []);
  }

  function emit(type, detail) {
    listeners[type].slice().forEach(function (listener) {
      try {
        listener({type: type, detail: detail});
      } catch (error) {
        if (global.console) {
          global.console.error('statusbar.js: a ' + type + ' listener threw', error);
        }
      }
    });
  }

  const statusBar = {
    isVisible: true,
    overlaysWebView: function (overlay) { send('overlaysWebView', [overlay]); },
    styleDefault: function () { send('styleDefault'); },
    styleLightContent: function () { send('styleLightContent'); },
    styleBlackTranslucent: function () { send('styleBlackTranslucent'); },
    styleBlackOpaque: function () { send('styleBlackOpaque'); },
    backgroundColorByName: function (name) { send('backgroundColorByName', [name]); },
    backgroundColorByHexString: function (hex) { send('backgroundColorByHexString', [hex]); },
    hide: function () { send('hide'); },
    show: function () { send('show'); },
    addEventListener: function (type, listener) {
      if (!listeners[type]) {
        throw new TypeError('statusbar.js: unknown event "' + type + '" (tap, visibilitychange)');
      }
      if (typeof listener === 'function' && listeners[type].indexOf(listener) < 0) {
        listeners[type].push(listener);
      }
    },
    removeEventListener: function (type, listener) {
      const list = listeners[type] || [];
      const at = list.indexOf(listener);
      if (at >= 0) {
        list.splice(at, 1);
      }
    }
  };
  velum.statusBar = statusBar;

  velum.exec(function (event) {
    if (typeof event === 'boolean') {
      statusBar.isVisible = event;
      emit('visibilitychange', event);
    } else if (event && event.type === 'tap') {
      emit('tap');
    }
  }, null, SERVICE, '_ready', []);
})(typeof window !== 'undefined' ? window : this);
