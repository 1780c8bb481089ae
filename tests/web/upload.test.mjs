// The Memory Stick as a zip out and in, and kept: a download unzips to a native ms0 folder and
// uploads back; an upload the device could not hold is refused at its first bad entry by the
// machine's own rules; an upload replaces the kept stick only once its run has started on it; a
// write that fails is said; a storm of renames costs one waiting copy of the stick.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { zipSync } from 'fflate';
import * as web from './support.mjs';

const shared = web.fixture();

const hidden = (folder, as) => new RegExp(`^${folder}\\n  hidden as ${as}$`, 'm');

test('the stick downloads as a zip of a native ms0 folder and uploads back', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.keyboard.press('x');
  await page.waitForFunction(() => document.body.dataset.stickSaved === '1');
  const tree = await web.treeText(page);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-stick')]);
  assert.equal(download.suggestedFilename(), 'zelvorandikast-ms0.zip');
  const zip = join(shared.dir, 'stick.zip');
  writeFileSync(zip, readFileSync(await download.path()));
  // The zip is the folder the command runs on.
  const folder = join(shared.dir, 'unzipped');
  web.unzipInto(readFileSync(zip), folder);
  const listed = await web.handheld(['run', join(web.PAGE, 'DATA.PSP'), '--ms0', folder, '--keys', 'ms0; stop']);
  assert.equal(listed.stdout, tree);

  await page.click('#reset-stick');
  await page.waitForFunction(() => /^PSP\/PHOTO\n {2}present$/m.test(document.getElementById('panel').innerText));
  await page.setInputFiles('#upload-stick', zip);
  await page.waitForFunction(() => /hidden as PSP\/Secreto/.test(document.getElementById('panel').textContent));
  assert.equal(await web.treeText(page), tree);

  await page.context().close();
});

// Zips the device's Memory Stick cannot hold, each refused by the machine's own rules at its first
// bad entry, with why: the stick, kept and running, stays as it was, after a reload too.
const file = new Uint8Array(1);
const REFUSED = [
  ['a path that leaves the stick', { 'PSP/ok.txt': file, '../outside.txt': file }, '../outside.txt'],
  ['a file, then a folder of its name', { ISO: file, 'ISO/inside.txt': file }, 'ISO/inside.txt'],
  ['a name with a colon', { 'PSP/a:b.txt': file }, 'PSP/a:b.txt'],
  ['a name with an escape sequence', { ['PSP/\x1b[2J']: file }, 'PSP/\\x1B[2J'],
  ['a name of 300 bytes', { ['PSP/' + 'n'.repeat(300)]: file }, 'PSP/' + 'n'.repeat(300)],
  ['a name ending in a dot beside the same without', { 'VD/a.txt': file, 'VD./b.txt': file }, 'VD.'],
  ['two names that differ in case alone', { 'PSP/PHOTO/a.txt': file, 'psp/photo/b.txt': file }, 'psp/photo'],
];
test('zips the device cannot hold are refused at their first bad entry, with why; the stick stays as it was', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.keyboard.press('x');
  await page.waitForFunction(() => document.body.dataset.stickSaved === '1');
  const tree = await web.treeText(page);
  for (const [what, files, entry] of REFUSED) {
    const zip = join(shared.dir, 'refused.zip');
    writeFileSync(zip, zipSync(files));
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await page.setInputFiles('#upload-stick', zip);
    await page.waitForFunction(() => /refused\.zip/.test(document.getElementById('status').textContent));
    const status = await page.locator('#status').innerText();
    assert.ok(status.startsWith(`refused.zip: not a zip of a Memory Stick: ${entry}`), `${what}: ${status}`);
    assert.match(status, /: \S[^\n]*$/, `${what}: no reason`);
    assert.equal(await page.evaluate(() => document.body.dataset.run), 'running', what);
  }
  assert.equal(await web.treeText(page), tree);
  await page.reload();
  await web.waitForMenu(page);
  assert.equal(await web.treeText(page), tree);
  await page.context().close();
});

// An upload replaces the kept stick only once its run has started on it: a failure on the way (the
// worker cannot write the stick, the browser cannot keep it) ends that run with why, and the old
// stick is the one kept, after a reload too. A failed write during a run is said until a later one
// succeeds.
for (const [what, fail, says] of [
  ['the worker cannot write it', (page) => page.evaluate(() => {
    const Real = Worker;
    window.Worker = class extends Real {
      constructor(...args) {
        super(...args);
        this.postMessage = (message, transfer) => {
          if (message.type === 'start' && message.stick) message.stick.push({ path: '../away' });
          return Real.prototype.postMessage.call(this, message, transfer);
        };
      }
    };
  }), /handheld: the Memory Stick: a bad path "\.\.\/away"/],
  ['the browser cannot keep it', (page) => page.evaluate(() => {
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (value, ...rest) {
      if (value.entries?.some((entry) => entry.path === 'NEW')) throw new DOMException('the disk is full', 'QuotaExceededError');
      return put.call(this, value, ...rest);
    };
  }), /handheld: the Memory Stick cannot be kept: the disk is full\n\(upload\.zip was not kept/],
]) {
  test(`an upload that fails when ${what} ends its run with why, and the old stick stays`, async () => {
    const page = await web.openPage(shared.browser, shared.server);
    await web.waitForMenu(page);
    await page.keyboard.press('x');
    await page.waitForFunction(() => document.body.dataset.stickSaved === '1');
    const tree = await web.treeText(page);
    const zip = join(shared.dir, 'upload.zip');
    writeFileSync(zip, zipSync({ 'NEW/a.txt': file }));
    await fail(page);
    await page.setInputFiles('#upload-stick', zip);
    await page.waitForFunction(() => document.body.dataset.status === '2');
    assert.match(await page.locator('#status').innerText(), says);
    assert.equal(await page.locator('#screen-note').isVisible(), true);
    assert.equal(await page.locator('#pause').isDisabled(), true, 'Pause enabled for a run that ended');
    await page.reload();
    await web.waitForMenu(page);
    assert.equal(await web.treeText(page), tree);
    await page.context().close();
  });
}

test('a write of the stick that fails during a run is said until a later one succeeds', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.evaluate(() => {
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      if (window.failPuts) throw new DOMException('the disk is full', 'QuotaExceededError');
      return put.apply(this, args);
    };
    window.failPuts = true;
  });
  await page.keyboard.press('x');
  await page.waitForFunction(() => /the Memory Stick cannot be kept: the disk is full/.test(document.getElementById('status').textContent));
  assert.equal(await page.evaluate(() => document.body.dataset.run), 'running');
  await page.evaluate(() => { window.failPuts = false; });
  await page.keyboard.press('s');
  await page.waitForFunction(() => document.body.dataset.stickSaved === '2');
  assert.equal(await page.locator('#status').innerText(), 'running');
  await page.reload();
  await web.waitForMenu(page);
  assert.match(await web.panelText(page), hidden('ISO', 'Carpeta Oculta'));
  assert.match(await web.panelText(page), hidden('PSP/PHOTO', 'PSP/Secreto'));
  await page.context().close();
});

// A module that renames every millisecond while the page is busy elsewhere (stopped in a debugger
// here): the worker sends the page one copy of the stick at a time, so that once the page goes on
// it writes the copy it had and the run's last, not a queue of every turn's; and nothing after.
test('a storm of renames while the page is busy costs one waiting copy of the stick, and nothing is written after the end', async () => {
  const page = await web.openPage(shared.browser, shared.server, '?arg=1500', {
    setup: () => {
      window.puts = 0;
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (...args) {
        ++window.puts;
        return put.apply(this, args);
      };
    },
  });
  await web.waitForMenu(page);
  await page.setInputFiles('#open', join(web.MODULE_DIR, 'test_rename_storm.elf'));
  await page.waitForFunction(() => Number(document.body.dataset.renames) > 10);
  const debug = await page.context().newCDPSession(page);
  await debug.send('Debugger.enable');
  await debug.send('Debugger.pause');
  await page.waitForTimeout(3000); // the storm's 1500 renames, and its end, meanwhile
  const before = await debug.send('Runtime.evaluate', { expression: 'window.puts', returnByValue: true });
  await debug.send('Debugger.resume');
  await page.waitForFunction(() => document.body.dataset.status === '0');
  await page.waitForFunction(() => document.body.dataset.stickSaved === '1500');
  const after = await page.evaluate(() => window.puts);
  assert.ok(after - before.result.value <= 2, `${after - before.result.value} writes once the page went on`);
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => window.puts), after, 'a write after the end');
  await page.reload();
  await web.waitForMenu(page);
  assert.match(await web.panelText(page), /^ISO\n {2}present$/m);
  await page.context().close();
});
