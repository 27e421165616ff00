// SPDX-License-Identifier: MIT
// The page's service worker: the whole site in one cache, named after a
// hash of its files (the build writes it in, web/site.cmake), so that a
// new version installs beside the old, then takes its place and deletes
// it. The site is served from the cache, the network asked only for what
// it does not hold: a reload with no network loads the page and solves
// the sample list.
'use strict';
const version = 'skorvel-@SKORVEL_SITE_VERSION@';
const files = [@SKORVEL_SITE_FILES@];

self.addEventListener('install', (event) => {
  // Past any copy the browser's own cache holds: the files of this version.
  const fresh = files.map((f) => new Request(f, { cache: 'no-cache' }));
  event.waitUntil(caches.open(version).then((c) => c.addAll(fresh)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('skorvel-') && n !== version)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const r = event.request;
  if (r.method !== 'GET') return;
  // The page's address carries the letters and the size: the same page,
  // as is the site's folder.
  const folder = r.mode === 'navigate' && new URL(r.url).pathname.endsWith('/');
  event.respondWith(caches.open(version)
    .then((c) => (folder ? c.match('index.html') : c.match(r, { ignoreSearch: true })))
    .then((hit) => hit || fetch(r)));
});
