// The service worker: keeps the page's files in a cache named by the build's version, so that
// after one visit the page plays with no network and can be added to a home screen. The files
// come from the network while there is one, so that a new build shows on the next visit, and from
// the cache when there is none. A new build's service worker fills a cache of its own, then drops
// the old one. The build writes VERSION (a digest of the files) and FILES.
const VERSION = '@VERSION@';
const FILES = '@FILES@'.split(' ');
const PREFIX = 'zelvorandikast-';
const CACHE = PREFIX + VERSION;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith(PREFIX) && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  // Checked with the server each time (a 304 costs little), so a new build is never hidden by
  // the browser's own cache.
  event.respondWith(fetch(request.url, { cache: 'no-cache' }).catch(() =>
    caches.open(CACHE)
      .then((cache) => cache.match(request, { ignoreSearch: request.mode === 'navigate' }))
      .then((kept) => kept || Response.error())));
});
