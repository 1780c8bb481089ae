// Runs the page is given and runs that end: a package dropped on the page runs as the command runs
// it; a runaway loop and a file that is no module show the command line's message and status while
// the page goes on answering; a session downloaded from the page replays natively.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as web from './support.mjs';

const shared = web.fixture();

const status = (page) => page.locator('#status').innerText();

test('an EBOOT.PBP dropped on the page runs its DATA.PSP as the command runs it', async () => {
  const eboot = join(web.MODULE_DIR, 'EBOOT.PBP');
  // The page's own module is the package's DATA.PSP (the seventh and eighth of its offsets).
  const pbp = readFileSync(eboot);
  const dataPsp = pbp.subarray(pbp.readUInt32LE(8 + 6 * 4), pbp.readUInt32LE(8 + 7 * 4));
  assert.ok(dataPsp.equals(readFileSync(join(web.PAGE, 'DATA.PSP'))), 'the page\'s DATA.PSP is the package\'s');
  const stick = await web.demoStick(join(shared.dir, 'package'));
  const shot = join(shared.dir, 'package.png');
  const native = await web.handheld(['run', eboot, '--ms0', stick, '--keys', 'wait 500ms; stop', '--screenshot', shot]);
  assert.equal(native.status, 0, native.stderr);
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  const frames = Number(await page.evaluate(() => document.body.dataset.frames));
  const bytes = readFileSync(eboot).toString('base64');
  await page.evaluate((base64) => {
    const file = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], 'EBOOT.PBP');
    const transfer = new DataTransfer();
    transfer.items.add(file);
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
  }, bytes);
  await page.waitForFunction(() => document.body.dataset.program === 'EBOOT.PBP');
  await page.waitForFunction((before) => Number(document.body.dataset.frames) > before, frames);
  await web.waitForScreen(page, web.pngPixels(readFileSync(shot)).rgb, 'the package\'s menu');
  await page.context().close();
});

test('a runaway module ends with the native message and status while the page answers', async () => {
  const page = await web.openPage(shared.browser, shared.server, '?runaway-limit=1s');
  await web.waitForMenu(page);
  await page.setInputFiles('#open', join(web.MODULE_DIR, 'test_busy_loop.elf'));
  await page.waitForFunction(() => /running/.test(document.getElementById('status').textContent));
  // While the module spins, a click is answered, by the page and by the machine's worker.
  assert.match(await web.treeText(page), /^ms0:\n/);
  await page.waitForFunction(() => document.body.dataset.status === '2');
  assert.match(await status(page), /^handheld: runaway loop: thread user_main ran for 1\.\d s of wall-clock time without waiting \(\d+ system calls in that time, none of them blocking\), at PC 0x[0-9A-F]{8}\nstatus 2/);

  await page.click('#restart');
  await page.waitForFunction(() => !document.body.dataset.status && /running/.test(document.getElementById('status').textContent));
  await page.context().close();
});

test('a file that is no module shows the command line\'s load error', async () => {
  writeFileSync(join(shared.dir, 'broken.elf'), 'not a module file at all');
  const native = await web.handheld(['run', 'broken.elf', '--keys', 'stop'], { cwd: shared.dir });
  assert.equal(native.status, 1);
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.setInputFiles('#open', join(shared.dir, 'broken.elf'));
  await page.waitForFunction(() => document.body.dataset.status === '1');
  assert.equal(await status(page), native.stderr.trim() + '\nstatus 1 (Restart runs it again)');
  await page.context().close();
});

test('a session downloaded from the page replays natively to the same screen and tree', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.keyboard.press('x');
  await page.waitForFunction(() => document.body.dataset.renames === '1');
  await page.waitForTimeout(1300); // the message's second
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => document.body.dataset.renames === '2');
  await page.waitForTimeout(1300);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#session')]);
  const screen = await web.canvasPixels(page);
  const tree = await web.treeText(page);
  const script = join(shared.dir, 'session.keys');
  writeFileSync(script, readFileSync(await download.path()));
  assert.match(readFileSync(script, 'utf8'), /hold cross\n[^]*hold up\n[^]*stop\n$/);

  const stick = await web.demoStick(join(shared.dir, 'replay'));
  const shot = join(shared.dir, 'replay.png');
  const replay = await web.handheld(['run', join(web.PAGE, 'DATA.PSP'), '--ms0', stick, '--script', script, '--screenshot', shot]);
  assert.equal(replay.status, 0, replay.stderr);
  assert.equal(web.firstDifference(web.pngPixels(readFileSync(shot)).rgb, screen), null);
  const listed = await web.handheld(['run', join(web.PAGE, 'DATA.PSP'), '--ms0', stick, '--keys', 'ms0; stop']);
  assert.equal(listed.stdout, tree);
  await page.context().close();
});
