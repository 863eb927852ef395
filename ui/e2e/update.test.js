// The update bar against the real update thread: the reference server offers a signed new
// version, the bridge downloads and verifies it, the bar appears, and since nothing is being
// synchronised the update installs itself at once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loginAndSetUp, openWorld } from './harness.js';

let world;
let page;

// A minisign key pair, a "new version" signed with it and the manifest; the server's base
// address is known only once it runs, so the manifest is written when the bridge starts.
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
      const manifest = { version: '0.4.2', notes: 'Исправления', pub_date: '2026-12-01T10:00:00Z', platforms: {
        'linux-x86_64': { url: `${server}/downloads/orvella-0.4.2`, signature: readFileSync(`${pkg}.minisig`).toString('base64') },
      } };
      writeFileSync(join(downloads, 'latest.json'), JSON.stringify(manifest));
      return {
        ORVELLA_UPDATE_URL: `${server}/downloads/latest.json`,
        ORVELLA_UPDATE_PUBKEY: readFileSync(join(root, 'update.pub')).toString('base64'),
      };
    },
  };
}

before(async () => {
  world = await openWorld(release);
  page = world.page;
  await loginAndSetUp(world, join(world.home, 'Облако'));
});
after(() => world?.close());

test('a verified new version shows the bar; the running version is in the footer', async () => {
  assert.equal(await page.locator('.foot .version').textContent(), 'Версия 0.4.1');
  const bar = page.locator('.update-bar');
  await bar.waitFor({ timeout: 90_000 });
  assert.equal(await bar.locator('span').first().textContent(),
    'Готова новая версия 0.4.2. Установится сама, когда синхронизация закончит.');
  assert.deepEqual(world.problems, []);
});
