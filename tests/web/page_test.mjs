// SPDX-License-Identifier: GPL-2.0-or-later
// The page around the program in headless Chromium, as players use it: leaving the tab,
// storage that fails, two tabs sharing the score file.
// Usage: node page_test.mjs BUILD_WEB_DIR
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { hideFor, launch, openPage, serve, waitForText, waitIn } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.argv[2] || path.join(here, '../../build-web');
const cheating = /Ahhh! I caught you cheating!|Cheating are we\?|CHEATER ALLERT!|CHEATER!/;

let server, chromium;
before(async () => {
  server = await serve(buildDir);
  chromium = await launch();
});
after(async () => {
  await chromium?.close();
  await server?.close();
});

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
  const { page, errors, close } = await openPage(chromium, server.url);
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
    const { page, errors, close } = await openPage(chromium, server.url, { setup: p => p.evaluateOnNewDocument(inject) });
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
  const { page, errors, close } = await openPage(chromium, server.url, {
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
  const { page, errors, close } = await openPage(chromium, server.url);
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
  const { page: a, context, errors, close } = await openPage(chromium, server.url);
  try {
    await a.evaluate(() => window.tolvane.writeFile('tolvscor.dat', '"Old"\r\n0\r\n'));
    await a.reload();
    await a.evaluate(() => window.tolvane.ready);
    // Tab B opens first and reads the stale score at its title.
    const { page: b, errors: bErrors } = await openPage(chromium, server.url, { context });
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
