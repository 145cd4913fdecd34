// SPDX-License-Identifier: GPL-2.0-or-later
// The page's own controls for a phone or a gamepad: a pad of arrows whose buttons press and
// hold as keys do, a tap on the screen for "any key", the 1 and 2 answers, Break and Pause,
// Enter, a real text field for typing (so a phone's keyboard and paste work), fullscreen.
// They reach the program through window.tolvane.press, as the keyboard's keys would.
'use strict';

(() => {
  // A held button repeats as a keyboard does: a first delay, then a steady rate.
  const repeatDelayMs = 400;
  const repeatEveryMs = 33;
  // The line editor takes at most a line; a longer paste would only ring the bell.
  const typedLimit = 80;

  const tolvane = window.tolvane;
  const field = document.getElementById('typing');
  const canvas = document.getElementById('screen');

  // Hold: the key now (or the keys, given with blanks between), then (for a key that
  // repeats) its repeats until released.
  function holder(key, repeats) {
    const keys = key === ' ' ? [key] : key.split(' ');
    let delay = null, timer = null;
    const release = () => {
      if (delay !== -1) clearTimeout(delay);
      clearInterval(timer);
      delay = timer = null;
    };
    const hold = () => {
      if (delay || timer) return;
      for (const k of keys) tolvane.press({ key: k });
      if (!repeats) {
        delay = -1;  // held, without repeats
        return;
      }
      delay = setTimeout(() => {
        delay = null;
        timer = setInterval(() => tolvane.press({ key, repeat: true }), repeatEveryMs);
      }, repeatDelayMs);
    };
    return { hold, release, get held() { return !!(delay || timer); } };
  }

  // The buttons: data-key the key a press gives (held while the finger stays), data-keys
  // several keys at one tap (an answer and Enter).
  for (const button of document.querySelectorAll('#pad button[data-key]')) {
    const h = holder(button.dataset.key, 'repeat' in button.dataset);
    button.addEventListener('pointerdown', e => {
      e.preventDefault();  // no focus moved to the button, no emulated mouse events
      try {
        button.setPointerCapture(e.pointerId);  // the release is seen wherever the finger goes
      } catch (err) { /* a pointer the browser no longer tracks */ }
      h.hold();
    });
    for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) button.addEventListener(end, h.release);
    // A keyboard's or switch's activation of the button (Enter, Space): one press.
    button.addEventListener('click', e => {
      if (e.detail === 0) tolvane.press({ key: button.dataset.key });
    });
    button.addEventListener('contextmenu', e => e.preventDefault());
  }
  for (const button of document.querySelectorAll('#pad button[data-keys]')) {
    button.addEventListener('click', () => {
      for (const key of button.dataset.keys.split(' ')) tolvane.press({ key });
    });
  }

  // A tap on the screen: any key (a blank, which every wait takes and play ignores).
  canvas.addEventListener('pointerup', e => {
    if (e.pointerType === 'mouse') return;
    tolvane.press({ key: ' ' });
  });

  // The text field: what is typed or pasted goes to the program key by key, a deletion as
  // Backspace, Enter as Enter. The field keeps the text typed since the last Enter, so
  // a phone's corrections arrive as Backspaces and the corrected letters.
  let sent = '';
  field.addEventListener('input', () => {
    const now = [...field.value].slice(0, typedLimit);
    const before = [...sent];
    let same = 0;
    while (same < now.length && same < before.length && now[same] === before[same]) same++;
    for (let i = same; i < before.length; i++) tolvane.press({ key: 'Backspace' });
    for (const c of now.slice(same)) tolvane.press({ key: c });
    sent = now.join('');
    if (field.value !== sent) field.value = sent;
  });
  field.addEventListener('keydown', e => {
    if (e.key === 'Enter' || e.key === 'Escape') {
      e.preventDefault();
      tolvane.press({ key: e.key });
      field.value = sent = '';
    } else if (e.key === 'Backspace' && field.value === '') {
      tolvane.press({ key: 'Backspace' });
    }
  });

  // A paste outside the field types its text (a line at most), as the field would.
  addEventListener('paste', e => {
    if (e.target === field) return;
    const text = (e.clipboardData?.getData('text') || '').split(/\r?\n/)[0];
    if (!text) return;
    e.preventDefault();
    for (const c of [...text].slice(0, typedLimit)) tolvane.press({ key: c });
  });

  document.getElementById('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen?.();
    else document.documentElement.requestFullscreen?.().catch(() => {});
  });

  // The touch controls show on a touch screen, and from the first touch on any other.
  const showTouch = () => document.body.classList.add('touch');
  if (matchMedia('(any-pointer: coarse)').matches) showTouch();
  addEventListener('pointerdown', e => { if (e.pointerType === 'touch') showTouch(); }, { capture: true });

  // A gamepad (the standard mapping) drives the same controls: the d-pad or the left stick
  // the arrows, A a tap, B Enter, X and Y the answers 1 and 2, Start Pause, Back Break.
  const padButtons = { 12: 'ArrowUp', 13: 'ArrowDown', 14: 'ArrowLeft', 15: 'ArrowRight',
    0: ' ', 1: 'Enter', 2: '1 Enter', 3: '2 Enter', 9: 'Pause', 8: 'Cancel' };
  const stickDead = 0.5;
  const heldByPad = new Map();  // key -> holder
  let polling = false;
  function pollPads() {
    const down = new Set();
    for (const pad of navigator.getGamepads?.() || []) {
      if (!pad) continue;
      for (const [index, key] of Object.entries(padButtons)) if (pad.buttons[index]?.pressed) down.add(key);
      const [x = 0, y = 0] = pad.axes;
      if (x < -stickDead) down.add('ArrowLeft');
      if (x > stickDead) down.add('ArrowRight');
      if (y < -stickDead) down.add('ArrowUp');
      if (y > stickDead) down.add('ArrowDown');
    }
    for (const key of down) {
      if (!heldByPad.has(key)) {
        const h = holder(key, key.startsWith('Arrow'));
        heldByPad.set(key, h);
        h.hold();
      }
    }
    for (const [key, h] of heldByPad) {
      if (down.has(key)) continue;
      h.release();
      heldByPad.delete(key);
    }
    const any = [...(navigator.getGamepads?.() || [])].some(p => p);
    polling = any;
    if (any) requestAnimationFrame(pollPads);
  }
  // Listening for a gamepad makes the browser poll the devices a few hundred times a
  // second, so the page listens only while a run goes on, or from a pad's first use on
  // (its player starts the next run with it): a page at its end screen costs nothing.
  let padSeen = false;
  function padConnected() {
    padSeen = true;
    if (!polling) {
      polling = true;
      requestAnimationFrame(pollPads);
    }
  }
  function listenForPads(on) {
    if (on || padSeen) addEventListener('gamepadconnected', padConnected);
    else removeEventListener('gamepadconnected', padConnected);
  }
  const previous = tolvane.onRunning;
  tolvane.onRunning = running => {
    if (previous) previous(running);
    listenForPads(running);
  };
  listenForPads(tolvane.running);
})();
