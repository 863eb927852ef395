// The page's window transport, as the desktop program's shell will drive it: a script message
// handler "orvella" whose postMessage answers {ok, value | error}, events pushed by calling
// window.orvellaEvent(NAME, RECORD), the picker as the shell's command "shell_pick". Here a
// stand-in shell, put into the page before its script runs, carries all of it to the bridge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { logIn, openWorld } from './harness.js';

let world;
let page;

function standInShell(token) {
  if (location.protocol !== 'http:') return;
  const calls = [];
  window.shellCalls = calls;
  window.webkit = { messageHandlers: { orvella: { async postMessage(message) {
    calls.push(message.cmd);
    const answer = await fetch('/invoke', { method: 'POST', body: JSON.stringify(message),
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' } });
    return answer.json();
  } } } };
  const events = new EventSource(`/events?token=${token}`);
  for (const name of ['status', 'backup', 'update']) {
    events.addEventListener(name, (e) => window.orvellaEvent(name, JSON.parse(e.data)));
  }
}

before(async () => {
  world = await openWorld();
  page = world.page;
  await page.addInitScript(standInShell, world.token);
  await page.goto('about:blank');
  await page.goto(`${world.origin}/index.html`);
});
after(() => world?.close());

test('commands, events and the picker travel through the message handler', async () => {
  await logIn(world);
  const folder = join(world.home, 'Папка окна');
  await world.queuePick(folder);
  await page.getByRole('button', { name: 'Выбрать другую папку' }).click();
  await page.locator(`.folder-pick[title="${folder}"]`).waitFor();
  const calls = await page.evaluate(() => window.shellCalls);
  assert.deepEqual(calls.slice(0, 2), ['state', 'login']);
  assert.ok(calls.includes('login') && calls.includes('default_folder') && calls.includes('shell_pick'));
  assert.deepEqual(world.problems, []);
});
