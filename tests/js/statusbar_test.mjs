// Tests for js/statusbar.js and js/splashscreen.js: the commands they send
// and how the status bar's event stream reaches the page's listeners.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './support/page.mjs';

function load(...modules) {
  const { window, commands, nativeCallback } = loadPage(modules, { globals: { console: { log() {}, error() {} } } });
  const answer = (command, message) => nativeCallback(command, 1, message, true);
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
