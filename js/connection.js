/*
 * connection.js — the network connection, in the shape of the W3C Network
 * Information API, over the native "NetworkStatus" service (map
 * VLMConnection in config.xml). Load it after velum.js; the first type is
 * known before deviceready fires:
 *
 *   <script src="velum.js"></script>
 *   <script src="connection.js"></script>
 *
 *   navigator.connection.addEventListener('change', () => show(navigator.connection.type));
 *
 * `navigator.connection.type` is one of Connection.NONE ("none"), WIFI,
 * ETHERNET, CELL_2G, CELL_3G, CELL_4G, CELL ("cellular", also 5G) and
 * UNKNOWN; a "change" event (and `onchange`) follows each new type. The
 * document gets "offline" when the type becomes "none" and "online" when it
 * leaves it.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('connection.js: velum.js must be loaded first');
  }
  if (global.Connection && global.navigator && global.navigator.connection &&
      global.navigator.connection.velum) {
    return;
  }

  const Connection = Object.freeze({
    UNKNOWN: 'unknown',
    ETHERNET: 'ethernet',
    WIFI: 'wifi',
    CELL_2G: '2g',
    CELL_3G: '3g',
    CELL_4G: '4g',
    CELL: 'cellular',
    NONE: 'none'
  });

  let type = Connection.UNKNOWN;
  let known = false;
  const target = new EventTarget();

  const connection = {
    velum: true,
    get type() { return type; },
    onchange: null,
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target)
  };

  function fireDocument(name) {
    if (typeof velum.fireDocumentEvent === 'function') {
      velum.fireDocumentEvent(name);
    } else if (global.document) {
      global.document.dispatchEvent(new Event(name));
    }
  }

  function report(next) {
    if (typeof next !== 'string') {
      return;
    }
    const previous = known ? type : null;
    known = true;
    if (next === previous) {
      return;
    }
    type = next;
    if (previous !== null) {
      const event = new Event('change');
      if (typeof connection.onchange === 'function') {
        connection.onchange.call(connection, event);
      }
      target.dispatchEvent(event);
    }
    if (next === Connection.NONE) {
      fireDocument('offline');
    } else if (previous === Connection.NONE) {
      fireDocument('online');
    }
  }

  global.Connection = Connection;
  if (global.navigator) {
    Object.defineProperty(global.navigator, 'connection', {value: connection, configurable: true});
  }

  let release = typeof velum.holdDeviceReady === 'function' ? velum.holdDeviceReady() : function () {};
  function ready() {
    const done = release;
    release = function () {};
    done();
  }
  velum.exec(function (next) {
    report(next);
    ready();
  }, function (error) {
    if (global.console) {
      global.console.log('connection.js: no connection information: ' + JSON.stringify(error));
    }
    ready();
  }, 'NetworkStatus', 'getConnectionInfo', []);
})(typeof window !== 'undefined' ? window : this);
