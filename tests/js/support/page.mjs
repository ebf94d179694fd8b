// A page for the module tests: velum.js and the named js/ modules run in a
// fresh vm context whose "velum" channel records every command instead of
// sending it, so a test can look at what the page asked for and answer it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const sources = new Map();

// The text of js/NAME, read once.
export function moduleSource(name) {
  if (!sources.has(name)) sources.set(name, readFileSync(new URL('../../../js/' + name, import.meta.url), 'utf8'));
  return sources.get(name);
}

// Loads velum.js, then `modules` in order. `service`, when given, is the only
// service the page may call; `globals` are added to the window.
export function loadPage(modules, { service, globals = {} } = {}) {
  const commands = [];
  const document = new EventTarget();
  document.readyState = 'complete';
  const window = { document, Event, setTimeout, console: { log() {} }, ...globals };
  window.webkit = {
    messageHandlers: {
      velum: {
        postMessage: (body) => {
          const [id, commandService, action, args] = JSON.parse(JSON.stringify(body));
          if (service !== undefined) assert.equal(commandService, service);
          commands.push({ id, service: commandService, action, args });
        },
      },
    },
  };
  window.window = window;
  vm.createContext(window);
  for (const name of ['velum.js', ...modules]) vm.runInContext(moduleSource(name), window, { filename: name });
  // The shell's answer to a recorded command.
  const nativeCallback = (command, status, message, keep) =>
    window.velum.require('velum/exec').nativeCallback(command.id, status, message, keep);
  return { window, document, commands, nativeCallback };
}
