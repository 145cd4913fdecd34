// SPDX-License-Identifier: GPL-2.0-or-later
// The browser build end to end, in the system's headless Chromium: a whole game from the
// title to the rewritten score file in the page's storage, and Ctrl+C with its key wait.
// Usage: node e2e_test.mjs BUILD_WEB_DIR
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { rows, servedBuild, waitForText, waitIn } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.argv[2] || path.join(here, '../../build-web');
const starterScore = fs.readFileSync(path.join(here, '../../data/tolvscor.dat'));
const sun = '\u263C';

const build = servedBuild(buildDir);

const screenRows = page => page.evaluate(() => window.tolvane.screenText()).then(rows);
const readFile = (page, name) => page.evaluate(n => Array.from(window.tolvane.readFile(n)), name).then(Buffer.from);
// A file as the browser's storage (IndexedDB, as emscripten's IDBFS lays it out) holds it.
const storedFile = (page, name) => page.evaluate(name => new Promise((resolve, reject) => {
  const open = indexedDB.open('/tolvane');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const db = open.result;
    const get = db.transaction('FILE_DATA').objectStore('FILE_DATA').get('/tolvane/' + name);
    get.onerror = () => reject(get.error);
    get.onsuccess = () => {
      db.close();
      resolve(get.result ? Array.from(get.result.contents) : []);
    };
  };
}), name).then(Buffer.from);
const cellAt = (screen, row, col) => [...screen[row - 1]][col - 1];
const textFrom = (screen, row, col) => [...screen[row - 1]].slice(col - 1).join('').trimEnd();

// Where the screen text has the player's glyph in the field.
function playerCell(screen) {
  for (let r = 1; r <= 20; r++) {
    const c = [...screen[r - 1]].indexOf(sun);
    if (c >= 0) return [r, c + 1];
  }
  return null;
}

// Lit pixels (brighter than the black background) in each asked cell of a real screenshot
// of the page, the canvas scaled to the window as the player sees it. The shot is taken
// after two more animation frames, so it shows the canvas as it stands.
async function litPixels(page, cells) {
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  const shot = await page.screenshot({ encoding: 'base64' });
  return page.evaluate(async (png, cells) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + png;
    await image.decode();
    const canvas = document.getElementById('screen');
    const box = canvas.getBoundingClientRect();
    const scale = Math.min(box.width / canvas.width, box.height / canvas.height) * devicePixelRatio;
    const left = box.left * devicePixelRatio + (box.width * devicePixelRatio - canvas.width * scale) / 2;
    const top = box.top * devicePixelRatio + (box.height * devicePixelRatio - canvas.height * scale) / 2;
    const shotCanvas = new OffscreenCanvas(image.width, image.height);
    const ctx = shotCanvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    return cells.map(([row, col]) => {
      // The cell's pixels, a pixel in from each edge so a scaled neighbour cannot bleed in.
      const x = Math.ceil(left + (col - 1) * 9 * scale) + 1, y = Math.ceil(top + (row - 1) * 16 * scale) + 1;
      const w = Math.floor(9 * scale) - 2, h = Math.floor(16 * scale) - 2;
      const px = ctx.getImageData(x, y, w, h).data;
      let lit = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 96) lit++;
      return lit;
    });
  }, shot, cells);
}

test('a whole game: title, difficulty, arrows, caught, name, score file kept in storage', async () => {
  const { page, errors, close } = await build.open();
  try {
    // The first visit seeds the starter files.
    await waitForText(page, 'High score is held by Nobody with a score of  5');
    assert.deepEqual(await readFile(page, 'tolvscor.dat'), starterScore);
    assert.ok((await readFile(page, 'doe.wav')).length > 44);

    // A replaced score file is what the next visit reads.
    await page.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Old"\r\n0\r\n'));
    await page.reload();
    await page.evaluate(() => window.tolvane.ready);
    await waitForText(page, 'High score is held by Old with a score of  0');
    await waitForText(page, 'Well I wonder what you have to do in this game');

    // The key that ends the title wait stays typed as the answer.
    await page.keyboard.press('2');
    await waitForText(page, '1)easy, 2)normal?? 2');
    await page.keyboard.press('Enter');
    await waitIn(page, () => window.tolvane.screenText().split('\n')[9][39] === '\u263C', 'the player at row 10, column 40');
    let screen = await screenRows(page);
    assert.equal(cellAt(screen, 15, 40), '3');

    await page.keyboard.press('ArrowLeft');
    await waitIn(page, () => window.tolvane.screenText().split('\n')[9][38] === '\u263C', 'the player at column 39');

    // The screenshot has the sun's cell drawn where the text says, and blank cells dark.
    // (A loaded machine may composite a frame late: a stale shot is taken again.)
    const blanks = [[10, 40], [10, 36], [5, 39]];
    let lit = [];
    for (let shot = 0; shot < 5 && !(lit[0] > 10); shot++) {
      const before = await screenRows(page);
      lit = await litPixels(page, [[10, 39], ...blanks]);
      const afterShot = await screenRows(page);
      assert.deepEqual(playerCell(before), [10, 39]);
      assert.deepEqual(playerCell(afterShot), [10, 39]);
      for (const [r, c] of blanks) assert.equal(cellAt(before, r, c), ' ', `cell ${r},${c} is blank`);
    }
    assert.ok(lit[0] > 10, `the sun's cell is drawn: ${lit[0]} lit pixels`);
    assert.deepEqual(lit.slice(1), [0, 0, 0], 'blank cells stay dark');

    await page.keyboard.press('ArrowRight');
    await waitIn(page, () => window.tolvane.screenText().split('\n')[9][39] === '\u263C', 'the player back at column 40');
    // Five steps down walk into chaser 3 on row 15.
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
    await waitForText(page, 'You have the new high score? Name: ? ');
    screen = await screenRows(page);
    assert.equal(textFrom(screen, 10, 40), 'CRASH! You get decked!');
    assert.equal(textFrom(screen, 11, 1), 'You stayed alive for');
    assert.match(screen[11], /^ +\d+\.\d seconds *$/);
    const survived = Number(screen[11].match(/([\d.]+) seconds/)[1]);
    assert.ok(survived > 0 && survived < 10, `survived ${survived} s`);

    await page.keyboard.type('Web Tester');
    await page.keyboard.press('Enter');
    // The rewritten file is in the browser's storage at once, while the wave still plays.
    await waitIn(page, () => String.fromCharCode(...window.tolvane.readFile('tolvscor.dat')).startsWith('"Web'),
      'the rewritten file');
    await page.evaluate(() => window.tolvane.flush());
    assert.ok(await page.evaluate(() => window.tolvane.running), 'the wave still plays');
    assert.match((await storedFile(page, 'tolvscor.dat')).toString('latin1'), /^"Web Tester"\r\n/);

    // The tab in the background for a moment: its sound goes on being pulled without a gap
    // that would make the time line skip (nothing lost, nothing played twice).
    await page.evaluate(() => {
      window.pulls = [];
      const pull = Module._tolvane_audio_pull;
      Module._tolvane_audio_pull = frames => (window.pulls.push(performance.now()), pull(frames));
    });
    const other = await page.browserContext().newPage();
    await other.bringToFront();
    assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
    await new Promise(r => setTimeout(r, 600));
    await page.bringToFront();
    await other.close();
    const pulls = await page.evaluate(() => window.pulls);
    const longestGap = Math.max(...pulls.slice(1).map((t, i) => t - pulls[i]));
    assert.ok(pulls.length > 20 && longestGap < 150, `${pulls.length} pulls, longest gap ${longestGap} ms`);
    // The wave plays five times through the simulated card, then the program ends.
    await waitIn(page, () => !window.tolvane.running, 'the end of the program', 30000);
    assert.equal(await page.evaluate(() => window.tolvane.exitStatus), 0);
    screen = await screenRows(page);
    assert.equal(textFrom(screen, 10, 40), 'CRASH! You get decked!', 'the last screen stays');
    assert.equal(textFrom(screen, 13, 1), 'You have the new high score? Name: ? Web Tester');
    assert.ok(!screen.join('\n').includes('BLASTER') && !screen.join('\n').includes('SoundBlaster'),
      'no wave-player message:\n' + screen.join('\n'));
    assert.ok(await page.evaluate(() => window.tolvane.audioPeak()) > 1000, 'the sound reached Web Audio');

    const written = (await readFile(page, 'tolvscor.dat')).toString('latin1');
    assert.match(written, /^"Web Tester"\r\n\d*\.?\d+\r\n$/);
    // The file keeps the last frame's time, the screen the time at the crash (in ticks).
    assert.ok(Math.abs(Number(written.split('\r\n')[1]) - survived) < 0.25, `${written} for ${survived} s`);

    // Enter offers a new game; the file came back from the browser's storage.
    await page.keyboard.press('Enter');
    await waitForText(page, 'High score is held by Web Tester with a score of ');
    await page.evaluate(() => window.tolvane.flush());
    await page.reload();
    await page.evaluate(() => window.tolvane.ready);
    await waitForText(page, 'High score is held by Web Tester with a score of ');
    assert.equal((await readFile(page, 'tolvscor.dat')).toString('latin1'), written);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// Every press counts while the chasers sing (their tunes hold frames): 5 Ups then 8 Lefts
// tapped 60 ms apart from the start of play take the player from (10, 40) to (5, 32), and
// no further. A chaser may catch the player first; easy gives it the least chance, and a
// caught game is played again.
test('taps 60 ms apart while the chasers sing all count', async t => {
  const caught = [];
  for (let attempt = 0; attempt < 3; attempt++) {
    const { page, errors, close } = await build.open();
    try {
      await waitForText(page, 'Well I wonder');
      await page.keyboard.press('1');
      await page.keyboard.press('Enter');
      await waitIn(page, () => window.tolvane.screenText().split('\n')[9][39] === '\u263C', 'play under way');
      const start = performance.now();
      for (let i = 0; i < 13; i++) {
        await new Promise(r => setTimeout(r, Math.max(0, start + i * 60 - performance.now())));
        await page.keyboard.press(i < 5 ? 'ArrowUp' : 'ArrowLeft');
      }
      const crash = 'CRASH! You get decked!';
      await waitIn(page, crash => {
        const screen = window.tolvane.screenText();
        if (screen.includes(crash)) return true;
        // Where the player was last seen, for a game a chaser ends.
        const row = screen.split('\n').findIndex(line => line.includes('\u263C'));
        if (row >= 0) window.lastSeen = `(${row + 1}, ${[...screen.split('\n')[row]].indexOf('\u263C') + 1})`;
        return window.lastSeen === '(5, 32)';
      }, 'the player at (5, 32)', 20000, crash);
      // Past the last key's frame, whatever the tunes held: the player stays put.
      await new Promise(r => setTimeout(r, 500));
      const screen = await screenRows(page);
      if (screen.join('\n').includes(crash)) {
        caught.push(await page.evaluate(() => window.lastSeen));
        continue;
      }
      assert.deepEqual(playerCell(screen), [5, 32]);
      assert.deepEqual(errors, []);
      t.diagnostic(`games a chaser ended first: ${caught.length}`);
      return;
    } finally {
      await close();
    }
  }
  assert.fail(`a chaser ended 3 games of 3 before the player stood at (5, 32); last seen at ${caught.join(' ')}`);
});

test('Ctrl+C stops with *Break*, waits for a key, and leaves the screen for a new game', async () => {
  const { page, errors, close } = await build.open();
  try {
    await waitForText(page, 'Well I wonder');
    await page.keyboard.press(' ');
    await waitForText(page, '1)easy, 2)normal?? ');
    // The line editor's cursor blinks on the canvas while it waits: the bottom scan line of
    // the cell after the typed blank (row 1, column 21) is seen both lit and dark.
    const seen = await page.evaluate(async () => {
      const ctx = document.getElementById('screen').getContext('2d');
      const states = new Set();
      for (let i = 0; i < 40; i++) {
        const line = ctx.getImageData(20 * 9, 15, 9, 1).data;
        states.add(line.some((v, k) => k % 4 !== 3 && v > 32) ? 'lit' : 'dark');
        await new Promise(r => setTimeout(r, 20));
      }
      return [...states].sort();
    });
    assert.deepEqual(seen, ['dark', 'lit'], 'the cursor blinks');
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await waitForText(page, 'Hit any key to return to system');
    assert.ok(await page.evaluate(() => window.tolvane.running), 'waits for a key');
    // The error wait empties the keyboard after a short pause: press until the end.
    await waitIn(page, () => {
      if (!window.tolvane.running) return true;
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' }));
      return false;
    }, 'the end after a key');
    assert.equal(await page.evaluate(() => window.tolvane.exitStatus), 0);
    assert.ok((await screenRows(page)).join('\n').includes('*Break*'));
    await page.click('#again');
    await waitForText(page, 'Well I wonder');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
