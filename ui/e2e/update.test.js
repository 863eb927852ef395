// The update bar against the real update thread: a signed new version is offered, the bridge
// downloads it from the reference server and verifies it, the bar appears (on a page loaded
// again while the package was downloading), and since nothing is being synchronised the update
// installs itself at once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { loginAndSetUp, openWorld } from './harness.js';

let world;
let page;

// The update thread checks the manifest once, 20 s after the bridge starts, and installs what it
// finds at the first quiet moment, on the login screen too, where the stand-in new version would
// replace the bridge before the test is there. So the manifest's request is held here and
// answered only once the test offers the version, however long the way to the main screen takes.
let manifest;
let offer;
const offered = new Promise((resolve) => {
  offer = resolve;
});
const manifests = createServer(async (request, response) => {
  await offered;
  response.writeHead(200, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify(manifest));
});

// A minisign key pair, a "new version" signed with it on the reference server and its manifest;
// the server's base address is known only once it runs, so the manifest is made when the bridge
// starts.
function release(root) {
  const downloads = join(root, 'downloads');
  mkdirSync(downloads);
  execFileSync('minisign', ['-G', '-W', '-p', join(root, 'update.pub'), '-s', join(root, 'update.key')]);
  const pkg = join(downloads, 'orvella-0.4.2');
  // A program that the bridge can start in its own place once installed (one that cannot be
  // started would be put back, and the bar would go away).
  writeFileSync(pkg, '#!/bin/sh\nexit 0\n');
  execFileSync('minisign', ['-S', '-s', join(root, 'update.key'), '-x', `${pkg}.minisig`, '-m', pkg]);
  return {
    serverArgs: ['--downloads', downloads],
    bridgeEnv(server) {
      manifest = { version: '0.4.2', notes: 'Исправления', pub_date: '2026-12-01T10:00:00Z', platforms: {
        'linux-x86_64': { url: `${server}/downloads/orvella-0.4.2`, signature: readFileSync(`${pkg}.minisig`).toString('base64') },
      } };
      return {
        ORVELLA_UPDATE_URL: `http://127.0.0.1:${manifests.address().port}/latest.json`,
        ORVELLA_UPDATE_PUBKEY: readFileSync(join(root, 'update.pub')).toString('base64'),
      };
    },
  };
}

before(async () => {
  await new Promise((listening) => manifests.listen(0, '127.0.0.1', listening));
  world = await openWorld(release);
  page = world.page;
  await loginAndSetUp(world, join(world.home, 'Облако'));
});
after(async () => {
  manifests.closeAllConnections();
  manifests.close();
  await world?.close();
});

test('a verified new version shows the bar, on a page loaded again while it downloaded too; the running version is in the footer', async () => {
  assert.equal(await page.locator('.foot .version').textContent(), 'Версия 0.4.1');
  // The window loads the page again when its web process ends: here while the package comes.
  await world.holdNext('GET', '/downloads/');
  offer();
  await world.held('GET', '/downloads/');
  await world.reopen();
  await page.locator('.foot .version').waitFor();
  await world.release();
  const bar = page.locator('.update-bar');
  await bar.waitFor({ timeout: 90_000 });
  assert.equal(await bar.locator('span').first().textContent(),
    'Готова новая версия 0.4.2. Установится сама, когда синхронизация закончит.');
  assert.deepEqual(world.problems, []);
});
