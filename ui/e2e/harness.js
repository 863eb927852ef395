// Runs the page in Debian's Chromium against the real bridge and reference server:
// orvella-devserver --seed demo and a copy of orvella-headless --page --credentials memory, as
// processes with HOME and the XDG folders in a fresh temporary folder.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const DEMO = { email: 'demo@orvella.test', password: 'demo-password', code: '123456', emailCode: '424242' };

const SHOTS = process.env.ORVELLA_SHOTS_DIR;
const SIZES = [
  [440, 680],
  [380, 560],
];

// Waits until the page has drawn two more frames: what it shows has been laid out and painted.
export function framesDrawn(page) {
  return page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
}

// Starts `exe` (its input `input`: "ignore" or "pipe") and resolves with the process, the first
// lines of its output that `want` asks for, and `said(pattern, past)`, which resolves with the first line of
// its output that matches `pattern`: printed from now on, or already printed too when `past`.
function start(exe, args, env, want, input = 'ignore') {
  const child = spawn(exe, args, { env: { ...process.env, ...env }, stdio: [input, 'pipe', 'inherit'] });
  const lines = [];
  const waiting = new Set();
  const said = (pattern, past) => new Promise((resolve) => {
    const found = past ? lines.find((line) => pattern.test(line)) : undefined;
    if (found !== undefined) return resolve(found);
    waiting.add({ pattern, resolve });
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${exe} printed no address`)), 20_000);
    child.once('exit', (code) => reject(new Error(`${exe} ended with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      lines.push(line);
      for (const waiter of waiting) {
        if (!waiter.pattern.test(line)) continue;
        waiting.delete(waiter);
        waiter.resolve(line);
      }
      if (lines.length === want) {
        clearTimeout(timer);
        resolve({ child, lines, said });
      }
    });
  });
}

// One world per test file: a server, a bridge, a browser page on the bridge's page address.
// `prepare(root)` may set up files first and give more environment for the bridge and more
// arguments for the server.
export async function openWorld(prepare = () => ({})) {
  const root = mkdtempSync(join(tmpdir(), 'orvella-page-'));
  const extra = prepare(root);
  const home = join(root, 'home');
  mkdirSync(join(home, '.local', 'share'), { recursive: true });
  const env = { HOME: home, XDG_DATA_HOME: join(home, '.local', 'share'), XDG_CONFIG_HOME: join(home, '.config'),
    TMPDIR: root };
  // The server's input steers it: see holdNext() and release().
  const server = await start(process.env.ORVELLA_DEVSERVER_EXE, ['--seed', 'demo', ...(extra.serverArgs ?? [])], env, 1,
    'pipe');
  const serverAddress = server.lines[0].replace(/^address: /, '');
  const bridgeEnv = { ...env, ...(extra.bridgeEnv?.(serverAddress) ?? {}) };
  // A copy, because an installed update replaces the program file that runs.
  const bridgeExe = join(root, 'orvella-headless');
  copyFileSync(process.env.ORVELLA_HEADLESS_EXE, bridgeExe);
  const bridge = await start(bridgeExe, ['--page', '--credentials', 'memory'], bridgeEnv, 2);
  const [, origin, token] = bridge.lines[0].split(' ');
  const pageAddress = bridge.lines[1].replace(/^page /, '');

  const browser = await chromium.launchPersistentContext(join(root, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: SIZES[0][0], height: SIZES[0][1] },
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));

  const world = {
    root,
    home,
    serverAddress,
    origin,
    token,
    pageAddress,
    page,
    problems,
    server: server.child,
    // Calls the bridge as a test: POST /picker, GET /opened, POST /invoke.
    async call(method, path, body) {
      const response = await fetch(origin + path, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return response.json();
    },
    queuePick(result) {
      return world.call('POST', '/picker', { result });
    },
    // Holds the reply to the server's next request of `method` whose path starts with `path`
    // after its head, until release(); resolves once the server has taken the order.
    async holdNext(method, path) {
      const answer = server.said(new RegExp(`^holding ${method} ${path}$`));
      server.child.stdin.write(`hold ${method} ${path}\n`);
      await answer;
    },
    // Resolves once the server holds the reply to a request of `method` whose path (with the
    // "/api/v1" prefix of the disk's calls, when it has one) starts with `path`.
    held(method, path) {
      return server.said(new RegExp(`^held ${method} (/api/v1)?${path}`), true);
    },
    // Lets every held reply go on.
    async release() {
      const answer = server.said(/^released$/);
      server.child.stdin.write('release\n');
      await answer;
    },
    // What the bridge was asked to open, once it holds at least `count` items or 10 s have
    // passed: the page does not wait for the opener, so its record comes a moment later.
    async opened(count) {
      for (const start = Date.now(); ; ) {
        const items = await world.call('GET', '/opened');
        if (items.length >= count || Date.now() - start > 10_000) return items;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    // Screenshots of what is shown, light and dark, at the window's size and at its minimum.
    async shoot(name) {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        for (const [width, height] of SIZES) {
          await page.setViewportSize({ width, height });
          await framesDrawn(page);
          await page.screenshot({ path: join(SHOTS, `${name}-${scheme}-${width}x${height}.png`) });
        }
      }
      await page.emulateMedia({ colorScheme: 'light' });
      await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
    },
    // Loads the page anew, as the window would at start (the token is gone from the address).
    async reopen() {
      await page.goto('about:blank');
      await page.goto(pageAddress);
    },
    async close() {
      await browser.close();
      bridge.child.kill('SIGTERM');
      server.child.kill('SIGTERM');
      rmSync(root, { recursive: true, force: true });
    },
  };
  await page.goto(pageAddress);
  return world;
}

// The demo account on another computer: it logs in with the server's API as this program does,
// and resolves with a function that sends a call as that device and gives its JSON reply.
export async function anotherDevice(world, name = 'Ноутбук') {
  const send = async (method, path, body, token) => {
    const response = await fetch(`${world.serverAddress}/api/v1${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
    return response.json();
  };
  const { token } = await send('POST', '/devices/login',
    { email: DEMO.email, password: DEMO.password, totp: DEMO.code, name, platform: 'linux' });
  const as = (method, path, body) => send(method, path, body, token);
  as.token = token;  // for calls whose body is not JSON, such as an upload's parts
  return as;
}

// Logs in as the demo account with its code; only the "status" event moves the page on to
// the folder set-up screen.
export async function logIn(world) {
  const { page } = world;
  await page.getByRole('button', { name: 'Другой адрес диска' }).click();
  await page.getByLabel('Адрес диска').fill(world.serverAddress);
  await page.getByLabel('Почта').fill(DEMO.email);
  await page.getByLabel('Пароль').fill(DEMO.password);
  await page.getByRole('button', { name: 'Войти' }).click();
  await page.getByLabel('Код из приложения').fill(DEMO.code);
  await page.getByRole('button', { name: 'Войти' }).click();
  await page.getByRole('heading', { name: 'Папка на компьютере' }).waitFor();
}

// Logs in as the demo account and chooses `folder` as the sync folder.
export async function loginAndSetUp(world, folder) {
  const { page } = world;
  await logIn(world);
  await world.queuePick(folder);
  await page.getByRole('button', { name: 'Выбрать другую папку' }).click();
  await page.locator('.folder-pick').getByText(folder).waitFor();
  await page.getByRole('button', { name: 'Начать синхронизацию' }).click();
  await page.locator('.tabs').waitFor();
}

// Presses Tab `count` times, then Shift+Tab as often, and gives the label or text of each
// control that took the focus, or null for a focus outside the open dialog.
export async function tabAround(page, count) {
  const seen = [];
  for (const key of [...Array(count).fill('Tab'), ...Array(count).fill('Shift+Tab')]) {
    await page.keyboard.press(key);
    seen.push(await page.evaluate(() => {
      const here = document.activeElement;
      if (!here?.closest('[role="dialog"]')) return null;
      return here.getAttribute('aria-label') ?? here.textContent.trim();
    }));
  }
  return seen;
}

// The outline style of the control that has the focus: "solid" while its ring shows.
export function focusRing(page) {
  return page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
}

// The label or text of the control that has the focus.
export function focusedName(page) {
  return page.evaluate(() => document.activeElement.getAttribute('aria-label') ?? document.activeElement.textContent.trim());
}

// Waits until the control that the locator `target` names has the focus. The page moves the
// focus after it has drawn what takes it (a dialog's step a frame later, a field once a reply
// has come), so a check right after the text appears would race with it. On a timeout it says
// which control has the focus instead.
export async function focusComesTo(target, timeout = 30_000) {
  const page = target.page();
  const element = await target.elementHandle({ timeout });
  try {
    await page.waitForFunction((element) => element === document.activeElement, element, { timeout });
  } catch (error) {
    throw new Error(`${target} did not take the focus; «${await focusedName(page)}» has it`, { cause: error });
  }
}

// Starts watching the page for an element that `selector` matches to come into it (one that is
// there already counts once it has gone and come again): a recorder in the page looks on every
// change of the page, so that a state shown for a moment is not missed between two polls. Gives
// back a function that waits until it has come.
export async function watchFor(page, selector) {
  const record = await page.evaluateHandle((selector) => {
    const record = { shown: document.querySelector(selector) !== null, came: false };
    const observer = new MutationObserver(() => {
      const shown = document.querySelector(selector) !== null;
      if (shown && !record.shown) {
        record.came = true;
        observer.disconnect();
      }
      record.shown = shown;
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    return record;
  }, selector);
  return (timeout = 30_000) => page.waitForFunction((record) => record.came, record, { timeout });
}

// Waits for the bridge's reply to the page's next call of the command `cmd`.
export function commandReply(page, cmd) {
  return page.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postDataJSON().cmd === cmd);
}
