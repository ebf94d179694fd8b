// Tests for js/dialogs.js and js/tts.js: the commands they send to the
// "Notification" and "TTS" services and how answers settle their promises.
// velum.js and the module run in a fresh vm context per test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './support/page.mjs';

function load(moduleFile) {
  const { window, commands, nativeCallback } = loadPage([moduleFile]);
  const answer = (command, status, message) => nativeCallback(command, status, message, false);
  return { velum: window.velum, commands, answer };
}

test('dialogs send their arguments with left-out ones as null, and resolve with the answer', async () => {
  const { velum, commands, answer } = load('dialogs.js');
  const cases = [
    [() => velum.dialogs.alert('Saved'), 'alert', ['Saved', null, null], 1, 1],
    [() => velum.dialogs.confirm('Sure?', 'T', ['Yes', 'No']), 'confirm', ['Sure?', 'T', ['Yes', 'No']], 2, 2],
    [() => velum.dialogs.prompt('Name?', 'T', undefined, 'Ada'), 'prompt', ['Name?', 'T', null, 'Ada'],
      { buttonIndex: 1, input1: 'Ada' }, { buttonIndex: 1, input1: 'Ada' }],
    [() => velum.dialogs.beep(), 'beep', [null], null, undefined],
  ];
  for (const [call, action, args, message, resolved] of cases) {
    const promise = call();
    const command = commands.at(-1);
    assert.equal(command.service, 'Notification');
    assert.equal(command.action, action);
    assert.deepEqual(command.args, args);
    answer(command, 1, message);
    assert.deepEqual(await promise, resolved, action);
  }
  const refused = velum.dialogs.confirm('m', 't', 'OK,Cancel');
  answer(commands.at(-1), 9, 'buttonLabels must be an array of texts');
  await assert.rejects(refused, { message: 'buttonLabels must be an array of texts' });
});

test('speak takes a text or W3C-shaped options; errors reject with their code', async () => {
  const { velum, commands, answer } = load('tts.js');
  const sent = [
    ['Hello', { text: 'Hello' }],
    [{ text: 'Salut', lang: 'fr-FR', rate: 1.5, pitch: 1, volume: 1, voice: null }, { text: 'Salut', locale: 'fr-FR', rate: 1.5, pitch: 1 }],
    [{ text: 'Hallo', locale: 'de-DE', lang: 'fr-FR' }, { text: 'Hallo', locale: 'de-DE' }],
  ];
  for (const [what, options] of sent) {
    const promise = velum.tts.speak(what);
    const command = commands.at(-1);
    assert.deepEqual([command.service, command.action, command.args], ['TTS', 'speak', [options]]);
    answer(command, 1, null);
    assert.equal(await promise, undefined);
  }
  const interrupted = velum.tts.speak('long');
  answer(commands.at(-1), 9, 'interrupted');
  await assert.rejects(interrupted, (error) => error instanceof velum.tts.TTSError && error.error === 'interrupted');

  const stopped = velum.tts.stop();
  assert.deepEqual([commands.at(-1).action, commands.at(-1).args], ['stop', []]);
  answer(commands.at(-1), 1, null);
  await stopped;
});
