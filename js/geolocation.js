/*
 * geolocation.js — the W3C Geolocation API over the native "Geolocation"
 * service (map VLMLocation in config.xml). Load it after velum.js; it
 * replaces `navigator.geolocation` and is also `velum.geolocation`:
 *
 *   <script src="velum.js"></script>
 *   <script src="geolocation.js"></script>
 *
 *   navigator.geolocation.getCurrentPosition((p) => show(p.coords), (e) => warn(e.code), {timeout: 10000});
 *   const id = navigator.geolocation.watchPosition(track, warn, {enableHighAccuracy: true});
 *   navigator.geolocation.clearWatch(id);
 *
 * Errors carry `code` (PERMISSION_DENIED 1, POSITION_UNAVAILABLE 2,
 * TIMEOUT 3) and `message`. Options: enableHighAccuracy (false), timeout
 * (milliseconds, no limit by default), maximumAge (milliseconds a position
 * this page already received may be reused, 0 by default). Values the
 * native side does not know (altitude, heading, speed) are null.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('geolocation.js: velum.js must be loaded first');
  }
  if (velum.geolocation) {
    return;
  }

  const SERVICE = 'Geolocation';
  const NO_LIMIT = 0xFFFFFFFF;

  class GeolocationPositionError {
    constructor(code, message) {
      this.code = code;
      this.message = message || '';
    }
  }
  GeolocationPositionError.PERMISSION_DENIED = 1;
  GeolocationPositionError.POSITION_UNAVAILABLE = 2;
  GeolocationPositionError.TIMEOUT = 3;
  Object.assign(GeolocationPositionError.prototype, {
    PERMISSION_DENIED: 1,
    POSITION_UNAVAILABLE: 2,
    TIMEOUT: 3
  });

  function known(value) {
    return typeof value === 'number' && value >= 0 ? value : null;
  }

  // The page's position object from the native one.
  function positionFrom(native) {
    const hasAltitude = typeof native.altitudeAccuracy === 'number' && native.altitudeAccuracy >= 0;
    const coords = {
      latitude: native.latitude,
      longitude: native.longitude,
      altitude: hasAltitude ? native.altitude : null,
      accuracy: native.accuracy,
      altitudeAccuracy: hasAltitude ? native.altitudeAccuracy : null,
      heading: known(native.heading),
      speed: known(native.velocity),
      toJSON: function () {
        return {
          latitude: this.latitude, longitude: this.longitude, altitude: this.altitude, accuracy: this.accuracy,
          altitudeAccuracy: this.altitudeAccuracy, heading: this.heading, speed: this.speed
        };
      }
    };
    return {
      coords: coords,
      timestamp: native.timestamp,
      toJSON: function () { return { coords: coords.toJSON(), timestamp: this.timestamp }; }
    };
  }

  function errorFrom(native) {
    if (native && typeof native === 'object' && typeof native.code === 'number') {
      return new GeolocationPositionError(native.code, native.message);
    }
    return new GeolocationPositionError(GeolocationPositionError.POSITION_UNAVAILABLE,
      typeof native === 'string' ? native : '');
  }

  // WebIDL's [Clamp] unsigned long: NaN is 0, the rest rounded into 0 .. 2^32-1.
  function clampMs(value, fallback) {
    if (value === undefined) {
      return fallback;
    }
    const number = Number(value);
    if (Number.isNaN(number)) {
      return 0;
    }
    return Math.min(Math.max(Math.round(number), 0), NO_LIMIT);
  }

  function readOptions(options) {
    options = options || {};
    return {
      enableHighAccuracy: Boolean(options.enableHighAccuracy),
      timeout: clampMs(options.timeout, NO_LIMIT),
      maximumAge: clampMs(options.maximumAge, 0)
    };
  }

  function later(fn) {
    setTimeout(fn, 0);
  }

  let lastPosition = null;
  let nextWatchId = 1;
  const watches = new Map();

  function remember(native) {
    lastPosition = positionFrom(native);
    return lastPosition;
  }

  function cachedFor(options) {
    return lastPosition && Date.now() - lastPosition.timestamp <= options.maximumAge ? lastPosition : null;
  }

  function getCurrentPosition(success, error, options) {
    if (typeof success !== 'function') {
      throw new TypeError('getCurrentPosition needs a success callback');
    }
    const fail = typeof error === 'function' ? error : function () {};
    const opts = readOptions(options);
    const cached = cachedFor(opts);
    if (cached) {
      later(function () { success(cached); });
      return;
    }
    if (opts.timeout === 0) {
      later(function () {
        fail(new GeolocationPositionError(GeolocationPositionError.TIMEOUT, 'Position acquisition timed out.'));
      });
      return;
    }
    const limit = opts.timeout === NO_LIMIT ? null : opts.timeout;
    velum.exec(function (native) { success(remember(native)); }, function (native) { fail(errorFrom(native)); },
      SERVICE, 'getLocation', [opts.enableHighAccuracy, limit]);
  }

  function watchPosition(success, error, options) {
    if (typeof success !== 'function') {
      throw new TypeError('watchPosition needs a success callback');
    }
    const fail = typeof error === 'function' ? error : function () {};
    const opts = readOptions(options);
    const id = nextWatchId++;
    const watch = { timer: null };
    watches.set(id, watch);

    // A watch's time limit runs from its start and from each position.
    function arm() {
      if (watch.timer !== null) {
        clearTimeout(watch.timer);
        watch.timer = null;
      }
      if (opts.timeout === NO_LIMIT) {
        return;
      }
      watch.timer = setTimeout(function () {
        watch.timer = null;
        if (watches.get(id) === watch) {
          fail(new GeolocationPositionError(GeolocationPositionError.TIMEOUT, 'Position acquisition timed out.'));
        }
      }, opts.timeout);
    }

    const cached = cachedFor(opts);
    if (cached) {
      later(function () {
        if (watches.get(id) === watch) {
          success(cached);
        }
      });
    }
    arm();
    velum.exec(function (native) {
      if (watches.get(id) !== watch) {
        return;
      }
      const position = remember(native);
      arm();
      success(position);
    }, function (native) {
      if (watches.get(id) === watch) {
        fail(errorFrom(native));
      }
    }, SERVICE, 'addWatch', [String(id), opts.enableHighAccuracy]);
    return id;
  }

  function clearWatch(id) {
    const watch = watches.get(id);
    if (!watch) {
      return;
    }
    if (watch.timer !== null) {
      clearTimeout(watch.timer);
    }
    watches.delete(id);
    velum.exec(null, null, SERVICE, 'clearWatch', [String(id)]);
  }

  const geolocation = {
    getCurrentPosition: getCurrentPosition,
    watchPosition: watchPosition,
    clearWatch: clearWatch,
    GeolocationPositionError: GeolocationPositionError
  };

  velum.geolocation = geolocation;
  if (global.navigator) {
    try {
      Object.defineProperty(global.navigator, 'geolocation', {
        configurable: true, enumerable: true, get: function () { return geolocation; }
      });
    } catch (e) {
      // A navigator that cannot take it still has velum.geolocation.
    }
  }
})(typeof window !== 'undefined' ? window : this);
