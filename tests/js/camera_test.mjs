// Tests for js/camera.js: the positions getPicture sends, answers and
// refusals as promises, and file URLs turned into URLs the page can load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './support/page.mjs';

function loadCameraApi() {
  const { window, commands, nativeCallback } = loadPage(['camera.js'], {
    service: 'Camera',
    globals: { location: { origin: 'app://localhost', protocol: 'app:' } },
  });
  const answer = (command, status, message) => nativeCallback(command, status, message, false);
  return { commands, answer, camera: window.velum.camera, window };
}

test('getPicture sends the twelve positions, absent ones as null', async () => {
  const { commands, answer, camera } = loadCameraApi();
  const picture = camera.getPicture({
    quality: 80, destinationType: camera.DestinationType.DATA_URL, targetWidth: 640, targetHeight: 480,
    correctOrientation: true, cameraDirection: camera.Direction.FRONT,
  });
  assert.equal(commands.length, 1);
  assert.equal(commands[0].action, 'takePicture');
  assert.deepEqual(commands[0].args, [80, 0, null, 640, 480, null, null, false, true, false, null, 1]);
  answer(commands[0], 1, 'QUJD');
  assert.equal(await picture, 'QUJD');

  camera.getPicture();
  assert.deepEqual(commands[1].args, [null, null, null, null, null, null, null, false, false, false, null, null]);
});

test('a refusal rejects with the native text', async () => {
  const { commands, answer, camera } = loadCameraApi();
  const picture = camera.getPicture({ sourceType: camera.PictureSourceType.PHOTOLIBRARY });
  answer(commands[0], 9, 'no image selected');
  await assert.rejects(picture, { message: 'no image selected' });
});

test('displayURL serves file URLs through the app scheme and leaves others alone', () => {
  const { camera, window } = loadCameraApi();
  assert.equal(camera.displayURL('file:///data/tmp/camera/vlm_photo_001.jpg'),
               'app://localhost/_app_file_/data/tmp/camera/vlm_photo_001.jpg');
  assert.equal(camera.displayURL('assets-library://asset/asset.JPG?id=1&ext=JPG'),
               'assets-library://asset/asset.JPG?id=1&ext=JPG');
  window.location = { origin: 'null', protocol: 'file:' };
  assert.equal(camera.displayURL('file:///data/tmp/camera/vlm_photo_001.jpg'), 'file:///data/tmp/camera/vlm_photo_001.jpg');
});
