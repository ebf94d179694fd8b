/*
 * quickactions.js — home-screen quick actions and firm presses, as
 * `window.ThreeDeeTouch`, over the native "ThreeDeeTouch" service (map
 * ThreeDeeTouch in config.xml). Load it after velum.js:
 *
 *   <script src="velum.js"></script>
 *   <script src="quickactions.js"></script>
 *
 *   ThreeDeeTouch.onHomeIconPressed = (action) => console.log(action.type);
 *   ThreeDeeTouch.configureQuickActions([{type: 'compose', title: 'New note', iconType: 'Compose'}]);
 *
 * The shell calls `ThreeDeeTouch.onHomeIconPressed({type, title, subtitle})`
 * when the user picks a quick action (a missing title or subtitle is the text
 * "(null)"). The module tells the shell it is ready at deviceready; actions
 * picked before the page set its handler wait for it.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('quickactions.js: velum.js must be loaded first');
  }
  if (global.ThreeDeeTouch && global.ThreeDeeTouch.configureQuickActions) {
    return;
  }

  const SERVICE = 'ThreeDeeTouch';

  // Sends one action; the promise settles with its answer, and the optional
  // callbacks run as well.
  function call(action, args, success, failure) {
    return new Promise(function (resolve, reject) {
      velum.exec(function (value) {
        if (typeof success === 'function') success(value);
        resolve(value);
      }, function (error) {
        if (typeof failure === 'function') failure(error);
        reject(error);
      }, SERVICE, action, args);
    });
  }

  let handler = null;
  const waiting = [];

  function homeIconPressed(action) {
    if (handler) {
      handler(action);
    } else {
      waiting.push(action);
    }
  }

  const ThreeDeeTouch = {
    /** Whether the device tells firm presses apart: a promise of a boolean. */
    isAvailable: function (callback) {
      return call('isAvailable', [], callback);
    },
    /** Calls `callback({force, x, y, timestamp})` for firm presses, at most once a second. */
    watchForceTouches: function (callback) {
      velum.exec(function (event) {
        if (typeof callback === 'function') callback(event);
      }, function (error) {
        if (global.console) global.console.log('quickactions.js: ' + JSON.stringify(error));
      }, SERVICE, 'watchForceTouches', []);
    },
    /** Replaces the application's quick actions; each needs a `type`. */
    configureQuickActions: function (actions, success, failure) {
      return call('configureQuickActions', [actions], success, failure);
    },
    enableLinkPreview: function () {
      return call('enableLinkPreview', []);
    },
    disableLinkPreview: function () {
      return call('disableLinkPreview', []);
    }
  };

  // The shell calls ThreeDeeTouch.onHomeIconPressed(...); the page assigns
  // its own function to it, which then also receives what arrived before.
  Object.defineProperty(ThreeDeeTouch, 'onHomeIconPressed', {
    enumerable: true,
    get: function () {
      return homeIconPressed;
    },
    set: function (fn) {
      handler = typeof fn === 'function' ? fn : null;
      while (handler && waiting.length) {
        handler(waiting.shift());
      }
    }
  });

  global.ThreeDeeTouch = ThreeDeeTouch;

  global.document.addEventListener('deviceready', function () {
    velum.exec(null, null, SERVICE, 'deviceIsReady', []);
  });
})(typeof window !== 'undefined' ? window : this);
