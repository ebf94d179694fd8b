/*
 * device.js — the device the application runs on, as `window.device`, over
 * the native "Device" service (map VLMDevice in config.xml). Load it after
 * velum.js; its properties are filled in before deviceready fires:
 *
 *   <script src="velum.js"></script>
 *   <script src="device.js"></script>
 *
 *   document.addEventListener('deviceready', () => console.log(device.model));
 *
 * Properties: available, platform, version, uuid, velum (the shell's
 * version), model, manufacturer, isVirtual. `device.getInfo()` asks again and
 * returns a promise of the same properties.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('device.js: velum.js must be loaded first');
  }
  if (global.device && global.device.getInfo) {
    return;
  }

  const device = {
    available: false,
    platform: null,
    version: null,
    uuid: null,
    velum: null,
    model: null,
    manufacturer: null,
    isVirtual: null,
    getInfo: function () {
      return new Promise(function (resolve, reject) {
        velum.exec(function (info) {
          apply(info);
          resolve(info);
        }, reject, 'Device', 'getDeviceInfo', []);
      });
    }
  };

  function apply(info) {
    if (!info || typeof info !== 'object') {
      return;
    }
    ['platform', 'version', 'uuid', 'velum', 'model', 'manufacturer', 'isVirtual'].forEach(function (key) {
      if (key in info) {
        device[key] = info[key];
      }
    });
    device.available = true;
  }

  global.device = device;

  const release = typeof velum.holdDeviceReady === 'function' ? velum.holdDeviceReady() : function () {};
  device.getInfo().then(release, function (error) {
    if (global.console) {
      global.console.log('device.js: no device information: ' + JSON.stringify(error));
    }
    release();
  });
})(typeof window !== 'undefined' ? window : this);
