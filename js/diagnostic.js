/*
 * diagnostic.js — permission diagnostics, as `velum.plugins.diagnostic`,
 * over the native services "Diagnostic" (map Diagnostic in config.xml) and
 * "Diagnostic_Location", "Diagnostic_Wifi", "Diagnostic_Camera",
 * "Diagnostic_Notifications", "Diagnostic_Microphone", "Diagnostic_Contacts",
 * "Diagnostic_Calendar", "Diagnostic_Reminders", "Diagnostic_Motion" (each
 * mapped to the class of the same name). Load it after velum.js:
 *
 *   <script src="velum.js"></script>
 *   <script src="diagnostic.js"></script>
 *
 *   const d = velum.plugins.diagnostic;
 *   d.camera.getCameraAuthorizationStatus().then((s) => s === d.permissionStatus.GRANTED);
 *
 * Every function returns a promise: "is..." functions of a boolean, status
 * functions of a status string (`permissionStatus`), failures reject with an
 * Error carrying the native text. `location.onStateChange(handler)` hears
 * each change of the location authorization.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('diagnostic.js: velum.js must be loaded first');
  }
  velum.plugins = velum.plugins || {};
  if (velum.plugins.diagnostic) {
    return;
  }

  const permissionStatus = Object.freeze({
    NOT_REQUESTED: 'not_requested',
    NOT_DETERMINED: 'not_determined',
    DENIED_ALWAYS: 'denied_always',
    GRANTED: 'authorized',
    GRANTED_WHEN_IN_USE: 'authorized_when_in_use',
    RESTRICTED: 'restricted',
    UNKNOWN: 'unknown',
    NOT_AVAILABLE: 'not_available',
    ALREADY_AUTHORIZED: 'already_authorized'
  });

  function failure(message) {
    return new Error(typeof message === 'string' && message ? message : 'Diagnostic error');
  }

  // One native call; `convert` shapes the answer. A status 0 answer (the
  // location request's "waiting") is not an answer: the promise waits on.
  function call(service, action, args, convert) {
    return new Promise(function (resolve, reject) {
      velum.exec(function (message) {
        if (message === undefined || message === null) {
          if (!convert) {
            resolve();
          }
          return;
        }
        resolve(convert ? convert(message) : message);
      }, function (message) {
        reject(failure(message));
      }, service, action, args || []);
    });
  }
  const asBool = function (value) { return value === 1 || value === true || value === '1'; };
  const asText = function (value) { return String(value); };

  function module(service, bools, strings) {
    const api = {};
    bools.forEach(function (name) {
      api[name] = function () { return call(service, name, [], asBool); };
    });
    strings.forEach(function (name) {
      api[name] = function () { return call(service, name, [], asText); };
    });
    return api;
  }

  const stateHandlers = [];
  const location = module('Diagnostic_Location',
    ['isLocationAvailable', 'isLocationEnabled', 'isLocationAuthorized'],
    ['getLocationAuthorizationStatus']);
  location.requestLocationAuthorization = function (always) {
    return call('Diagnostic_Location', 'requestLocationAuthorization', [always === true], asText);
  };
  location.onStateChange = function (handler) {
    if (typeof handler === 'function') {
      stateHandlers.push(handler);
    }
  };
  // Called by the shell with the new status.
  location._onLocationStateChange = function (status) {
    stateHandlers.slice().forEach(function (handler) {
      try {
        handler(status);
      } catch (err) {
        if (global.console) {
          global.console.log('diagnostic.js: a location state handler failed: ' + err);
        }
      }
    });
  };

  const camera = module('Diagnostic_Camera',
    ['isCameraAvailable', 'isCameraPresent', 'isCameraAuthorized', 'requestCameraAuthorization',
     'isCameraRollAuthorized'],
    ['getCameraAuthorizationStatus', 'getCameraRollAuthorizationStatus', 'requestCameraRollAuthorization']);

  const notifications = module('Diagnostic_Notifications',
    ['isRemoteNotificationsEnabled', 'isRegisteredForRemoteNotifications'],
    ['getRemoteNotificationsAuthorizationStatus']);
  notifications.getRemoteNotificationTypes = function () {
    return call('Diagnostic_Notifications', 'getRemoteNotificationTypes', [], function (text) {
      const types = JSON.parse(text);
      return {alert: types.alert === '1', badge: types.badge === '1', sound: types.sound === '1'};
    });
  };
  notifications.requestRemoteNotificationsAuthorization = function (types, omitRegistration) {
    const names = Array.isArray(types) ? JSON.stringify(types) : null;
    return call('Diagnostic_Notifications', 'requestRemoteNotificationsAuthorization',
      [names, omitRegistration === true], asText);
  };

  const diagnostic = {
    permissionStatus: permissionStatus,
    enableDebug: function () { return call('Diagnostic', 'enableDebug', []); },
    switchToSettings: function (area) {
      return call('Diagnostic', 'switchToSettings', typeof area === 'string' ? [area] : []);
    },
    getBackgroundRefreshStatus: function () { return call('Diagnostic', 'getBackgroundRefreshStatus', [], asText); },
    getArchitecture: function () { return call('Diagnostic', 'getArchitecture', [], asText); },
    location: location,
    wifi: module('Diagnostic_Wifi', ['isWifiAvailable', 'isWifiEnabled'], []),
    camera: camera,
    notifications: notifications,
    microphone: module('Diagnostic_Microphone', ['isMicrophoneAuthorized', 'requestMicrophoneAuthorization'],
      ['getMicrophoneAuthorizationStatus']),
    contacts: module('Diagnostic_Contacts', ['isAddressBookAuthorized', 'requestAddressBookAuthorization'],
      ['getAddressBookAuthorizationStatus']),
    calendar: module('Diagnostic_Calendar', ['isCalendarAuthorized', 'requestCalendarAuthorization'],
      ['getCalendarAuthorizationStatus']),
    reminders: module('Diagnostic_Reminders', ['isRemindersAuthorized', 'requestRemindersAuthorization'],
      ['getRemindersAuthorizationStatus']),
    motion: module('Diagnostic_Motion', ['isMotionAvailable', 'isMotionRequestOutcomeAvailable'],
      ['getMotionAuthorizationStatus', 'requestMotionAuthorization'])
  };

  velum.plugins.diagnostic = diagnostic;
})(typeof window !== 'undefined' ? window : this);
