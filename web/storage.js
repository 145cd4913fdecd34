// SPDX-License-Identifier: GPL-2.0-or-later
// The play directory's files in the browser's storage. The program works on files kept in
// memory (emscripten's MEMFS); this store loads them from IndexedDB before the program
// starts, refreshes a file from it before the program opens it for reading (another tab may
// have changed it), and saves the changed files when the program calls fsync. A save runs
// under a Web Lock, so saves from several tabs of the page come one after another, and it
// writes only what this tab changed: a tab never puts back a stale copy over another's.
// A save that fails, aborts or takes too long fails the fsync: the program reports a failed
// write and never waits for good. Without IndexedDB, or when it cannot be opened, the files
// stay in memory and `failure` says why.
//
// The records are those the page has always stored: database "/tolvane", object store
// FILE_DATA, one record { timestamp, mode, contents } per path.
'use strict';

window.tolvaneFileStore = (FS, directory, { timeoutMs = 10000 } = {}) => {
  const storeName = 'FILE_DATA';
  const version = 21;
  const lockName = 'tolvane files ' + directory;
  let db = null;
  let failure = null;
  const stored = new Map();  // path -> mtime (ms) of the copy last loaded from or saved to storage
  let queue = Promise.resolve();  // this tab's saves and refreshes, one at a time

  const request = req => new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = e => {
      e.preventDefault();
      reject(req.error || new Error('the storage refused the request'));
    };
  });
  const finished = tx => new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = e => e.preventDefault();  // the abort that follows says why
    tx.onabort = () => reject(tx.error || new Error('the save was aborted'));
  });
  const timed = (promise, what) => {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(what + ' took longer than ' + timeoutMs / 1000 + ' s')), timeoutMs);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  };
  // One at a time in this tab, and under the Web Lock across tabs where there is one.
  const serial = (what, work) => {
    const locked = () => (navigator.locks ? navigator.locks.request(lockName, work) : work());
    const run = queue.then(() => timed(locked(), what));
    queue = run.catch(() => {});
    return run;
  };

  const isFile = path => {
    try {
      return FS.isFile(FS.stat(path).mode);
    } catch (e) {
      return false;
    }
  };
  const localFiles = () => FS.readdir(directory).filter(n => n !== '.' && n !== '..')
    .map(n => directory + '/' + n).filter(isFile);
  const mtime = path => FS.stat(path).mtime.getTime();

  function putLocal(path, record) {
    FS.writeFile(path, record.contents);
    const t = new Date(record.timestamp).getTime();
    FS.utime(path, t, t);
    stored.set(path, t);
  }
  const isFileRecord = record => record && record.contents && FS.isFile(record.mode);

  async function openDatabase() {
    let idb;
    try {
      idb = window.indexedDB;
    } catch (e) {
      idb = null;  // a browser that forbids storage throws here
    }
    if (!idb) throw new Error('this browser offers the page no storage (IndexedDB)');
    const req = idb.open(directory, version);
    req.onupgradeneeded = () => {
      const store = req.result.objectStoreNames.contains(storeName)
        ? req.transaction.objectStore(storeName) : req.result.createObjectStore(storeName);
      if (!store.indexNames.contains('timestamp')) store.createIndex('timestamp', 'timestamp', { unique: false });
    };
    return timed(request(req), 'opening the storage');
  }

  const self = {
    // The type to mount the directory with: memory files whose fsync saves them.
    type: {
      mount: mount => FS.filesystems.MEMFS.mount(mount),
      syncfs: (mount, populate, done) => {
        (populate ? Promise.resolve() : self.save()).then(() => done(null), e => done(e || new Error('save failed')));
      },
    },
    // Why the files are kept in memory only (null while the storage works).
    get failure() { return failure; },

    // Opens the storage and copies its files in.
    async load() {
      try {
        db = await openDatabase();
        const tx = db.transaction(storeName, 'readonly');
        const store = tx.objectStore(storeName);
        const [keys, records] = await Promise.all([request(store.getAllKeys()), request(store.getAll())]);
        keys.forEach((key, i) => {
          if (String(key).startsWith(directory + '/') && isFileRecord(records[i])) putLocal(key, records[i]);
        });
      } catch (e) {
        db = null;
        failure = e;
      }
    },

    // Brings the stored copy of `path` in when it differs from the one last seen.
    refresh(path) {
      if (!db) return Promise.resolve();
      return serial('reading the storage', async () => {
        const record = await request(db.transaction(storeName, 'readonly').objectStore(storeName).get(path));
        if (isFileRecord(record) && new Date(record.timestamp).getTime() !== stored.get(path)) putLocal(path, record);
      });
    },

    // Stores the files this tab changed and removes those it stored that are gone.
    save() {
      if (!db) return Promise.resolve();
      return serial('saving to the storage', async () => {
        const tx = db.transaction(storeName, 'readwrite');
        const store = tx.objectStore(storeName);
        const local = localFiles();
        const saved = new Map();
        for (const path of local) {
          const t = mtime(path);
          if (stored.get(path) === t) continue;
          const mode = FS.stat(path).mode;
          store.put({ timestamp: new Date(t), mode, contents: FS.readFile(path) }, path);
          saved.set(path, t);
        }
        const gone = [...stored.keys()].filter(p => !local.includes(p));
        for (const path of gone) store.delete(path);
        await finished(tx);
        for (const [path, t] of saved) stored.set(path, t);
        for (const path of gone) stored.delete(path);
      });
    },
  };
  return self;
};
