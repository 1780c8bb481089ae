// The page people keep: a first visit with no error in the console and nothing missing, installable
// with the package's icon; after one visit it plays with no server at all, a reload of the same
// build takes its files from the cache, and a new build replaces the old one on the next visit;
// the package for the device, the very bytes the build packaged.
import assert from 'node:assert/strict';
import { cpSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as web from './support.mjs';

const shared = web.fixture();

// A page whose service worker has taken it over: its files are kept from then on.
async function visitKept(server) {
  const page = await web.openPage(shared.browser, server);
  await web.waitForMenu(page);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });
  return page;
}

const cacheNames = (page) => page.evaluate(() => caches.keys());

// The service worker of a new build has filled its cache and dropped the others.
async function waitForCaches(page, names, timeout = 15000) {
  for (const until = Date.now() + timeout; ; await page.waitForTimeout(100)) {
    const now = await cacheNames(page);
    if (now.join() === names.join()) return;
    if (Date.now() > until) assert.fail(`the caches are ${now}, not ${names}`);
  }
}

test('a first visit: nothing missing, no error in the console, installable with the package\'s icon', async () => {
  const context = await shared.browser.newContext({ viewport: { width: 1280, height: 720 } });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => message.type() === 'error' && problems.push('console: ' + message.text()));
  page.on('pageerror', (error) => problems.push('page: ' + error.message));
  page.on('requestfailed', (request) => problems.push(`failed: ${request.url()} ${request.failure().errorText}`));
  page.on('response', (response) => response.status() >= 400 && problems.push(`${response.status()}: ${response.url()}`));
  await page.goto(shared.server.url);
  await web.waitForMenu(page);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const cdp = await context.newCDPSession(page);
  // A test's browser context is a private window, where nothing installs: that alone is allowed.
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors.filter((e) => e.errorId !== 'in-incognito'), []);
  assert.deepEqual(problems, []);

  // The icons are the package's ICON0 (the second part of EBOOT.PBP), scaled whole on a square.
  const pbp = readFileSync(join(web.MODULE_DIR, 'EBOOT.PBP'));
  const icon = web.pngPixels(pbp.subarray(pbp.readUInt32LE(8 + 4), pbp.readUInt32LE(8 + 2 * 4)));
  const manifest = JSON.parse(readFileSync(join(web.PAGE, 'manifest.webmanifest'), 'utf8'));
  assert.deepEqual(manifest.icons.map((i) => i.sizes), ['192x192', '512x512']);
  for (const { src, sizes } of manifest.icons) {
    const square = web.pngPixels(readFileSync(join(web.PAGE, src)));
    const size = Number(sizes.split('x')[0]);
    assert.equal(square.width, size);
    const scale = Math.floor(Math.min(size / icon.width, size / icon.height));
    const [left, top] = [(size - icon.width * scale) / 2, (size - icon.height * scale) / 2];
    for (let y = 0; y < icon.height * scale; ++y)
      for (let x = 0; x < icon.width * scale; ++x) {
        const from = (Math.floor(y / scale) * icon.width + Math.floor(x / scale)) * 3;
        const to = ((top + y) * size + left + x) * 3;
        assert.equal(square.rgb[to], icon.rgb[from], `${src}: pixel (${left + x}, ${top + y})`);
      }
  }
  await context.close();
});

test('after one visit the page plays with no server, on the stick it left', async () => {
  const server = await web.serve();
  const page = await visitKept(server);
  await page.keyboard.press('x');
  await page.waitForFunction(() => Number(document.body.dataset.stickSaved) >= 1);
  server.close();
  await page.reload();
  await web.waitForMenu(page);
  assert.match(await web.panelText(page), /^PSP\/PHOTO\n {2}hidden as PSP\/Secreto$/m);
  assert.equal(await page.evaluate(() => document.body.dataset.run), 'running');
  await page.context().close();
});

test('a kept build comes from the cache, and a new one replaces it on the next visit', async (t) => {
  const folder = join(shared.dir, 'page');
  cpSync(web.PAGE, folder, { recursive: true });
  const server = await web.serve(folder);
  t.after(server.close);
  const page = await visitKept(server);
  const [before] = await cacheNames(page);
  assert.match(before, /^zelvorandikast-[0-9a-f]{16}$/);

  // The same build again: the server is asked for the page and the service worker's script (which
  // names the build), and nothing else.
  server.requests.length = 0;
  await page.reload();
  await web.waitForMenu(page);
  assert.deepEqual([...new Set(server.requests)].sort(), ['/index.html', '/service-worker.js']);

  // What a new `make web` changes: the page, one of its modules, and so the service worker's
  // version.
  const index = join(folder, 'index.html'), module = join(folder, 'screen.js');
  const worker = join(folder, 'service-worker.js');
  writeFileSync(index, readFileSync(index, 'utf8').replace('<title>', '<meta name="build" content="new">\n<title>'));
  writeFileSync(module, readFileSync(module, 'utf8') + "\ndocument.documentElement.dataset.build = 'new';\n");
  writeFileSync(worker, readFileSync(worker, 'utf8').replace(/const VERSION = '[0-9a-f]+'/, "const VERSION = 'new'"));
  // Written in a later second than the visit's, as a build is: the server's Last-Modified tells.
  const later = new Date(Date.now() + 2000);
  for (const file of [index, module, worker]) utimesSync(file, later, later);
  const isNew = () => page.evaluate(() => document.querySelector('meta[name=build]')?.content === 'new' &&
                                          document.documentElement.dataset.build === 'new');
  await page.reload();
  await web.waitForMenu(page);
  assert.ok(await isNew(), 'the next visit shows the new build, the page and its modules');
  await waitForCaches(page, ['zelvorandikast-new']);

  server.close();
  await page.reload();
  await web.waitForMenu(page);
  assert.ok(await isNew(), 'offline, the new build is the one kept');
  await page.context().close();
});

test('the page offers EBOOT.PBP, the package the build wrote, and says where it goes', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Download EBOOT.PBP' }).click()]);
  assert.equal(download.suggestedFilename(), 'EBOOT.PBP');
  assert.ok(readFileSync(await download.path()).equals(readFileSync(join(web.MODULE_DIR, 'EBOOT.PBP'))));
  assert.match(await page.locator('#take-home').innerText(), /PSP\/GAME150\/Zelvorandikast/);
  await page.context().close();
});
