// The service worker: keeps the page's files in a cache named by the build's version, so that
// after one visit the page plays with no network and can be added to a home screen. The page
// itself comes from the network while there is one. Beside it, the worker asks the server for its
// own script, which names the build: while that is this build, the page's other files come from
// the cache, in one piece and without a round trip each; once the server has another build, they
// come from the network, so that it shows on the next visit. With no network, everything comes
// from the cache. A new build's service worker fills a cache of its own, then drops the old one.
// The build writes VERSION (a digest of the files) and FILES.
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

// Whether the server still has this build, as the last navigation found (never asked: no).
let sameBuild = Promise.resolve(false);

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  if (request.mode === 'navigate') {
    sameBuild = fetch('service-worker.js', { cache: 'no-cache' })
      .then((response) => response.ok && response.text().then((text) => text.includes(VERSION)),
            () => true); // no network: the cache is all there is
    event.respondWith(fromNetwork(request));
    return;
  }
  event.respondWith(sameBuild.then((same) => same ? fromCache(request) : fromNetwork(request)));
});

function fromCache(request) {
  return caches.open(CACHE)
    .then((cache) => cache.match(request))
    .then((kept) => kept || fromNetwork(request));
}

// Checked with the server (a 304 costs little), so that the browser's own cache hides no build.
function fromNetwork(request) {
  return fetch(request.url, { cache: 'no-cache' }).catch(() =>
    caches.open(CACHE)
      .then((cache) => cache.match(request, { ignoreSearch: request.mode === 'navigate' }))
      .then((kept) => kept || Response.error()));
}
