// The page people keep: a first visit with no error in the console and nothing missing, installable
// with icons that show the package's title on a home screen; after one visit it plays with no server at all, a reload of the same
// build takes its files from the cache, and a new build replaces the old one on the next visit;
// the package for the device, the very bytes the build packaged.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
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

test('a first visit: nothing missing, no error in the console, installable with icons that show the package\'s title', async () => {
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

  // The icons: the package's title drawn across most of the square (at 48 px, each of its three
  // rows at least 6 pixels high); the 512 one maskable, its drawing within the safe zone, the
  // circle of 40 % of the size about the centre.
  const manifest = JSON.parse(readFileSync(join(web.PAGE, 'manifest.webmanifest'), 'utf8'));
  assert.deepEqual(manifest.icons.map((i) => [i.sizes, i.purpose ?? 'any']), [['192x192', 'any'], ['512x512', 'maskable']]);
  for (const { src, sizes, purpose } of manifest.icons) {
    const square = web.pngPixels(readFileSync(join(web.PAGE, src)));
    const size = Number(sizes.split('x')[0]);
    assert.equal(square.width, size);
    let [left, top, right, bottom] = [size, size, -1, -1];
    for (let y = 0; y < size; ++y)
      for (let x = 0; x < size; ++x) {
        if (!square.rgb[(y * size + x) * 3]) continue;
        [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
        if (purpose === 'maskable')
          assert.ok(Math.hypot(x + 0.5 - size / 2, y + 0.5 - size / 2) <= 0.4 * size, `${src}: (${x}, ${y}) outside the safe zone`);
      }
    const [width, height] = [right - left + 1, bottom - top + 1];
    assert.ok(Math.max(width, height) >= (purpose === 'maskable' ? 0.55 : 0.75) * size, `${src}: drawn on ${width} x ${height}`);
    assert.ok(height / 5 * 48 / size >= 6 || (purpose === 'maskable' && height / 3 * 48 / size >= 6),
              `${src}: rows ${(height * 48 / size).toFixed(1)} pixels high in all at 48 px`);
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

// What a new `make web` changes: the page, one of its modules, and so the service worker's digests
// and version. Its files by name, to be copied over the old build's.
function newBuild(folder) {
  const files = {
    'index.html': readFileSync(join(folder, 'index.html'), 'utf8').replace('<title>', '<meta name="build" content="new">\n<title>'),
    'screen.js': readFileSync(join(folder, 'screen.js'), 'utf8') + "\ndocument.documentElement.dataset.build = 'new';\n",
  };
  const digest = (text) => createHash('sha256').update(text).digest('hex');
  let worker = readFileSync(join(folder, 'service-worker.js'), 'utf8').replace(/const VERSION = '[0-9a-f]+'/, "const VERSION = 'new'");
  for (const [name, keys] of [['index.html', ['./', 'index.html']], ['screen.js', ['screen.js']]])
    for (const key of keys) worker = worker.replace(new RegExp(`"${key.replace('.', '\\.')}": '[0-9a-f]+'`), `"${key}": '${digest(files[name])}'`);
  return { ...files, 'service-worker.js': worker };
}

// Copies `names` of the new build over the old, written in a later second than any visit so far,
// as a deploy is: the server's Last-Modified tells.
function deploy(folder, build, names, at) {
  for (const name of names) {
    writeFileSync(join(folder, name), build[name]);
    utimesSync(join(folder, name), at, at);
  }
}

// A deploy copies the new build's files one after another: the service worker's script before the
// others (an alphabetical copy does that), or after them. Whatever the order, a visit between never
// keeps an old file as a new one, and the next visits once it is whole show the new build, from
// then on offline too.
for (const [order, first, rest] of [
  ['the service worker first', ['service-worker.js'], ['index.html', 'screen.js']],
  ['the service worker last', ['index.html', 'screen.js'], ['service-worker.js']],
]) {
  test(`a kept build comes from the cache, and a new one deployed with ${order} replaces it whole`, async (t) => {
    const folder = join(shared.dir, 'page-' + order.replace(/\W+/g, '-'));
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

    const build = newBuild(folder);
    const isNew = () => page.evaluate(() => document.querySelector('meta[name=build]')?.content === 'new' &&
                                            document.documentElement.dataset.build === 'new');
    deploy(folder, build, first, new Date(Date.now() + 2000));
    await page.reload();
    await web.waitForMenu(page);
    // The server's service worker tried, to its install's end.
    await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      await registration.update().catch(() => {});
      while (registration.installing) await new Promise((resolve) => setTimeout(resolve, 50));
    });
    // Whatever any cache keeps of the two files is one build's: the old's, or the new's whole.
    for (const name of await cacheNames(page)) {
      const kept = await page.evaluate(async (cache) => {
        const open = await caches.open(cache);
        return Promise.all(['index.html', 'screen.js'].map(async (f) => (await open.match(f))?.text()));
      }, name);
      const newOnes = kept.map((text, i) => text === build[['index.html', 'screen.js'][i]]);
      assert.ok(name === 'zelvorandikast-new' ? newOnes.every(Boolean) : !newOnes.some(Boolean),
                `the cache ${name} keeps a file of the other build`);
    }

    deploy(folder, build, rest, new Date(Date.now() + 4000));
    for (let visit = 1; ; ++visit) {
      await page.reload();
      await web.waitForMenu(page);
      if (await isNew()) break;
      assert.ok(visit < 2, 'the next two visits do not show the new build');
    }
    await waitForCaches(page, ['zelvorandikast-new']);
    await page.reload();
    await web.waitForMenu(page);
    assert.ok(await isNew(), 'the visit after that, from the cache, shows an old file');

    server.close();
    await page.reload();
    await web.waitForMenu(page);
    assert.ok(await isNew(), 'offline, the new build is the one kept');
    await page.context().close();
  });
}

test('the page offers EBOOT.PBP, the package the build wrote, and says where it goes', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Download EBOOT.PBP' }).click()]);
  assert.equal(download.suggestedFilename(), 'EBOOT.PBP');
  assert.ok(readFileSync(await download.path()).equals(readFileSync(join(web.MODULE_DIR, 'EBOOT.PBP'))));
  assert.match(await page.locator('#take-home').innerText(), /PSP\/GAME150\/Zelvorandikast/);
  await page.context().close();
});
