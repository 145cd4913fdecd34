// SPDX-License-Identifier: GPL-2.0-or-later
// The browser build in the system's headless Chromium: the time from the page's load to its
// first screen, the CPU of all the browser's processes while the title waits for a key and
// per second of scripted play (and,
// beside it, of a page that only moves one cell of such a canvas a frame: what the browser
// itself costs), the frame period (p50, p99) as the page shows its finished pictures, and
// the .wasm's size.
//   node bench/web_bench.mjs BUILD_WEB_DIR [--rows]   --rows: machine-readable rows only
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// The harness and its puppeteer-core live with the browser test.
const { launch, serve, waitForText } = await import(pathToFileURL(path.join(here, '../tests/web/harness.mjs')));

const args = process.argv.slice(2);
const rowsOnly = args.includes('--rows');
const buildDir = args.find(a => !a.startsWith('--')) || path.join(here, '../build-web');

const playMs = 3000;
const keyEveryMs = 100;
const floorSettleMs = 1000;
const warmUpMs = 1500;
const idleSettleMs = 2000;
const idleMs = 3000;
const firstScreenGoalMs = 1000;
const ticksPerSecond = 100;  // USER_HZ of /proc/<pid>/stat

// CPU seconds of a process and all its descendants (every thread), from /proc.
function treeCpuSeconds(rootPid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch { /* gone meanwhile */ }
  }
  const inTree = pid => {
    for (let p = pid; p > 1; p = parents.get(p)?.ppid ?? 0) if (p === rootPid) return true;
    return false;
  };
  let seconds = 0;
  for (const [pid] of parents) {
    if (!inTree(pid)) continue;
    let ns = 0;
    try {
      for (const task of fs.readdirSync(`/proc/${pid}/task`))
        ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      seconds += ns / 1e9;
    } catch {
      seconds += parents.get(pid).ticks / ticksPerSecond;
    }
  }
  return seconds;
}

const percentile = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};

const server = await serve(buildDir);
const chromium = await launch();
const results = [];
try {
  const page = await chromium.browser.newPage();
  await page.setViewport({ width: 1440, height: 900 });
  await page.goto(server.url);
  const firstScreenMs = await (await page.waitForFunction(
    () => window.tolvane?.screenText().includes('Well I wonder') && performance.now(),
    { polling: 'raf', timeout: 20000 })).jsonValue();

  // Waiting at the title for a key: after the page's start has settled, nothing should run.
  const pid = chromium.browser.process().pid;
  await new Promise(r => setTimeout(r, idleSettleMs));
  const idleBefore = treeCpuSeconds(pid), idleStart = Date.now();
  await new Promise(r => setTimeout(r, idleMs));
  const idlePercent = 100 * (treeCpuSeconds(pid) - idleBefore) / ((Date.now() - idleStart) / 1000);

  // Easy, and then steps left and right around the start, off chaser 3's row.
  await page.keyboard.press('1');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.tolvane.screenText().includes('\u263C'), { timeout: 10000 });
  await page.evaluate(() => {
    window.pictureTimes = [];
    window.tolvane.onPicture = () => window.pictureTimes.push(performance.now());
  });
  let step = 0;
  // Steps until `ms` have passed or the player is caught; false when caught.
  const play = async (ms, on = page) => {
    for (const start = Date.now(); Date.now() - start < ms;) {
      await on.keyboard.press(step++ % 2 ? 'ArrowRight' : 'ArrowLeft');
      if ((await on.evaluate(() => window.tolvane.screenText())).includes('CRASH!')) return false;
      await new Promise(r => setTimeout(r, keyEveryMs));
    }
    return true;
  };
  // The first moments compile the game's code: measured is the play after them.
  await play(warmUpMs);
  const cpuBefore = treeCpuSeconds(pid);
  const start = Date.now();
  await page.evaluate(() => { window.pictureTimes = []; });
  await play(playMs);
  const seconds = (Date.now() - start) / 1000;
  const cpuPercent = 100 * (treeCpuSeconds(pid) - cpuBefore) / seconds;
  const times = await page.evaluate(() => window.pictureTimes);
  const periods = times.slice(1).map((t, i) => t - times[i]);
  const wasmKiB = fs.statSync(path.join(buildDir, 'tolvane.wasm')).size / 1024;
  await page.close();

  const floor = await chromium.browser.newPage();
  await floor.setViewport({ width: 1440, height: 900 });
  await floor.setContent(fs.readFileSync(path.join(here, 'web_floor.html'), 'utf8'));
  await new Promise(r => setTimeout(r, floorSettleMs));
  const floorBefore = treeCpuSeconds(pid), floorStart = Date.now();
  await play(playMs, floor);  // the same keys and reads as the game had
  const floorPercent = 100 * (treeCpuSeconds(pid) - floorBefore) / ((Date.now() - floorStart) / 1000);

  results.push(['web.first_screen', firstScreenMs, 'ms', `<${firstScreenGoalMs}`, 'Browser: page load to the first screen']);
  results.push(['web.idle_cpu', idlePercent, '%', '', 'Browser: CPU of all its processes at the title, waiting']);
  results.push(['web.cpu', cpuPercent, '%', '', 'Browser: CPU of all its processes per second of play']);
  results.push(['web.cpu_floor', floorPercent, '%', '', 'Browser: the same for a page that only moves one cell']);
  results.push(['web.cpu_over_floor', cpuPercent / floorPercent, 'x', '', 'Browser: CPU of play / of the one-cell page']);
  results.push(['web.period_p50', percentile(periods, 0.5), 'ms', '', 'Browser: frame period p50']);
  results.push(['web.period_p99', percentile(periods, 0.99), 'ms', '', 'Browser: frame period p99']);
  results.push(['web.wasm_kib', wasmKiB, 'KiB', '', 'Browser: size of tolvane.wasm']);
} finally {
  await chromium.close();
  await server.close();
}

for (const [key, value, unit, goal, label] of results) {
  if (rowsOnly) console.log(['ROW', key, Number(value.toPrecision(6)), unit, goal, label].join('\t'));
  else console.log(`${label.padEnd(56)} ${value.toFixed(2).padStart(10)} ${unit}`);
}
