// The service worker: keeps the page's files in a cache named by the build's version, so that
// after one visit the page plays with no network and can be added to a home screen. The page
// itself comes from the network while there is one. Beside it, the worker asks the server for its
// own script, which names the build: while that is this build, and the page from the network is
// this build's, the page's other files come from the cache, in one piece and without a round trip
// each; once the server has another build, they come from the network, so that it shows on the
// next visit. With no network, everything comes from the cache. A new build's service worker
// fills a cache of its own, then drops the old one.
//
// It knows each file's SHA-256 in its build, and keeps a file only when its bytes are those: a
// deploy copied in any order (this script before the others, say) never leaves an old file kept
// as a new one. An install that finds a file of another build fails, keeps nothing, and is tried
// again on the next visit, the old build's worker serving meanwhile.
//
// The build writes VERSION (a digest of the files) and FILES.
const VERSION = '@VERSION@';
const FILES = @FILES@;
const PREFIX = 'zelvorandikast-';
const CACHE = PREFIX + VERSION;

self.addEventListener('install', (event) => {
  event.waitUntil(keepFiles().then(() => self.skipWaiting(), async (error) => {
    await caches.delete(CACHE);
    throw error;
  }));
});

// Every file of this build into the cache, each checked against its digest.
async function keepFiles() {
  const cache = await caches.open(CACHE);
  await Promise.all(Object.entries(FILES).map(async ([file, digest]) => {
    const response = await fetch(new Request(file, { cache: 'reload' }));
    if (!response.ok) throw new Error(`${file}: ${response.status} ${response.statusText}`);
    const bytes = await response.arrayBuffer();
    if (await sha256(bytes) !== digest) throw new Error(`${file} is not this build's: the server is between builds`);
    await cache.put(file, new Response(bytes, { headers: response.headers }));
  }));
}

async function sha256(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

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
    const page = fromNetwork(request).then((response) => [response, response.clone()]);
    const script = fetch('service-worker.js', { cache: 'no-cache' })
      .then((response) => response.ok && response.text().then((text) => text.includes(VERSION)),
            () => true); // no network: the cache is all there is
    // Whether the page the network gave is this build's (or came from the cache).
    const samePage = page.then(([, copy]) => copy.arrayBuffer())
      .then(async (bytes) => await sha256(bytes) === FILES['./'], () => false);
    sameBuild = Promise.all([script, samePage]).then(([a, b]) => a && b);
    event.respondWith(page.then(([response]) => response));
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
