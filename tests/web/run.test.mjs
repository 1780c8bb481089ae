// Runs the page is given: a package dropped on the page runs as the command runs it; a runaway
// loop, a file too big for a module and a machine that dies show the command line's message and
// status while the page goes on answering; a session downloaded from the page replays natively;
// an idle menu lets the worker sleep.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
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

test('?runaway-limit=none is taken as the command takes it: a module that never waits goes on', async () => {
  const page = await web.openPage(shared.browser, shared.server, '?runaway-limit=none');
  await web.waitForMenu(page);
  await page.setInputFiles('#open', join(web.MODULE_DIR, 'test_busy_loop.elf'));
  await page.waitForFunction(() => /running/.test(document.getElementById('status').textContent));
  await page.waitForTimeout(2500);
  assert.equal(await page.evaluate(() => document.body.dataset.status), undefined);
  assert.match(await web.treeText(page), /^ms0:\n/); // and the page answers
  await page.context().close();
});

test('files refused before they are read, in the command\'s words', async () => {
  const big = join(shared.dir, 'big.elf');
  writeFileSync(big, Buffer.from([0x7f, 0x45, 0x4c, 0x46]));
  truncateSync(big, (64 << 20) + 1); // sparse: nothing of it is ever read
  const notModule = join(shared.dir, 'notes.txt');
  writeFileSync(notModule, 'not a module at all\n');
  const badPackage = join(shared.dir, 'EBOOT.PBP');
  writeFileSync(badPackage, Buffer.concat([Buffer.from('\0PBP'), Buffer.alloc(60, 0xff)]));
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  for (const file of [big, notModule, badPackage]) {
    const native = await web.handheld(['run', basename(file), '--keys', 'stop'], { cwd: shared.dir });
    assert.equal(native.status, 1, native.stderr);
    await page.evaluate(() => delete document.body.dataset.status);
    await page.setInputFiles('#open', file);
    await page.waitForFunction(() => document.body.dataset.status === '1');
    assert.equal(await status(page), native.stderr.trim() + '\nstatus 1');
  }
  await page.context().close();
});

// A machine that fails during a turn ends the run with its reason, whether it fails in its own code
// or in sending the page what the turn did; X starts a turn that draws, renames and sends the stick.
for (const [what, fail, says] of [
  // The worker's memory made full: it cannot grow, and what is left is taken.
  ['dies of a C++ exception', () => {
    WebAssembly.Memory.prototype.grow = () => { throw new RangeError('no more memory for this test'); };
    for (const size of [1 << 20, 1 << 16, 1 << 12, 1 << 8, 16])
      while (machine._malloc(size)) {}
  }, 'it ran out of memory'],
  ['cannot send the page its stick', () => {
    const post = self.postMessage.bind(self);
    self.postMessage = (message, transfer) => {
      if (message.type === 'stick') throw new DOMException('the stick cannot be sent', 'DataCloneError');
      return post(message, transfer);
    };
  }, 'the stick cannot be sent'],
]) {
  test(`a machine that ${what} says why`, async () => {
    const page = await web.openPage(shared.browser, shared.server);
    await web.waitForMenu(page);
    const [worker] = page.workers();
    await worker.evaluate(fail);
    await page.keyboard.press('x');
    await page.waitForFunction(() => document.body.dataset.status === '2');
    assert.equal(await status(page), `handheld: the machine stopped: ${says}\nstatus 2`);
    await page.context().close();
  });
}

test('a session downloaded after a reload replays natively, from the stick it started on, to the same screen and tree', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.keyboard.press('x'); // PSP/PHOTO hidden, kept; the session starts after the reload
  await page.waitForFunction(() => document.body.dataset.stickSaved === '1');
  await page.reload();
  await web.waitForMenu(page);
  const frames = await page.evaluate(() => Number(document.body.dataset.frames));
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => document.body.dataset.renames === '1');
  // Its message's second over, however late the machine runs: two pictures more, the message and
  // the menu again.
  await page.waitForFunction((before) => Number(document.body.dataset.frames) >= before + 2, frames);
  const dir = join(shared.dir, 'session');
  const { name, script } = await web.downloadSession(page, dir);
  assert.equal(name, 'zelvorandikast-session.zip');
  const screen = await web.canvasPixels(page);
  const tree = await web.treeText(page);
  assert.match(tree, /^ {2}PSP\/Secreto\/$/m);

  assert.match(script, /hold up\n[^]*stop\n$/);
  assert.doesNotMatch(script, /cross/);
  // The command the script names, run where the zip is, as a person would: the stick it ends with.
  const command = web.sessionCommand(script);
  assert.deepEqual(command, ['replay', 'zelvorandikast-session.zip']);
  const replay = await web.handheld([...command, '--ms0', 'replayed'], { cwd: dir });
  assert.equal(replay.status, 0, replay.stderr);
  assert.equal(replay.stdout, tree);
  // Its script, played as one's own with a screenshot: the same screen.
  const own = await web.handheld(['run', 'DATA.PSP', '--ms0', 'ms0', '--script', 'session.keys', '--time-limit', 'none',
    '--screenshot', 'replay.png'], { cwd: dir });
  assert.equal(own.status, 0, own.stderr);
  assert.equal(web.firstDifference(web.pngPixels(readFileSync(join(dir, 'replay.png'))).rgb, screen), null);
  await page.context().close();
});

// A module opened from a file, whatever the file is called (even as the session's own parts): its
// own name as the heading and in the session's name; the session's parts under their fixed names,
// replayed as the script's header says.
for (const file of ['colours.elf', 'session.keys', 'ms0']) {
  test(`a module opened as ${file}: its own name as heading and session name, the session's parts under fixed names`, async () => {
    const module = readFileSync(join(web.MODULE_DIR, 'test_colours.elf'));
    const path = join(shared.dir, 'named', file);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, module);
    const page = await web.openPage(shared.browser, shared.server);
    await web.waitForMenu(page);
    assert.equal(await page.locator('h1').innerText(), 'Zelvorandikast');
    await page.setInputFiles('#open', path);
    await page.waitForFunction(() => document.body.dataset.run === 'running' && document.body.dataset.program !== 'DATA.PSP');
    assert.equal(await page.locator('h1').innerText(), 'ZelvoTestColours');
    assert.equal(await page.title(), 'ZelvoTestColours');
    await page.keyboard.press('Enter'); // START leaves
    await page.waitForFunction(() => document.body.dataset.status === '0');
    const dir = join(shared.dir, 'named-' + file.replace(/\W/g, '_'));
    const { name, script } = await web.downloadSession(page, dir);
    assert.equal(name, 'zelvotestcolours-session.zip');
    assert.match(script, /^# /);
    assert.ok(readFileSync(join(dir, 'DATA.PSP')).equals(module), 'DATA.PSP is the module');
    assert.ok(statSync(join(dir, 'ms0')).isDirectory(), 'ms0 is the stick');
    assert.deepEqual(web.sessionCommand(script), ['replay', 'zelvotestcolours-session.zip']);
    const replay = await web.handheld(web.sessionCommand(script), { cwd: dir });
    assert.equal(replay.status, 0, replay.stderr);
    await page.context().close();
  });
}

test('an idle menu asleep: a few turns a second once its picture stands still, none at once, no frame sent', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.waitForTimeout(1500); // still for a second: the worker sleeps longer than a frame
  // The worker's counts as they stand (turns, frames, instructions, ...).
  const counts = () => page.evaluate(() => window.zelvoFigures.ask().then((f) => ({ ...f })));
  const before = await counts();
  const seconds = 3;
  await page.waitForTimeout(seconds * 1000);
  const after = await counts();
  // Only a turn cut at its bound may come back at once: one the worker lost the CPU during, on a
  // loaded machine. It goes on at once where it was cut: the worker's wake-ups are the others.
  assert.equal(after.busyTurns - before.busyTurns, 0, 'turns that came at once');
  assert.equal(after.frames - before.frames, 0, 'frames sent');
  const wakes = after.turns - before.turns - (after.cutTurns - before.cutTurns);
  // The menu reads the controller at each of the display's 60 frames a second; the worker runs
  // them about twice a second.
  assert.ok(wakes >= seconds && wakes <= seconds * 3, `${wakes} wake-ups in ${seconds} s`);
  assert.ok(after.instructions > before.instructions, 'the module runs meanwhile');

  // A key still counts at once: the next picture is the message.
  await page.keyboard.press('x');
  await page.waitForFunction(() => document.body.dataset.renames === '1').catch(async (error) => {
    const now = await counts();
    const state = await page.evaluate(() => [document.getElementById('status').textContent, document.body.dataset.renames]);
    const shown = ({ turns, cutTurns, frames, instructions }) => JSON.stringify({ turns, cutTurns, frames, instructions });
    throw new Error(`${error.message}; the worker before the key ${shown(after)}, now ${shown(now)}; ` +
                    `the status and renames ${JSON.stringify(state)}`);
  });
  await page.context().close();
});

// A press after a still menu: the worker, asleep for the still menu's long wake, wakes at the
// input and runs the machine to it, and the module's answer (at its next read of the controller)
// is pictured without another long sleep in between. A key on a desktop, a finger on a phone;
// X and O in turn, each after the menu has stood still long enough for the long sleeps.
for (const [what, device, press] of [
  ['a key', {}, (page, button) => page.keyboard.press(button === 'cross' ? 'x' : 'o')],
  ['a touch', { viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    (page, button) => page.locator(`#touch [data-button="${button}"]`).tap()],
]) {
  test(`${what} after a still menu is pictured at the module's next read, not at the still menu's next wake`, async () => {
    const page = await web.openPage(shared.browser, shared.server, '', device);
    await web.waitForMenu(page);
    const counts = () => page.evaluate(() => window.zelvoFigures.ask().then((f) => ({ ...f })));
    for (const [i, button] of ['cross', 'circle', 'cross'].entries()) {
      const { stillWaits } = await counts(); // the answers so far taken
      await page.waitForTimeout(2500);
      assert.ok((await counts()).stillWaits > stillWaits, 'the still menu never slept longer');
      const frames = await page.evaluate(() => Number(document.body.dataset.frames));
      await press(page, button);
      await page.waitForFunction((n) => document.body.dataset.renames === String(n), i + 1);
      await page.waitForFunction((n) => Number(document.body.dataset.frames) > n, frames);
      const { answers } = await counts();
      assert.ok(answers.length >= 1, 'no input answered by a picture');
      assert.equal(answers[0], 0, `long sleeps between the ${button} and its picture`);
    }
    await page.context().close();
  });
}
