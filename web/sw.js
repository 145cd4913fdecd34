// SPDX-License-Identifier: GPL-2.0-or-later
// The offline copy of the game. The page's files are kept in a cache when the worker
// installs; a request goes to the network first, so a new build is seen at once, and the
// cache answers when the network does not (and is refreshed by what the network gives).
'use strict';

const cacheName = 'tolvane-page';
const pageFiles = ['./', 'index.html', 'page.css', 'storage.js', 'page.js', 'controls.js', 'sound_worklet.js', 'tolvane.js',
  'tolvane.wasm', 'icon.svg', 'manifest.webmanifest'];

self.addEventListener('install', event => {
  event.waitUntil(caches.open(cacheName).then(cache => cache.addAll(pageFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', event => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (err) {
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw err;
    }
  })());
});
