// SPDX-License-Identifier: GPL-2.0-or-later
// The page around the program in headless Chromium, as players use it: leaving the tab.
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
