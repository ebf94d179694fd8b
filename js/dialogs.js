/*
 * dialogs.js — native dialogs and the beep, over the native "Notification"
 * service (map VLMNotification in config.xml). Load it after velum.js:
 *
 *   <script src="velum.js"></script>
 *   <script src="dialogs.js"></script>
 *
 *   await velum.dialogs.alert('Saved', 'Notes');                 // resolves 1
 *   const n = await velum.dialogs.confirm('Delete?', 'Notes', ['Delete', 'Keep']);
 *   const { buttonIndex, input1 } = await velum.dialogs.prompt('Name?', 'Notes', ['OK', 'Cancel'], 'Ada');
 *   await velum.dialogs.beep(2);
 *
 * Dialogs are shown one after another: one asked for while another is open
 * waits until that one is answered. Buttons are numbered from 1 in the order
 * given. confirm and prompt default to ['OK', 'Cancel']; an empty list shows
 * a single 'OK'. A button list that is not an array of texts rejects with
 * "buttonLabels must be an array of texts". beep plays at least once and at
 * most 10 times.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('dialogs.js: velum.js must be loaded first');
  }
  if (velum.dialogs) {
    return;
  }

  function call(action, args) {
    return new Promise(function (resolve, reject) {
      velum.exec(resolve, function (error) {
        reject(new Error(String(error)));
      }, 'Notification', action, args);
    });
  }

  // Trailing arguments the page left out go as null, so the native side uses its defaults.
  function given(value) {
    return value === undefined ? null : value;
  }

  velum.dialogs = {
    alert: function (message, title, buttonName) {
      return call('alert', [given(message), given(title), given(buttonName)]);
    },
    confirm: function (message, title, buttonLabels) {
      return call('confirm', [given(message), given(title), given(buttonLabels)]);
    },
    prompt: function (message, title, buttonLabels, defaultText) {
      return call('prompt', [given(message), given(title), given(buttonLabels), given(defaultText)]);
    },
    beep: function (times) {
      return call('beep', [given(times)]).then(function () {});
    }
  };
})(typeof window !== 'undefined' ? window : this);
