// SPDX-License-Identifier: GPL-2.0-or-later
// The page around the program in headless Chromium, as players use it: leaving the tab,
// storage that fails, two tabs sharing the score file.
// Usage: node page_test.mjs BUILD_WEB_DIR
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { hideFor, serve, servedBuild, waitForText, waitIn } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.argv[2] || path.join(here, '../../build-web');
const cheating = /Ahhh! I caught you cheating!|Cheating are we\?|CHEATER ALLERT!|CHEATER!/;

const build = servedBuild(buildDir);

const screen = page => page.evaluate(() => window.tolvane.screenText());
const playTime = async page => Number((await screen(page)).split('\n')[21].match(/[\d.]+/)?.[0]);

async function startPlay(page) {
  await waitForText(page, 'Well I wonder');
  await page.keyboard.press('1');
  await page.keyboard.press('Enter');
  await waitIn(page, () => window.tolvane.screenText().split('\n')[9][39] === '\u263C', 'play under way');
}

// Play from the title until caught (the chasers reach a player who stays put in about 6 s).
async function playUntilCaught(page) {
  await startPlay(page);
  await waitForText(page, 'You stayed alive for');
}

const endOfRun = page => waitIn(page, () => !window.tolvane.running, 'the end of the run', 30000)
  .then(() => page.evaluate(() => window.tolvane.exitStatus));
const latin1 = bytes => Buffer.from(bytes).toString('latin1');
const scoreFile = page => page.evaluate(() => Array.from(window.tolvane.readFile('tolvscor.dat'))).then(latin1);
// The records of the browser's storage, path -> contents as text.
const storedFiles = page => page.evaluate(() => new Promise((resolve, reject) => {
  const open = indexedDB.open('/tolvane');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const store = open.result.transaction('FILE_DATA').objectStore('FILE_DATA');
    const keys = store.getAllKeys(), values = store.getAll();
    values.onsuccess = () => {
      open.result.close();
      resolve(Object.fromEntries(keys.result.map((k, i) =>
        [k, values.result[i].contents ? String.fromCharCode(...values.result[i].contents) : null])));
    };
  };
}));
const storedScore = async page => (await storedFiles(page))['/tolvane/tolvscor.dat'];

test('a hidden page holds the game as the pause key does: a short hold plays on, a long one is cheating', async () => {
  const { page, errors, close } = await build.open();
  try {
    await startPlay(page);
    await page.evaluate(() => {
      window.pictures = 0;
      window.tolvane.onPicture = () => { if (document.visibilityState === 'hidden') window.pictures++; };
    });
    assert.equal(await hideFor(page, 500), 'hidden');
    assert.match(await page.$eval('#status', e => e.textContent), /held while the page was hidden/);
    const back = await playTime(page);
    await waitIn(page, t => Number(window.tolvane.screenText().split('\n')[21].match(/[\d.]+/)?.[0]) > t + 0.3,
      'play going on after a short hold', 20000, back);
    assert.doesNotMatch(await screen(page), cheating);

    assert.equal(await hideFor(page, 3000), 'hidden');
    await waitIn(page, re => new RegExp(re).test(window.tolvane.screenText()), 'the verdict for a long pause', 20000,
      cheating.source);
    assert.doesNotMatch(await screen(page), /CRASH!/);
    // At most the held picture shown again: nothing moved while away.
    assert.ok(await page.evaluate(() => window.pictures) <= 2, 'no play while hidden');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// The browser's storage taken away or failing before the page loads.
const storageFaults = {
  'no IndexedDB': () => Object.defineProperty(window, 'indexedDB', { get: () => undefined }),
  'a failing open': () => {
    IDBFactory.prototype.open = function () {
      const req = {};
      setTimeout(() => {
        req.error = new DOMException('refused for the test', 'UnknownError');
        req.onerror?.({ preventDefault() {} });
      }, 0);
      return req;
    };
  },
};

for (const [fault, inject] of Object.entries(storageFaults)) {
  test(`${fault}: the game plays to its end with the files in memory and a lasting notice`, async () => {
    const { page, errors, close } = await build.open({ setup: p => p.evaluateOnNewDocument(inject) });
    try {
      await waitForText(page, 'High score is held by Nobody with a score of  5');
      assert.ok(await page.evaluate(() => window.tolvane.storageFailure));
      assert.match(await page.$eval('#notice', e => (e.hidden ? '' : e.textContent)), /scores last only until the page is closed/);
      await page.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Old"\r\n0\r\n'));
      await page.reload();
      await waitForText(page, 'High score is held by Nobody');  // memory only: gone with the page
      await page.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Old"\r\n0\r\n'));
      // The title had read the old file; the end of the game reads it again.
      await playUntilCaught(page);
      await waitForText(page, 'Name: ? ');
      await page.keyboard.type('Mem');
      await page.keyboard.press('Enter');
      assert.equal(await endOfRun(page), 0);
      assert.match(await scoreFile(page), /^"Mem"\r\n/);
      assert.match(await page.$eval('#notice', e => (e.hidden ? '' : e.textContent)), /scores last only/, 'the notice stays');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
}

test('a save that aborts is the failed write\'s run-time error, and the stored file stays whole', async () => {
  const { page, errors, close } = await build.open({
    setup: p => p.evaluateOnNewDocument(() => {
      const transaction = IDBDatabase.prototype.transaction;
      IDBDatabase.prototype.transaction = function (names, mode) {
        const tx = transaction.call(this, names, mode);
        if (window.abortSaves && mode === 'readwrite') Promise.resolve().then(() => tx.abort());
        return tx;
      };
    }),
  });
  try {
    await page.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Old"\r\n0\r\n'));
    await page.evaluate(() => { window.abortSaves = true; });
    await playUntilCaught(page);
    await waitForText(page, 'Name: ? ');
    await page.keyboard.type('Lost');
    await page.keyboard.press('Enter');
    await waitForText(page, 'Hit any key to return to system');
    assert.match(await screen(page), /Device I\/O error/);
    await waitIn(page, () => {
      if (!window.tolvane.running) return true;
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' }));
      return false;
    }, 'the end after a key');
    assert.equal(await page.evaluate(() => window.tolvane.exitStatus), 1);
    const stored = await storedFiles(page);
    assert.equal(stored['/tolvane/tolvscor.dat'], '"Old"\r\n0\r\n');
    assert.deepEqual(Object.keys(stored).filter(k => k.endsWith('.tmp')), [], 'no temporary file stored');
    // A save the page makes fails in words and does not hang either.
    await assert.rejects(page.evaluate(() => window.tolvane.writeFile('tolvscor.dat', 'x')));
    assert.match(await page.$eval('#status', e => e.textContent), /could not be saved/);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a score file the game cannot read: the error, and "Reset score file" puts the starter back', async () => {
  const { page, errors, close } = await build.open();
  try {
    await page.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Name only"\r\n'));
    await page.reload();
    await page.evaluate(() => window.tolvane.ready);
    await waitForText(page, 'Input past end of file');
    await page.click('#reset');
    await waitIn(page, () => /starter file again/.test(document.getElementById('status').textContent), 'the reset');
    assert.equal(await storedScore(page), '"Nobody"\r\n5\r\n');
    await page.reload();
    await waitForText(page, 'High score is held by Nobody with a score of  5');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('two tabs: the end of a game reads the file afresh, so a lower score never replaces a higher one', async () => {
  const { page: a, context, errors, close } = await build.open();
  try {
    await a.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Old"\r\n0\r\n'));
    await a.reload();
    await a.evaluate(() => window.tolvane.ready);
    // Tab B opens first and reads the stale score at its title.
    const { page: b, errors: bErrors } = await build.open({ context });
    await waitForText(b, 'High score is held by Old with a score of  0');
    // Meanwhile tab A stores a higher score.
    await a.bringToFront();
    await a.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"AAA"\r\n99\r\n'));
    const saved = await storedScore(a);
    assert.equal(saved, '"AAA"\r\n99\r\n');

    await b.bringToFront();
    await playUntilCaught(b);
    assert.equal(await endOfRun(b), 0);
    assert.doesNotMatch(await screen(b), /Name:/, 'B is not asked for a name');
    assert.equal(await storedScore(a), saved);
    assert.equal(await scoreFile(b), saved);
    // A change made by another tab shows at the next start.
    await a.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Newer"\r\n9\r\n'));
    await b.keyboard.press('Enter');
    await waitForText(b, 'High score is held by Newer with a score of  9');

    // Two saves at the same moment: both finish, and the later stands whole.
    const [ta, tb] = await Promise.all([a, b].map((p, i) => p.evaluate(async n => {
      await window.tolvane.writeFile('tolvscor.dat', `"Tab ${n}"\r\n${n}\r\n`);
      return performance.timeOrigin + performance.now();
    }, i + 1)));
    assert.equal(await storedScore(a), ta > tb ? '"Tab 1"\r\n1\r\n' : '"Tab 2"\r\n2\r\n');
    assert.deepEqual([...errors, ...bErrors], []);
  } finally {
    await close();
  }
});

const phone = { width: 390, height: 844, isMobile: true, hasTouch: true };
const centerOf = (page, selector) => page.$eval(selector, e => {
  const r = e.getBoundingClientRect();
  return [r.x + r.width / 2, r.y + r.height / 2];
});
const tap = async (page, selector) => page.touchscreen.tap(...await centerOf(page, selector));
const playerAt = page => page.evaluate(() => {
  const rows = window.tolvane.screenText().split('\n');
  for (let r = 0; r < 20; r++) {
    const c = [...rows[r]].indexOf('\u263C');
    if (c >= 0) return [r + 1, c + 1];
  }
  return null;
});

// In the page, at every picture: steer with the pad's buttons (pressed as a finger would)
// away from the chasers until the time passes `until`, then into them until caught. Gives
// the chasers' places seen in the rest window, keyed by the time shown.
const dodgeThenGetCaught = (page, until) => page.evaluate(until => new Promise(resolve => {
  const steps = { up: [-1, 0], down: [1, 0], left: [0, -1], right: [0, 1] };
  const rest = {};
  const push = id => {
    const button = document.getElementById(id), o = { pointerType: 'touch', pointerId: 7, bubbles: true };
    button.dispatchEvent(new PointerEvent('pointerdown', o));
    button.dispatchEvent(new PointerEvent('pointerup', o));
  };
  window.tolvane.onPicture = () => {
    const rows = window.tolvane.screenText().split('\n');
    if (rows.join('').includes('You stayed alive')) {
      window.tolvane.onPicture = null;
      resolve(rest);
      return;
    }
    let me = null;
    const chasers = [];
    for (let r = 0; r < 20; r++) [...rows[r]].forEach((c, i) => {
      if (c === '\u263C') me = [r, i];
      if ('1234'.includes(c)) chasers.push([r, i, c]);
    });
    const time = Number(rows[21].match(/[\d.]+/)?.[0]);
    if (!me) return;
    if (time > 10.2 && time < 14.8) rest[time] = chasers.filter(([, , k]) => k !== '3').map(x => x.join(':')).join(' ');
    const away = time < until;
    const danger = ([r, c]) => {
      if (r < 0 || r > 19 || c < 0 || c > 79) return 1e9;
      let d = 0;
      for (const [cr, cc, k] of chasers) {
        if (k === '3') {
          if (cr === r && away) d += 5;
          continue;
        }
        const near = Math.hypot(cr - r, cc - c) + 0.5;
        d += (away ? (k === '4' ? 30 : 3) : -1) / (near * near);
      }
      const edge = Math.min(r + 1, 20 - r, (c + 1) / 2, (80 - c) / 2);
      return d + (away ? 0.3 / (edge * edge) : 0);
    };
    let best = null, least = danger(me) - 0.0005;
    for (const [id, [dr, dc]] of Object.entries(steps)) {
      const d = danger([me[0] + dr, me[1] + dc]);
      if (d < least) [best, least] = [id, d];
    }
    if (best) push(best);
  };
}), until);

test('a whole game on a phone: a tap, the 1 button, the pad held and tapped, the rest, a name typed in the field', async () => {
  const { page, errors, close } = await build.open({ viewport: phone });
  try {
    assert.ok(await page.evaluate(() => document.body.classList.contains('touch')), 'the touch controls show');
    await waitForText(page, 'Well I wonder');
    await tap(page, '#screen');
    await waitForText(page, '1)easy, 2)normal?? ');
    await tap(page, '#answer1');
    await waitIn(page, () => window.tolvane.screenText().split('\n')[9][39] === '\u263C', 'play under way');
    // Held, the left arrow repeats as a key does; let go, the player stops.
    await page.touchscreen.touchStart(...await centerOf(page, '#left'));
    await new Promise(r => setTimeout(r, 800));
    await page.touchscreen.touchEnd();
    await page.evaluate(() => new Promise(r => setTimeout(r, 100)));
    const [row, col] = await playerAt(page);
    assert.equal(row, 10);
    assert.ok(col <= 36, `a held arrow moved the player on: column ${col}`);
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => setTimeout(r, 300))));
    assert.equal((await playerAt(page))[1], col, 'the player stopped at the release');

    const rest = await dodgeThenGetCaught(page, 15.5);
    const places = new Set(Object.values(rest));
    assert.ok(Object.keys(rest).length > 20, 'play went through the rest window');
    assert.equal(places.size, 1, `the chasers rest between 10 and 15 s: ${[...places].join(' / ')}`);
    const survived = Number((await screen(page)).split('\n')[11].match(/[\d.]+/)[0]);
    assert.ok(survived > 15, `survived ${survived} s`);

    await waitForText(page, 'Name: ? ');
    await tap(page, '#typing');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'typing');
    await page.keyboard.type('Thumbz');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('s');
    await page.keyboard.press('Enter');
    assert.equal(await endOfRun(page), 0);
    assert.match(await scoreFile(page), /^"Thumbs"\r\n/);
    await page.reload();
    await page.evaluate(() => window.tolvane.ready);
    await waitForText(page, 'High score is held by Thumbs');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a gamepad drives the same controls: A for any key, X for 1, the d-pad held, Back for Break', async () => {
  const { page, errors, close } = await build.open({
    setup: p => p.evaluateOnNewDocument(() => {
      window.testPad = { connected: true, buttons: Array.from({ length: 17 }, () => ({ pressed: false })), axes: [0, 0] };
      navigator.getGamepads = () => [window.testPad];
    }),
  });
  const button = (index, pressed) => page.evaluate((i, p) => {
    window.testPad.buttons[i].pressed = p;
    window.dispatchEvent(new Event('gamepadconnected'));
  }, index, pressed);
  const click = async index => {
    await button(index, true);
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    await button(index, false);
  };
  try {
    await waitForText(page, 'Well I wonder');
    await click(0);
    await waitForText(page, '1)easy, 2)normal?? ');
    await click(2);
    await waitIn(page, () => window.tolvane.screenText().split('\n')[9][39] === '\u263C', 'play under way');
    await button(14, true);
    await waitIn(page, () => window.tolvane.screenText().split('\n')[9].indexOf('\u263C') <= 35, 'the held d-pad moving the player');
    await button(14, false);
    await page.evaluate(() => new Promise(r => setTimeout(r, 100)));
    const [, col] = await playerAt(page);
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => setTimeout(r, 300))));
    assert.equal((await playerAt(page))[1], col, 'the player stopped at the release');
    await click(8);
    await waitForText(page, '*Break*');
    // The pad that played starts the next run from the end screen: A ends the error's wait
    // (pressed until the end, as the wait first empties the keyboard), B is Enter.
    await waitIn(page, () => {
      if (!window.tolvane.running) return true;
      window.testPad.buttons[0].pressed = !window.testPad.buttons[0].pressed;
      return false;
    }, 'the end after A');
    await button(0, false);
    await click(1);
    await waitIn(page, () => window.tolvane.running, 'a new run started by B');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('keyboard only: Tab reaches every control, the browser keeps its keys, focus shows', async () => {
  const { page, errors, close } = await build.open();
  try {
    await waitForText(page, 'Well I wonder');
    const reached = new Set();
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => document.activeElement.id));
    }
    for (const id of ['screen', 'download', 'replace-button', 'reset']) assert.ok(reached.has(id), `Tab reaches #${id}: ${[...reached]}`);
    await page.focus('#screen');
    await page.keyboard.press('Tab');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.ok(await page.evaluate(() => document.activeElement.matches('#screen:focus-visible')));
    assert.equal(await page.$eval('#screen', e => getComputedStyle(e).outlineColor), 'rgb(255, 221, 68)', 'the focus is drawn');

    // Zoom, reload, find, history and the focus keys go to the browser, not to the title's wait.
    const browserKeys = [{ key: '=', ctrlKey: true }, { key: '-', ctrlKey: true }, { key: '0', ctrlKey: true },
      { key: 'r', ctrlKey: true }, { key: 'f', ctrlKey: true }, { key: 'l', ctrlKey: true }, { key: 'F5' },
      { key: 'ArrowLeft', altKey: true }, { key: 'Tab' }, { key: 'Tab', shiftKey: true }];
    const taken = await page.evaluate(keys => keys.map(k => {
      const e = new KeyboardEvent('keydown', { ...k, bubbles: true, cancelable: true });
      document.getElementById('screen').dispatchEvent(e);
      return e.defaultPrevented;
    }), browserKeys);
    assert.deepEqual(taken, browserKeys.map(() => false));
    await page.evaluate(() => new Promise(r => setTimeout(r, 200)));
    assert.match(await screen(page), /Well I wonder/, 'the title still waits');
    assert.doesNotMatch(await screen(page), /normal\?\?/);

    // Enter on a focused button is the button's.
    await page.focus('#reset');
    await page.keyboard.press('Enter');
    await waitIn(page, () => /starter file again/.test(document.getElementById('status').textContent), 'the reset by keyboard');
    assert.doesNotMatch(await screen(page), /normal\?\?/);
    // Whether the program reads keys at this moment, and whether each key given was taken.
    const takenNow = keys => page.evaluate(list => [window.tolvane.takingKeys(), ...list.map(key => {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      document.getElementById('screen').dispatchEvent(e);
      return e.defaultPrevented;
    })], keys);
    // Back on the screen, a key of the game is the game's, and zoom still the browser's in play.
    await page.focus('#screen');
    await page.keyboard.press('1');
    await page.keyboard.press('Enter');
    await waitIn(page, () => window.tolvane.screenText().split('\n')[9][39] === '\u263C', 'play under way');
    assert.equal(await page.evaluate(() => {
      const e = new KeyboardEvent('keydown', { key: '=', ctrlKey: true, bubbles: true, cancelable: true });
      document.getElementById('screen').dispatchEvent(e);
      return e.defaultPrevented;
    }), false);
    // The game's keys are taken only while the program reads keys: in play and at the name
    // prompt, but not while the waves play after it, when a key keeps its meaning in the page.
    assert.deepEqual(await takenNow(['x']), [1, true], 'play reads a key every frame');
    // Also while a chaser's tune holds a frame, a wait no key can end.
    const outsideReads = await page.evaluate(async () => {
      let outside = 0;
      for (const end = performance.now() + 2000; performance.now() < end;) {
        if (!window.tolvane.takingKeys()) outside++;
        await new Promise(r => setTimeout(r, 2));
      }
      return outside;
    });
    assert.equal(outsideReads, 0, 'moments of play that took no keys');
    await waitForText(page, 'Name: ? ');
    assert.deepEqual(await takenNow(['ArrowDown', 'K']), [1, true, true]);
    await page.keyboard.type('b');
    await page.keyboard.press('Enter');
    await waitIn(page, () => window.tolvane.running && !window.tolvane.takingKeys(), 'the waves, no wait for keys');
    assert.deepEqual(await takenNow([' ', 'ArrowDown', 'End', 'x']), [0, false, false, false, false]);
    assert.equal(await endOfRun(page), 0);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a screen reader hears the changed rows, at most once a second', async () => {
  const { page, errors, close } = await build.open();
  try {
    await waitIn(page, () => document.getElementById('rows').textContent.includes('Well I wonder'), 'the title told');
    assert.equal(await page.$eval('#rows', e => e.getAttribute('aria-live')), 'polite');
    await page.keyboard.press('2');
    await waitIn(page, () => document.getElementById('rows').textContent.includes('1)easy, 2)normal?? 2'), 'the question told');
    assert.doesNotMatch(await page.$eval('#rows', e => e.textContent), /Well I wonder/, 'only the changed rows');
    await page.keyboard.press('Enter');
    const tellings = await page.evaluate(() => new Promise(resolve => {
      let n = 0;
      const seen = new MutationObserver(() => n++);
      seen.observe(document.getElementById('rows'), { childList: true, characterData: true, subtree: true });
      setTimeout(() => resolve(n), 3000);
    }));
    assert.ok(tellings >= 2 && tellings <= 4, `${tellings} tellings in 3 s of play`);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the screen: whole multiples of its pixels where they fit, smooth below 1:1', async () => {
  const { page, errors, close } = await build.open();
  try {
    const sizes = [[1440, 900, 1440, 800, false], [1000, 700, 720, 400, false], [390, 844, 390, 400 * 390 / 720, true]];
    for (const [w, h, cw, ch, smooth] of sizes) {
      await page.setViewport({ width: w, height: h });
      const got = await waitIn(page, (cw, smooth) => {
        const c = document.getElementById('screen'), r = c.getBoundingClientRect();
        return Math.abs(r.width - cw) < 0.5 && c.classList.contains('smooth') === smooth && [r.width, r.height];
      }, `the screen at ${w}x${h}`, 5000, cw, smooth);
      assert.ok(Math.abs(got[1] - ch) < 0.5, `${got} at ${w}x${h}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the page installs and plays offline, and says why where it cannot run', async () => {
  const { page, errors, close } = await build.open();
  try {
    const head = await page.evaluate(async () => ({
      manifest: await (await fetch(document.querySelector('link[rel=manifest]').href)).json(),
      icon: (await fetch(document.querySelector('link[rel=icon]').href)).headers.get('content-type'),
      description: document.querySelector('meta[name=description]').content,
    }));
    assert.equal(head.manifest.name, 'Tolvane');
    assert.equal(head.icon, 'image/svg+xml');
    assert.ok(head.description.length > 20);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await waitIn(page, () => !!navigator.serviceWorker.controller, 'the worker in control');
    await page.setOfflineMode(true);
    await page.reload();
    await page.evaluate(() => window.tolvane.ready);
    await waitForText(page, 'Well I wonder');
    await page.setOfflineMode(false);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }

  const strict = await serve(buildDir, { 'Content-Security-Policy': "default-src 'self'" });
  const context = await build.chromium.browser.createBrowserContext();
  try {
    const page = await context.newPage();
    for (const [url, why] of [[strict.url, /Content-Security-Policy forbids compiling WebAssembly/],
      ['file://' + path.resolve(buildDir, 'index.html'), /opened as a file/]]) {
      await page.goto(url);
      await waitIn(page, re => new RegExp(re).test(document.getElementById('notice').textContent), `the reason at ${url}`,
        10000, why.source);
    }
    await page.setJavaScriptEnabled(false);
    await page.goto(build.server.url);
    assert.match(await page.$eval('noscript', e => e.textContent), /needs JavaScript/);
  } finally {
    await context.close();
    await strict.close();
  }
});

// Records the left channel of every buffer the page's node pulls, from now on.
const recordSound = page => page.evaluate(() => {
  Module._tolvane_audio_pull(0);  // emscripten's first call puts the export itself in place
  const pull = Module._tolvane_audio_pull;
  window.heard = [];
  Module._tolvane_audio_pull = frames => {
    const at = pull(frames);
    for (let i = 0; i < frames; i++) window.heard.push(at ? Module.HEAP16[(at >> 1) + 2 * i] : 0);
    return at;
  };
});
// The sounding stretches heard since `from` (a frame), in ms: [start, length], stretches
// less than 5 ms apart taken as one.
const soundsHeard = (page, from = 0) => page.evaluate(from => {
  const s = window.heard, runs = [], ms = 48, gap = 5 * ms;
  let start = -1, last = -1;
  for (let i = from; i < s.length; i++) {
    if (Math.abs(s[i]) <= 32) continue;
    if (start < 0 || i - last > gap) {
      if (start >= 0) runs.push([(start - from) / ms, (last - start + 1) / ms]);
      start = i;
    }
    last = i;
  }
  if (start >= 0) runs.push([(start - from) / ms, (last - start + 1) / ms]);
  return runs;
}, from);

test('the sound: the five waves whole after a 400 ms stall, three beeps at a cheating end, silence after', async () => {
  const { page, errors, close } = await build.open();
  try {
    await page.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Old"\r\n0\r\n'));
    await page.click('#status');  // browsers start sound only after a click or a key
    await recordSound(page);
    await playUntilCaught(page);
    await waitForText(page, 'Name: ? ');
    const from = await page.evaluate(() => window.heard.length);
    await page.keyboard.type('Ear');
    await page.keyboard.press('Enter');
    // A long task on the page's thread while the waves play starves the node for 400 ms.
    await page.evaluate(() => new Promise(r => setTimeout(r, 150)).then(() => {
      const t = performance.now();
      while (performance.now() - t < 400);
    }));
    assert.equal(await endOfRun(page), 0);
    const waves = (await soundsHeard(page, from)).filter(([, length]) => length > 300);
    // Each is the wave's 501.6 ms and the output filter's tail of about 2 ms, played at the
    // output's rate control's ratio (within 0.5 %, as it steers back to its latency): none cut.
    assert.equal(waves.length, 5, JSON.stringify(waves));
    const lengths = waves.map(([, length]) => length);
    for (const length of lengths) assert.ok(length > 501.6 * 0.995 && length < 504 * 1.005, `a wave lasted ${length} ms: ${lengths}`);
    await waitIn(page, () => window.tolvane.audioState === 'suspended', 'the audio stopped at the end screen', 5000);

    // A cheating end: the tab hidden in play, three beeps on return, each heard.
    await page.keyboard.press('Enter');
    await startPlay(page);
    const beforeCheat = await page.evaluate(() => window.heard.length);
    await hideFor(page, 2000);
    assert.equal(await endOfRun(page), 0);
    assert.match(await screen(page), cheating);
    const beeps = (await soundsHeard(page, beforeCheat)).filter(([, length]) => length > 200);
    assert.deepEqual(beeps.map(([, length]) => Math.round(length / 10) * 10), [250, 250, 250], JSON.stringify(beeps));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a paste types its first line, at most a line of the screen, and nothing more', async () => {
  const { page, errors, close } = await build.open();
  try {
    await waitForText(page, 'Well I wonder');
    await page.keyboard.press(' ');
    await waitForText(page, '1)easy, 2)normal?? ');
    const pasted = await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/plain', 'ab' + 'c'.repeat(10000) + '\nsecond line');
      const e = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
      document.getElementById('screen').dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.ok(pasted, 'the page took the paste');
    await waitForText(page, '1)easy, 2)normal??  abccc');
    await page.evaluate(() => new Promise(r => setTimeout(r, 500)));
    const row = (await screen(page)).split('\n')[0].trimEnd();
    assert.ok(row.length <= 80 && !row.includes('second'), row);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
