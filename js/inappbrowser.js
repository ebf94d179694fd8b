/*
 * inappbrowser.js — page-side in-app browser of Velum for Linux.
 *
 * Opens a URL in a browser window over the app (the native "InAppBrowser"
 * service), in the app's own web view ("_self") or in the desktop's browser
 * ("_system"). Load it after velum.js:
 *
 *   <script src="velum.js"></script>
 *   <script src="inappbrowser.js"></script>
 *
 *   const ref = velum.inAppBrowser.open('https://example.org/', '_blank', 'location=no');
 *   ref.addEventListener('loadstop', (e) => console.log(e.url));
 *   ref.executeScript({ code: '1+1' }, (values) => console.log(values[0]));
 *
 * Events: loadstart, loadstop, loaderror, beforeload, message, exit. Each
 * listener gets the event object the shell sent ({type, url, code, message,
 * data}). The page shown in the browser can talk back only with
 * window.webkit.messageHandlers.velum_iab.postMessage(JSON text), which
 * arrives as a "message" event with the decoded value as `data`.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('inappbrowser.js: velum.js must be loaded first');
  }
  if (velum.inAppBrowser) {
    return;
  }

  const SERVICE = 'InAppBrowser';
  const EVENTS = ['loadstart', 'loadstop', 'loaderror', 'beforeload', 'message', 'exit'];

  function exec(success, fail, action, args) {
    velum.exec(success, fail, SERVICE, action, args);
  }

  function InAppBrowserRef() {
    this.channels = {};
    EVENTS.forEach((type) => {
      this.channels[type] = [];
    });
  }

  InAppBrowserRef.prototype._dispatch = function (event) {
    if (!event || typeof event !== 'object' || !this.channels[event.type]) {
      return;
    }
    // A copy: a listener may remove itself (or others) while it runs.
    this.channels[event.type].slice().forEach((listener) => {
      try {
        listener.call(this, event);
      } catch (err) {
        console.log('inappbrowser.js: error in ' + event.type + ' listener: ' + err);
      }
    });
  };

  InAppBrowserRef.prototype.addEventListener = function (type, listener) {
    if (!this.channels[type]) {
      throw new Error('inappbrowser.js: unknown event ' + type);
    }
    if (typeof listener === 'function' && this.channels[type].indexOf(listener) < 0) {
      this.channels[type].push(listener);
    }
  };

  InAppBrowserRef.prototype.removeEventListener = function (type, listener) {
    const list = this.channels[type];
    if (!list) {
      return;
    }
    const at = list.indexOf(listener);
    if (at >= 0) {
      list.splice(at, 1);
    }
  };

  InAppBrowserRef.prototype.close = function () {
    exec(null, null, 'close', []);
  };

  InAppBrowserRef.prototype.show = function () {
    exec(null, null, 'show', []);
  };

  InAppBrowserRef.prototype.hide = function () {
    exec(null, null, 'hide', []);
  };

  /** After a "beforeload" event: load the URL after all. */
  InAppBrowserRef.prototype.loadAfterBeforeload = function (url) {
    exec(null, null, 'loadAfterBeforeload', [String(url)]);
  };

  function inject(codeAction, fileAction, details, callback) {
    if (!details || (details.code === undefined && details.file === undefined)) {
      throw new Error('inappbrowser.js: executeScript and insertCSS need {code} or {file}');
    }
    const action = details.code !== undefined ? codeAction : fileAction;
    const source = String(details.code !== undefined ? details.code : details.file);
    const done = typeof callback === 'function' ? callback : null;
    // Without a callback no id is sent and the page is not asked to answer.
    exec(done, done ? function (error) { done(undefined, error); } : null, action, [source]);
  }

  /** Runs {code} or loads {file} in the page; the callback gets [value] or []. */
  InAppBrowserRef.prototype.executeScript = function (details, callback) {
    inject('injectScriptCode', 'injectScriptFile', details, callback);
  };

  /** Adds a style ({code}) or a style sheet ({file}); the callback gets []. */
  InAppBrowserRef.prototype.insertCSS = function (details, callback) {
    inject('injectStyleCode', 'injectStyleFile', details, callback);
  };

  function open(url, target, options) {
    const ref = new InAppBrowserRef();
    const deliver = function (event) {
      ref._dispatch(event);
    };
    let optionText = options;
    if (options && typeof options === 'object') {
      optionText = Object.keys(options).map((key) => key + '=' + options[key]).join(',');
    }
    exec(deliver, deliver, 'open', [String(url), target || '_self', optionText || '']);
    return ref;
  }

  velum.inAppBrowser = {
    open: open,
    InAppBrowserRef: InAppBrowserRef,
    EVENTS: EVENTS.slice()
  };
})(typeof window !== 'undefined' ? window : this);
