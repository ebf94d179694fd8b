/*
 * camera.js — pictures from the camera or the photo library, over the native
 * "Camera" service (map VLMCamera in config.xml). Load it after velum.js.
 *
 *   velum.camera.getPicture({quality: 80, destinationType: velum.camera.DestinationType.DATA_URL})
 *     .then((base64) => { img.src = 'data:image/jpeg;base64,' + base64; });
 *
 * getPicture(options) answers a promise of the Base64 text, the file URL or
 * the photo-library URL the destination asks for; it rejects with an Error
 * whose message is the native text ("no image selected", "has no access to
 * camera", ...). cleanup() removes the temporary pictures; displayURL(url)
 * turns a file URL into one the page can load.
 */
(function (global) {
  'use strict';

  const velum = global.velum;
  if (!velum || typeof velum.exec !== 'function') {
    throw new Error('camera.js: velum.js must be loaded first');
  }
  if (velum.camera) {
    return;
  }

  const SERVICE = 'Camera';

  const constants = {
    DestinationType: {DATA_URL: 0, FILE_URI: 1, NATIVE_URI: 2},
    PictureSourceType: {PHOTOLIBRARY: 0, CAMERA: 1, SAVEDPHOTOALBUM: 2},
    EncodingType: {JPEG: 0, PNG: 1},
    MediaType: {PICTURE: 0, VIDEO: 1, ALLMEDIA: 2},
    Direction: {BACK: 0, FRONT: 1},
    PopoverArrowDirection: {ARROW_UP: 1, ARROW_DOWN: 2, ARROW_LEFT: 4, ARROW_RIGHT: 8, ARROW_ANY: 15},
  };

  function call(action, args) {
    return new Promise((resolve, reject) => {
      velum.exec(resolve, (error) => reject(new Error(typeof error === 'string' ? error : JSON.stringify(error))),
                 SERVICE, action, args);
    });
  }

  function given(value) {
    return value === undefined ? null : value;
  }

  // The positions the native side reads: quality, destinationType, sourceType,
  // targetWidth, targetHeight, encodingType, mediaType, allowEdit,
  // correctOrientation, saveToPhotoAlbum, popoverOptions, cameraDirection.
  function takePictureArguments(options) {
    const o = options || {};
    return [
      given(o.quality), given(o.destinationType), given(o.sourceType), given(o.targetWidth),
      given(o.targetHeight), given(o.encodingType), given(o.mediaType), !!o.allowEdit,
      !!o.correctOrientation, !!o.saveToPhotoAlbum, given(o.popoverOptions), given(o.cameraDirection),
    ];
  }

  // A page served from files loads file URLs as they are; one served by the
  // app scheme loads them through its "/_app_file_" path.
  function displayURL(url) {
    const match = /^file:\/\/(?:localhost)?(\/.*)$/.exec(String(url));
    if (!match || global.location.protocol === 'file:') {
      return url;
    }
    return global.location.origin + '/_app_file_' + match[1];
  }

  velum.camera = Object.assign({
    getPicture: (options) => call('takePicture', takePictureArguments(options)),
    cleanup: () => call('cleanup', []),
    displayURL: displayURL,
    takePictureArguments: takePictureArguments,
  }, constants);
})(typeof window !== 'undefined' ? window : globalThis);
