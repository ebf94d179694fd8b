// Tests for js/statusbar.js and js/splashscreen.js: the commands they send
// and how the status bar's event stream reaches the page's listeners.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = (name) => readFileSync(new URL(`../../js/${name}`, import.meta.url), 'utf8');
const VELUM_SOURCE = source('velum.js');

function load(...modules) {
  const commands = [];
  const document = new EventTarget();
  document.readyState = 'complete';
  const window = { document, Event, setTimeout, console: { log() {}, error() {} } };
  window.webkit = {
    messageHandlers: {
      velum: {
        postMessage: (body) => {
          const [id, service, action, args] = JSON.parse(JSON.stringify(body));
          commands.push({ id, service, action, args });
        },
      },
    },
  };
  window.window = window;
  vm.createContext(window);
  vm.runInContext(VELUM_SOURCE, window, { filename: 'velum.js' });
  for (const name of modules) vm.runInContext(source(name), window, { filename: name });
  const answer = (command, message) =>
    window.velum.require('velum/exec').nativeCallback(command.id, 1, message, true);
  return { window, commands, answer };
}

test('the status bar is ready at load and its events reach the listeners', () => {
  const { window, commands, answer } = load('statusbar.js');
  const ready = commands.find((c) => c.action === '_ready');
  assert.ok(ready && ready.id, 'the module registers its event callback as it loads');
  const bar = window.velum.statusBar;
  const seen = [];
  const onTap = (event) => seen.push(event.type);
  bar.addEventListener('tap', onTap);
  bar.addEventListener('visibilitychange', (event) => seen.push(`visible ${event.detail}`));

  answer(ready, false);
  assert.equal(bar.isVisible, false);
  answer(ready, { type: 'tap' });
  bar.removeEventListener('tap', onTap);
  answer(ready, { type: 'tap' });
  answer(ready, true);
  assert.deepEqual(seen, ['visible false', 'tap', 'visible true']);
  assert.equal(bar.isVisible, true);
  assert.throws(() => bar.addEventListener('scroll', () => {}), /unknown event/);
});

test('actions send their arguments as given, fire and forget', () => {
  const { window, commands } = load('statusbar.js', 'splashscreen.js');
  const bar = window.velum.statusBar;
  const before = commands.length;
  bar.overlaysWebView(false);
  bar.backgroundColorByHexString('#FFF');
  bar.backgroundColorByName('red');
  bar.styleBlackOpaque();
  window.velum.splashScreen.hide();
  window.velum.splashScreen.show();
  assert.deepEqual(commands.slice(before).map((c) => [c.id, c.service, c.action, c.args]), [
    [null, 'StatusBar', 'overlaysWebView', [false]],
    [null, 'StatusBar', 'backgroundColorByHexString', ['#FFF']],
    [null, 'StatusBar', 'backgroundColorByName', ['red']],
    [null, 'StatusBar', 'styleBlackOpaque', []],
    [null, 'SplashScreen', 'hide', []],
    [null, 'SplashScreen', 'show', []],
  ]);
});
