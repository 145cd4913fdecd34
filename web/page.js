// SPDX-License-Identifier: GPL-2.0-or-later
// The page around the program: it mounts the play directory from the browser's storage, hands
// the program the keyboard's events, lets the program's mixer fill a Web Audio node, and
// offers a new run when one ends; it sizes the screen, tells its changed rows to screen
// readers, and installs the service worker that keeps the game for offline play.
// window.tolvane is the page's face to scripts and tests.
'use strict';

(() => {
  const playDirectory = '/tolvane';
  const starterDirectory = '/starter';
  const programRate = 48000;  // the mixer's rate
  const nodeFrames = 1024;    // frames a sound request asks for (21 ms; the host's nodeFrames)
  // Keys the browser keeps even while the game runs: they never reach the game. Moving the
  // focus, reload, zoom, find, history, full screen and the tools; Ctrl+C and Ctrl+S stay
  // the game's break and pause keys.
  const browserCtrlKeys = new Set(['r', 'f', 'g', 'l', 'p', 't', 'w', 'n', '=', '+', '-', '_', '0', 'PageUp', 'PageDown', 'Tab']);
  function browserKey(e) {
    if (e.metaKey || ['F5', 'F11', 'F12'].includes(e.key)) return true;
    if (e.key === 'Tab' && !e.ctrlKey && !e.altKey) return true;
    if (e.altKey && !e.ctrlKey) return ['ArrowLeft', 'ArrowRight', 'Home'].includes(e.key);
    if (!e.ctrlKey || e.altKey) return false;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    return browserCtrlKeys.has(key) || (e.shiftKey && ['i', 'j'].includes(key));
  }
  // Ctrl+C and Ctrl+Break stop the program, Ctrl+S and Pause hold it.
  const hookKey = e => (e.ctrlKey && !e.altKey && ['c', 's'].includes(e.key.toLowerCase())) ||
    ['Pause', 'Cancel'].includes(e.key);
  // The game hears the keyboard while the focus is on the page or its screen, not while it
  // is on a button or a field, whose keys are theirs.
  const gameHasFocus = e => [window, document, document.documentElement, document.body, canvas].includes(e.target);

  const canvas = document.getElementById('screen');
  const statusLine = document.getElementById('status');
  const againButton = document.getElementById('again');

  let ready = false, running = false, exitStatus = null;
  let audio = null, resamplePhase = 0;
  let announceReady;
  const whenReady = new Promise(resolve => { announceReady = resolve; });

  // The files' store (storage.js): made when the module's file system is there.
  let store = null;

  function say(text) { statusLine.textContent = text; }

  // Saves the page's own change of a file; a failure is said in words and rejects.
  function persist() {
    if (!store) return Promise.resolve();
    return store.save().catch(err => {
      say('The file could not be saved in this browser: ' + (err && err.message || err));
      throw err;
    });
  }

  // Only plain names in the play directory: a script cannot reach elsewhere through them.
  function pathOf(name) {
    if (typeof name !== 'string' || !/^[^/\\]+$/.test(name) || name === '.' || name === '..')
      throw new Error('not a file name of the play directory: ' + name);
    return playDirectory + '/' + name;
  }

  // Bytes from an array of numbers, a typed array or a string of byte-valued characters.
  function bytesOf(data) {
    if (typeof data === 'string') return Uint8Array.from(data, c => c.charCodeAt(0) & 0xFF);
    return Uint8Array.from(data);
  }

  function modifiers(e) {
    return (e.shiftKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.ctrlKey ? 4 : 0) | (e.metaKey ? 8 : 0) |
      (e.repeat ? 16 : 0);
  }

  function sendKey(e) {
    const size = Module.lengthBytesUTF8(e.key) + 1;
    const text = Module._malloc(size);
    Module.stringToUTF8(e.key, text, size);
    Module._tolvane_key(text, modifiers(e));
    Module._free(text);
  }

  // Fills the node's buffer from the mixer: at 48 kHz frame for frame, at another rate by
  // taking the nearest of the mixer's frames.
  function playInto(out) {
    const left = out.getChannelData(0), right = out.getChannelData(1);
    const n = out.length;
    const step = programRate / audio.sampleRate;
    const frames = step === 1 ? n : Math.floor(resamplePhase + n * step);
    const at = frames > 0 ? Module._tolvane_audio_pull(frames) : 0;
    if (!at) {
      left.fill(0);
      right.fill(0);
      return;
    }
    const samples = Module.HEAP16, first = at >> 1;
    for (let i = 0; i < n; i++) {
      const f = step === 1 ? i : Math.min(frames - 1, Math.floor(resamplePhase + i * step));
      left[i] = samples[first + 2 * f] / 32768;
      right[i] = samples[first + 2 * f + 1] / 32768;
    }
    if (step !== 1) resamplePhase = resamplePhase + n * step - frames;
  }

  // Browsers let a page sound only after the player's first key or click.
  function startAudio() {
    if (audio) {
      if (audio.state === 'suspended') audio.resume();
      return;
    }
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      audio = new Context({ sampleRate: programRate });
    } catch (e) {
      audio = new Context();
    }
    audio.resume();
    // The node plays on the audio thread; a page that is no secure context has no worklets
    // and gets the older node that runs on the page's thread.
    if (!audio.audioWorklet) {
      const node = audio.createScriptProcessor(nodeFrames, 0, 2);
      node.onaudioprocess = e => playInto(e.outputBuffer);
      node.connect(audio.destination);
      return;
    }
    const context = audio;
    audio.audioWorklet.addModule('sound_worklet.js').then(() => {
      const node = new AudioWorkletNode(context, 'tolvane-sound', {
        numberOfInputs: 0, outputChannelCount: [2],
        processorOptions: { aheadFrames: 2 * nodeFrames, bufferFrames: nodeFrames },
      });
      // Each request is answered with a buffer, whose arrays go to the audio thread.
      node.port.onmessage = e => {
        const n = e.data, channels = [new Float32Array(n), new Float32Array(n)];
        playInto({ length: n, getChannelData: c => channels[c] });
        node.port.postMessage(channels, channels.map(a => a.buffer));
      };
      node.connect(context.destination);
    }, err => say('No sound: ' + (err && err.message || err)));
  }

  function run() {
    if (audio && audio.state === 'suspended') audio.resume();
    running = true;
    exitStatus = null;
    againButton.hidden = true;
    say(document.body.classList.contains('touch')
      ? 'Tap the screen to go on, steer with the arrows, type in the field. Break stops, Pause pauses (in play a pause counts as cheating).'
      : 'Arrow keys steer. Ctrl+C stops, Ctrl+S pauses (a pause while playing counts as cheating).');
    Module.ccall('tolvane_run', 'number', [], [], { async: true }).then(ended, err => {
      ended(1);
      say('The program failed: ' + err);
    });
    holdWhileHidden();
    if (window.tolvane.onRunning) window.tolvane.onRunning(true);
  }

  // A hidden page (another tab, a minimised window, a locked phone) holds the game as the
  // pause key does, so the rules judge the time away as a pause; a page that only lost the
  // focus plays on.
  function holdWhileHidden() {
    if (running) Module._tolvane_hold(document.visibilityState === 'hidden' ? 1 : 0);
  }
  document.addEventListener('visibilitychange', () => {
    if (!running) return;
    holdWhileHidden();
    if (document.visibilityState === 'visible')
      say('The game was held while the page was hidden, as the pause key holds it: ' +
        'a hold of more than a second during play ends the run as cheating.');
  });

  // The program drained its sound before it ended; once the node's last buffers have
  // played, the audio graph stops until the next run, so the end screen costs nothing.
  const suspendAfterMs = 250;
  function ended(status) {
    setTimeout(() => {
      if (!running && audio && audio.state === 'running') audio.suspend();
    }, suspendAfterMs);
    running = false;
    exitStatus = status;
    againButton.hidden = false;
    say('The program has ended. Press Enter or "Play again" to start a new game.');
    if (window.tolvane.onRunning) window.tolvane.onRunning(false);
  }

  addEventListener('keydown', e => {
    if (!gameHasFocus(e) || browserKey(e)) return;
    startAudio();
    if (!ready) return;
    if (!running) {
      if (e.key === 'Enter' && !e.repeat) {
        e.preventDefault();
        run();
      }
      return;
    }
    // The keyboard hook's break and pause keys act at any moment of a run; other keys are
    // taken from the browser only while the program reads keys. Outside such a wait a key
    // keeps its meaning in the page and still reaches the program's type-ahead buffer.
    if (hookKey(e) || Module._tolvane_taking_keys()) e.preventDefault();
    sendKey(e);
  });
  addEventListener('pointerdown', startAudio);

  // A key from the page's own controls (touch, gamepad, the name field), as the keyboard's
  // would come: `e` has a KeyboardEvent's key and flags (shiftKey, ctrlKey, repeat, ...).
  function press(e) {
    startAudio();
    if (!ready) return;
    if (running) sendKey(e);
    else if (e.key === 'Enter' && !e.repeat) run();
  }

  againButton.addEventListener('click', () => {
    againButton.blur();
    if (!running) run();
  });
  document.getElementById('download').addEventListener('click', e => {
    e.target.blur();
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([window.tolvane.readFile('tolvscor.dat')]));
    link.download = 'tolvscor.dat';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  });
  document.getElementById('replace-button').addEventListener('click', () => document.getElementById('replace').click());
  document.getElementById('replace').addEventListener('change', async e => {
    const file = e.target.files[0];
    e.target.value = '';
    if (!file) return;
    try {
      await window.tolvane.writeFile('tolvscor.dat', new Uint8Array(await file.arrayBuffer()));
      say('tolvscor.dat replaced; the game reads it when it next starts.');
    } catch (err) { /* persist said why */ }
  });
  // A score file the game cannot read (empty, a name alone) stops every start with an
  // error: this puts the starter file back.
  document.getElementById('reset').addEventListener('click', async () => {
    if (!ready) return;
    try {
      await window.tolvane.writeFile('tolvscor.dat', Module.FS.readFile(starterDirectory + '/tolvscor.dat'));
      say('tolvscor.dat is the starter file again; the game reads it when it next starts.');
    } catch (err) { /* persist said why */ }
  });

  // The screen's size: a whole multiple of its pixels where one fits the window, else the
  // largest that fits, drawn smooth (a pixelated scale below 1:1 drops whole columns).
  const field = document.getElementById('field');
  function fitScreen() {
    const box = field.getBoundingClientRect(), ratio = devicePixelRatio || 1;
    const fits = Math.min(box.width * ratio / canvas.width, box.height * ratio / canvas.height);
    if (!(fits > 0)) return;
    const scale = fits >= 1 ? Math.floor(fits) : fits;
    canvas.style.width = canvas.width * scale / ratio + 'px';
    canvas.style.height = canvas.height * scale / ratio + 'px';
    canvas.classList.toggle('smooth', scale < 1);
  }
  new ResizeObserver(fitScreen).observe(field);
  addEventListener('resize', fitScreen);

  // For screen readers: the rows that changed since the last telling, as text, at most
  // once a second.
  const liveRows = document.getElementById('rows');
  const tellEveryMs = 1000;
  let toldRows = [], tellTimer = null, toldAt = -Infinity;
  function tellRows() {
    tellTimer = null;
    toldAt = performance.now();
    const rows = window.tolvane.screenText().split('\n').map(r => r.trimEnd());
    const changed = rows.filter((r, i) => r && r !== toldRows[i]);
    toldRows = rows;
    if (changed.length) liveRows.textContent = changed.join('\n');
  }
  function pictureShown() {
    if (!tellTimer) tellTimer = setTimeout(tellRows, Math.max(0, toldAt + tellEveryMs - performance.now()));
    if (window.tolvane.onPicture) window.tolvane.onPicture();
  }

  // What stops the program from starting, said plainly.
  function fatal(text) {
    const line = document.getElementById('notice');
    line.textContent = text;
    line.hidden = false;
    say('The game cannot start in this page.');
  }
  if (location.protocol === 'file:')
    fatal('The page was opened as a file: browsers load no WebAssembly from file:// pages. Serve the folder ' +
      '(`make serve`, or any web server) and open its http:// address.');
  let forbidden = false;
  addEventListener('securitypolicyviolation', e => {
    if (forbidden || !/eval|wasm/.test(e.blockedURI + ' ' + e.violatedDirective + ' ' + e.originalPolicy)) return;
    forbidden = true;
    fatal("The page's Content-Security-Policy forbids compiling WebAssembly: it needs " +
      "script-src 'self' 'wasm-unsafe-eval' to run the game.");
  });

  window.Module = {
    canvas,
    tolvaneCanvasContext: canvas.getContext('2d'),
    tolvaneOnPicture: pictureShown,
    print: text => console.log(text),
    printErr: text => {
      console.warn(text);
      if (!/^Aborted\(|^(both async and sync fetching|falling back to|failed to asynchronously prepare)/.test(text)) say(text);
    },
    onAbort: what => {
      if (forbidden || location.protocol === 'file:') return;
      fatal('The game stopped: ' + (/CompileError|unsafe-eval/.test(String(what))
        ? "the page's Content-Security-Policy forbids compiling WebAssembly (it needs script-src 'self' 'wasm-unsafe-eval')."
        : String(what)));
    },
    preRun: [() => {
      const FS = Module.FS;
      store = window.tolvaneFileStore(FS, playDirectory);
      FS.mkdir(playDirectory);
      FS.mount(store.type, {}, playDirectory);
      Module.tolvaneSave = () => store.save();
      Module.tolvaneRefresh = name => {
        const path = name.startsWith('/') ? name : FS.cwd() + '/' + name;
        return path.startsWith(playDirectory + '/') ? store.refresh(path) : Promise.resolve();
      };
      Module.addRunDependency('storage');
      store.load().then(() => {
        if (store.failure) {
          // A lasting line of its own: the status line changes with the game.
          const notice = document.getElementById('notice');
          notice.textContent = 'This browser keeps no files for this page (' +
            (store.failure.message || store.failure) + '), so scores last only until the page is closed.';
          notice.hidden = false;
        }
        Module.removeRunDependency('storage');
      });
    }],
    onRuntimeInitialized: () => {
      fitScreen();
      ready = true;
      announceReady();
      run();
    },
  };

  window.tolvane = {
    // Resolves once the program has been loaded and its files read from storage.
    ready: whenReady,
    get running() { return running; },
    // The exit status of the last run that ended (null while one runs).
    get exitStatus() { return exitStatus; },
    // A key for the program, as press() above takes it: { key, shiftKey, ctrlKey, repeat, ... }.
    press: e => press(typeof e === 'string' ? { key: e } : e),
    // The 25 rows last shown, joined by line feeds, as code page 437 glyphs in Unicode.
    screenText: () => (ready ? Module.UTF8ToString(Module._tolvane_screen_text()) : ''),
    readFile: name => Module.FS.readFile(pathOf(name)),
    // Replaces a file of the play directory; resolves when it is in the browser's storage.
    writeFile: (name, data) => {
      Module.FS.writeFile(pathOf(name), bytesOf(data));
      return persist();
    },
    // Resolves when every change so far is in the browser's storage.
    flush: () => persist(),
    // Why the files are kept in memory only (null while the browser's storage keeps them).
    get storageFailure() { return store && store.failure ? String(store.failure.message || store.failure) : null; },
    // 1 while the program reads keys (a wait for keys, play's frames): keys are taken then.
    takingKeys: () => (ready ? Module._tolvane_taking_keys() : 0),
    // Set to a function to hear of a run's start (true) and end (false).
    onRunning: null,
    // Set to a function to hear of each finished picture put on the canvas (a frame's end).
    onPicture: null,
    // The Web Audio context's state ('none' before the first key or click).
    get audioState() { return audio ? audio.state : 'none'; },
    // The loudest sample the page's sound has played in the latest run (0 to 32768).
    audioPeak: () => (ready ? Module._tolvane_audio_peak() : 0),
  };

  // Offline play and installing: the service worker keeps the page's files. (Browsers
  // allow one only on https:// and on this machine's own addresses.)
  if ('serviceWorker' in navigator && window.isSecureContext)
    navigator.serviceWorker.register('sw.js').catch(err => console.warn('no offline copy: ' + err));
})();
