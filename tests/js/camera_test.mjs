// Tests for js/camera.js: the positions getPicture sends, answers and
// refusals as promises, and file URLs turned into URLs the page can load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const VELUM_SOURCE = readFileSync(new URL('../../js/velum.js', import.meta.url), 'utf8');
const CAMERA_SOURCE = readFileSync(new URL('../../js/camera.js', import.meta.url), 'utf8');

function loadCameraApi() {
  const commands = [];
  const document = new EventTarget();
  document.readyState = 'complete';
  const window = { document, Event, setTimeout, console: { log() {} }, location: { origin: 'app://localhost', protocol: 'app:' } };
  window.webkit = {
    messageHandlers: {
      velum: {
        postMessage: (body) => {
          const [id, service, action, args] = JSON.parse(JSON.stringify(body));
          assert.equal(service, 'Camera');
          commands.push({ id, action, args });
        },
      },
    },
  };
  window.window = window;
  vm.createContext(window);
  vm.runInContext(VELUM_SOURCE, window, { filename: 'velum.js' });
  vm.runInContext(CAMERA_SOURCE, window, { filename: 'camera.js' });
  const answer = (command, status, message) =>
    window.velum.require('velum/exec').nativeCallback(command.id, status, message, false);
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
