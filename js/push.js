/*
 * push.js — page-side push notifications of Velum for Linux.
 *
 * Load it after velum.js. `velum.push.init(options)` registers with the
 * native "PushNotification" service and answers a PushNotification object
 * that emits:
 *   "registration"  {registrationId, registrationType}
 *   "notification"  {message, title, count, sound, image, additionalData}
 *   "error"         an Error whose message is the native answer
 * Its other actions answer promises:
 *   finish(key), hasPermission(), setApplicationIconBadgeNumber(n),
 *   getApplicationIconBadgeNumber(), clearAllNotifications(),
 *   clearNotification(id), subscribe(topic), unsubscribe(topic), unregister(topics)
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('push.js: velum.js must be loaded first');
  }
  if (velum.push) {
    return;
  }

  const SERVICE = 'PushNotification';

  function call(action, args) {
    return new Promise((resolve, reject) => {
      velum.exec(resolve, (error) => reject(new Error(typeof error === 'string' ? error : JSON.stringify(error))),
                 SERVICE, action, args || []);
    });
  }

  function PushNotification(options) {
    this.handlers = {registration: [], notification: [], error: []};
    // Events that arrived before anyone listened are kept for the first listener.
    this.pending = {registration: [], notification: [], error: []};
    const emit = this.emit.bind(this);
    velum.exec((result) => {
      if (result && typeof result === 'object' && 'registrationId' in result) {
        emit('registration', result);
      } else if (result && typeof result === 'object' && 'additionalData' in result) {
        emit('notification', result);
      }
    }, (error) => emit('error', new Error(typeof error === 'string' ? error : JSON.stringify(error))),
    SERVICE, 'init', [options || {}]);
  }

  PushNotification.prototype.on = function (event, handler) {
    if (!this.handlers[event]) throw new Error('push.js: unknown event ' + event);
    if (typeof handler !== 'function') throw new TypeError('push.js: handler must be a function');
    this.handlers[event].push(handler);
    const waiting = this.pending[event].splice(0);
    waiting.forEach((data) => handler.call(this, data));
    return this;
  };

  PushNotification.prototype.off = function (event, handler) {
    const list = this.handlers[event];
    if (!list) return this;
    const at = list.indexOf(handler);
    if (at >= 0) list.splice(at, 1);
    return this;
  };

  PushNotification.prototype.emit = function (event, data) {
    const list = this.handlers[event];
    if (!list) return false;
    if (list.length === 0) {
      this.pending[event].push(data);
      return false;
    }
    list.slice().forEach((handler) => handler.call(this, data));
    return true;
  };

  // The key of a notification handled in the background: its "notId", else "handler".
  PushNotification.prototype.finish = function (key) {
    return call('finish', [key === undefined ? 'handler' : key]);
  };
  PushNotification.prototype.unregister = function (topics) {
    return call('unregister', topics === undefined ? [] : [topics]);
  };
  PushNotification.prototype.subscribe = function (topic) { return call('subscribe', [topic]); };
  PushNotification.prototype.unsubscribe = function (topic) { return call('unsubscribe', [topic]); };
  PushNotification.prototype.setApplicationIconBadgeNumber = function (badge) {
    return call('setApplicationIconBadgeNumber', [{badge: badge}]);
  };
  PushNotification.prototype.getApplicationIconBadgeNumber = function () {
    return call('getApplicationIconBadgeNumber', []);
  };
  PushNotification.prototype.clearAllNotifications = function () { return call('clearAllNotifications', []); };
  PushNotification.prototype.clearNotification = function (id) { return call('clearNotification', [id]); };

  velum.push = {
    init: function (options) { return new PushNotification(options); },
    hasPermission: function () { return call('hasPermission', []); },
    PushNotification: PushNotification,
  };
})(typeof window !== 'undefined' ? window : globalThis);
