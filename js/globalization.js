/*
 * globalization.js — the user's language and locale, and dates, numbers and
 * currencies formatted and parsed the way that locale does, over the native
 * "Globalization" service (map VLMGlobalization in config.xml). Load it after
 * velum.js:
 *
 *   <script src="velum.js"></script>
 *   <script src="globalization.js"></script>
 *
 * Every function returns a promise of the native answer object ({value: ...}
 * for most); a failure rejects with a GlobalizationError carrying the code
 * the native side answered (UNKNOWN_ERROR 0, FORMATTING_ERROR 1,
 * PARSING_ERROR 2, PATTERN_ERROR 3). Dates may be Date objects or
 * milliseconds since 1970.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('globalization.js: velum.js must be loaded first');
  }
  if (velum.globalization) {
    return;
  }

  const SERVICE = 'Globalization';

  class GlobalizationError extends Error {
    constructor(code, message) {
      super(message);
      this.name = 'GlobalizationError';
      this.code = code;
    }
  }
  GlobalizationError.UNKNOWN_ERROR = 0;
  GlobalizationError.FORMATTING_ERROR = 1;
  GlobalizationError.PARSING_ERROR = 2;
  GlobalizationError.PATTERN_ERROR = 3;

  function call(action, argument) {
    return new Promise(function (resolve, reject) {
      velum.exec(resolve, function (error) {
        if (error && typeof error === 'object') {
          reject(new GlobalizationError(error.code, error.message));
        } else {
          reject(new GlobalizationError(GlobalizationError.UNKNOWN_ERROR, String(error)));
        }
      }, SERVICE, action, argument === undefined ? [] : [argument]);
    });
  }

  function milliseconds(date) {
    return date instanceof Date ? date.getTime() : date;
  }

  const globalization = {
    GlobalizationError: GlobalizationError,
    getPreferredLanguage: function () { return call('getPreferredLanguage'); },
    getLocaleName: function () { return call('getLocaleName'); },
    getFirstDayOfWeek: function () { return call('getFirstDayOfWeek'); },
    // options: {formatLength: "short"|"medium"|"long"|"full", selector: "date"|"time"|"date and time"}
    dateToString: function (date, options) {
      return call('dateToString', { date: milliseconds(date), options: options || {} });
    },
    stringToDate: function (dateString, options) {
      return call('stringToDate', { dateString: dateString, options: options || {} });
    },
    getDatePattern: function (options) { return call('getDatePattern', { options: options || {} }); },
    // options: {type: "narrow"|"wide", item: "months"|"days"}
    getDateNames: function (options) { return call('getDateNames', { options: options || {} }); },
    isDayLightSavingsTime: function (date) {
      return call('isDayLightSavingsTime', { date: milliseconds(date) });
    },
    // options: {type: "decimal"|"percent"|"currency"}
    numberToString: function (number, options) {
      return call('numberToString', { number: number, options: options || {} });
    },
    stringToNumber: function (numberString, options) {
      return call('stringToNumber', { numberString: numberString, options: options || {} });
    },
    getNumberPattern: function (options) { return call('getNumberPattern', { options: options || {} }); },
    getCurrencyPattern: function (currencyCode) { return call('getCurrencyPattern', { currencyCode: currencyCode }); }
  };

  velum.globalization = globalization;
  global.GlobalizationError = GlobalizationError;
})(typeof window !== 'undefined' ? window : this);
