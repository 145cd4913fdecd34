// SPDX-License-Identifier: GPL-2.0-or-later
// What the browser test and the browser benchmark share: a static server for the built
// page on 127.0.0.1, the system's headless Chromium driven through puppeteer-core,
// waits on conditions (never fixed sleeps); for a test file, both started before its tests.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import puppeteer from 'puppeteer-core';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json' };

// Serves the files of `dir` (no listing, nothing outside it) on a free port, with `headers`
// on every answer.
export async function serve(dir, headers = {}) {
  const root = path.resolve(dir);
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { ...headers, 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise(r => server.close(r)) };
}

export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// A headless Chromium with a profile of its own, so the page's storage starts empty.
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-chromium-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
  const browser = await puppeteer.launch({ executablePath: chromiumPath, headless: true, args });
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Polls `condition` (run in the page) until it returns a truthy value, which it returns.
export async function waitIn(page, condition, what, timeoutMs = 20000, ...args) {
  try {
    const handle = await page.waitForFunction(condition, { timeout: timeoutMs, polling: 20 }, ...args);
    return await handle.jsonValue();
  } catch (e) {
    const screen = await page.evaluate(() => window.tolvane?.screenText?.() ?? '').catch(() => '');
    throw new Error(`timed out waiting for ${what}\n--- screen ---\n${screen}`);
  }
}

// Waits until the screen text holds `text`.
export function waitForText(page, text, timeoutMs) {
  return waitIn(page, t => window.tolvane.screenText().includes(t), JSON.stringify(text), timeoutMs, text);
}

export const rows = screen => screen.split('\n');

// A page of its own browser context (its own storage unless `context` is given), with its
// script errors collected; `setup(page)` runs before the page loads (emulation, injected
// scripts). Resolves once the program is loaded.
export async function openPage(chromium, url, { context, viewport = { width: 1440, height: 900 }, setup } = {}) {
  const own = !context;
  context = context || await chromium.browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport(viewport);
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  if (setup) await setup(page);
  await page.goto(url);
  await page.evaluate(() => window.tolvane.ready);
  return { page, context, errors, close: () => (own ? context.close() : page.close()) };
}

// Puts another page of the context in front for `ms`, so `page` is hidden meanwhile.
export async function hideFor(page, ms) {
  const other = await page.browserContext().newPage();
  await other.bringToFront();
  const hidden = await page.evaluate(() => document.visibilityState);
  await new Promise(r => setTimeout(r, ms));
  await page.bringToFront();
  await other.close();
  return hidden;
}

// For the tests of one file: the built page served and a Chromium launched before them,
// both closed after. `open(options)` opens a page as openPage does.
export function servedBuild(dir) {
  const build = {};
  before(async () => {
    build.server = await serve(dir);
    build.chromium = await launch();
  });
  after(async () => {
    await build.chromium?.close();
    await build.server?.close();
  });
  build.open = options => openPage(build.chromium, build.server.url, options);
  return build;
}
