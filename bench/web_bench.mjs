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
const { hideFor, launch, openPage, serve, waitForText } = await import(pathToFileURL(path.join(here, '../tests/web/harness.mjs')));

const args = process.argv.slice(2);
const rowsOnly = args.includes('--rows');
const buildDir = args.find(a => !a.startsWith('--')) || path.join(here, '../build-web');

const playMs = 3000;
const keyEveryMs = 100;
const floorSettleMs = 1000;
const warmUpMs = 1500;
const idleSettleMs = 2000;
const idleMs = 3000;
const endSettleMs = 1000;
const endMs = 10000;  // the end screen's CPU is a tenth of a percent: a long look
const firstScreenGoalMs = 1000;
const ticksPerSecond = 100;  // USER_HZ of /proc/<pid>/stat

// CPU seconds of a process and each of its descendants (every thread), from /proc.
function treeCpuByProcess(rootPid) {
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
  const seconds = new Map();
  for (const [pid] of parents) {
    if (!inTree(pid)) continue;
    let ns = 0;
    try {
      for (const task of fs.readdirSync(`/proc/${pid}/task`))
        ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      seconds.set(pid, ns / 1e9);
    } catch {
      seconds.set(pid, parents.get(pid).ticks / ticksPerSecond);
    }
  }
  return seconds;
}
const treeCpuSeconds = rootPid => [...treeCpuByProcess(rootPid).values()].reduce((a, b) => a + b, 0);

// The CPU of the browser's processes for `ms` from now, in % of a core: each process's
// own growth, so a process that ends meanwhile (a closed page's) takes nothing away.
async function cpuPercentFor(rootPid, ms) {
  const before = treeCpuByProcess(rootPid), start = Date.now();
  await new Promise(r => setTimeout(r, ms));
  const after = treeCpuByProcess(rootPid);
  let grown = 0;
  for (const [pid, seconds] of after) grown += seconds - (before.get(pid) ?? 0);
  return 100 * grown / ((Date.now() - start) / 1000);
}

const percentile = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};

const server = await serve(buildDir);
const chromium = await launch();
const results = [];
// A page of its own context at the start of easy play.
async function openGame() {
  const { page } = await openPage(chromium, server.url, { context: await chromium.browser.createBrowserContext() });
  await waitForText(page, 'Well I wonder');
  await page.keyboard.press('1');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.tolvane.screenText().includes('\u263C'), { timeout: 10000 });
  return page;
}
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
  await floor.close();

  // The page left during play: 3 s hidden at about 1.5 s of play. Pictures drawn while
  // away (a hidden page holds the game: none), and the run's verdict on return.
  const away = await openGame();
  await away.evaluate(() => {
    window.hiddenPictures = 0;
    window.tolvane.onPicture = () => { if (document.visibilityState === 'hidden') window.hiddenPictures++; };
  });
  await new Promise(r => setTimeout(r, 1500));
  await hideFor(away, 3000);
  await waitForText(away, 'cheating', 10000).catch(() => waitForText(away, 'CHEATER', 10000)).catch(() => {});
  const hiddenPictures = await away.evaluate(() => window.hiddenPictures);
  const crashedAway = (await away.evaluate(() => window.tolvane.screenText())).includes('CRASH!') ? 1 : 0;
  await away.close();

  // The waves after a 400 ms stall of the page's thread as they begin: the shortest of the
  // five as heard (the wave's 501.6 ms and the output filter's tail), and the CPU of all
  // the browser's processes at the end screen once the run is over.
  const ear = await openGame();
  await ear.evaluate(() => {
    Module._tolvane_audio_pull(0);  // emscripten's first call puts the export itself in place
    const pull = Module._tolvane_audio_pull;
    window.heard = [];
    Module._tolvane_audio_pull = frames => {
      const at = pull(frames);
      for (let i = 0; i < frames; i++) window.heard.push(at ? Module.HEAP16[(at >> 1) + 2 * i] : 0);
      return at;
    };
  });
  await waitForText(ear, 'Name: ? ', 30000);
  await ear.evaluate(() => { window.heard = []; });
  await ear.keyboard.type('Bench');
  await ear.keyboard.press('Enter');
  await ear.evaluate(() => new Promise(r => setTimeout(r, 150)).then(() => {
    const t = performance.now();
    while (performance.now() - t < 400);
  }));
  await ear.waitForFunction(() => !window.tolvane.running, { timeout: 30000 });
  const waves = await ear.evaluate(() => {
    const s = window.heard, runs = [];
    let start = -1, last = -1;
    for (let i = 0; i < s.length; i++) {
      if (Math.abs(s[i]) <= 32) continue;
      if (start < 0 || i - last > 240) {
        if (start >= 0) runs.push((last - start + 1) / 48);
        start = i;
      }
      last = i;
    }
    if (start >= 0) runs.push((last - start + 1) / 48);
    return runs.filter(ms => ms > 100);
  });
  await new Promise(r => setTimeout(r, endSettleMs));
  const endPercent = await cpuPercentFor(pid, endMs);
  await ear.close();
  // Beside it, what an empty page costs the browser over the same time.
  const blank = await chromium.browser.newPage();
  await blank.goto('about:blank');
  await new Promise(r => setTimeout(r, endSettleMs));
  const blankPercent = await cpuPercentFor(pid, endMs);
  await blank.close();

  results.push(['web.first_screen', firstScreenMs, 'ms', `<${firstScreenGoalMs}`, 'Browser: page load to the first screen']);
  results.push(['web.idle_cpu', idlePercent, '%', '', 'Browser: CPU of all its processes at the title, waiting']);
  results.push(['web.cpu', cpuPercent, '%', '', 'Browser: CPU of all its processes per second of play']);
  results.push(['web.cpu_floor', floorPercent, '%', '', 'Browser: the same for a page that only moves one cell']);
  results.push(['web.cpu_over_floor', cpuPercent / floorPercent, 'x', '', 'Browser: CPU of play / of the one-cell page']);
  results.push(['web.period_p50', percentile(periods, 0.5), 'ms', '', 'Browser: frame period p50']);
  results.push(['web.period_p99', percentile(periods, 0.99), 'ms', '', 'Browser: frame period p99']);
  results.push(['web.wasm_kib', wasmKiB, 'KiB', '', 'Browser: size of tolvane.wasm']);
  results.push(['web.hidden_pictures', hiddenPictures, '', '<=1', 'Browser: pictures drawn while the tab is hidden 3 s in play']);
  results.push(['web.hidden_crash', crashedAway, '', '<1', 'Browser: runs caught by a chaser while the tab was hidden']);
  results.push(['web.waves_heard', waves.length, '', '>=5', 'Browser: waves heard after a 400 ms stall of the page']);
  results.push(['web.wave_shortest', waves.length ? Math.min(...waves) : 0, 'ms', '>=499', 'Browser: the shortest of them as heard']);
  results.push(['web.end_cpu', endPercent, '%', '', 'Browser: CPU of all its processes at the end screen']);
  results.push(['web.end_cpu_blank', blankPercent, '%', '', 'Browser: the same with an empty page instead']);
  results.push(['web.end_cpu_over_blank', endPercent - blankPercent, '%', '<=0.2', 'Browser: the end screen over the empty page']);
} finally {
  await chromium.close();
  await server.close();
}

for (const [key, value, unit, goal, label] of results) {
  if (rowsOnly) console.log(['ROW', key, Number(value.toPrecision(6)), unit, goal, label].join('\t'));
  else console.log(`${label.padEnd(56)} ${value.toFixed(2).padStart(10)} ${unit}`);
}
