// The Memory Stick in the browser and the controller: keys, a held key's repeats, a gamepad, polled
// only while one is connected and the run goes on; one tab at a time on the stick, the tree
// following it. (The stick as a zip out and in, and what it costs to keep: upload.test.mjs.)
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as web from './support.mjs';

const shared = web.fixture();

// In the page, before its scripts: a standard gamepad (window.testPad) that the page sees connected
// while testPad.connected, its polls counted (window.polls).
function stubGamepad() {
  const pad = { id: 'test pad', index: 0, connected: true, mapping: 'standard', axes: [0, 0, 0, 0],
                buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })) };
  window.testPad = pad;
  window.polls = 0;
  navigator.getGamepads = () => {
    ++window.polls;
    return [pad.connected ? pad : null];
  };
}

const hidden = (folder, as) => new RegExp(`^${folder}\\n  hidden as ${as}$`, 'm');

test('X hides PSP/PHOTO in the panel and on the stick, and a reload keeps it hidden', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  assert.match(await web.panelText(page), /^PSP\/PHOTO\n  present$/m);
  assert.match(await web.treeText(page), /^ {2}PSP\/PHOTO\/photo\.txt$/m);

  await page.keyboard.press('x');
  await page.waitForFunction(() => /hidden as PSP\/Secreto/.test(document.getElementById('panel').textContent));
  assert.match(await web.panelText(page), hidden('PSP/PHOTO', 'PSP/Secreto'));
  const tree = await web.treeText(page);
  assert.match(tree, /^ {2}PSP\/Secreto\/photo\.txt$/m);
  assert.doesNotMatch(tree, /PSP\/PHOTO/);
  await page.waitForFunction(() => Number(document.body.dataset.stickSaved) >= 1);

  await page.reload();
  await web.waitForMenu(page);
  assert.match(await web.panelText(page), hidden('PSP/PHOTO', 'PSP/Secreto'));
  assert.equal(await web.treeText(page), tree);

  // The reset button makes it the demo stick again.
  await page.click('#reset-stick');
  await page.waitForFunction(() => /^PSP\/PHOTO\n  present$/m.test(document.getElementById('panel').innerText));
  await page.context().close();
});

test('a key held 2.5 s acts at once and again each second while held, as the command acts on that hold', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await web.holdKey(page, 'x', 2.5);
  await page.waitForFunction(() => Number(document.body.dataset.renames) >= 2); // it repeats
  // A loaded machine may take the key's down or up later than they came, never sooner: the hold
  // the module saw is the session's, and the command, given that session, acts as many times.
  // Once the module has seen the key let go, it renames no more.
  const dir = join(shared.dir, 'held');
  let script = '';
  for (let tries = 0; !/^release cross$/m.test(script); ++tries) {
    assert.ok(tries < 20, 'the module never saw the key let go:\n' + script);
    await page.waitForTimeout(500);
    ({ script } = await web.downloadSession(page, dir));
  }
  const renames = Number(await page.evaluate(() => document.body.dataset.renames));
  // The session's script played as one's own, traced: its renames counted.
  const replay = await web.handheld(['run', 'DATA.PSP', '--ms0', 'ms0', '--script', 'session.keys',
    '--time-limit', 'none', '--trace'], { cwd: dir });
  assert.equal(replay.status, 0, replay.stderr);
  assert.equal(renames, replay.stdout.split('sceIoRename(').length - 1, script);
  await page.context().close();
});

test('a gamepad works by position: bottom face button cross, left face button square', async () => {
  const page = await web.openPage(shared.browser, shared.server, '', { setup: stubGamepad });
  await web.waitForMenu(page);
  for (const [button, folder, as] of [[0, 'PSP/PHOTO', 'PSP/Secreto'], [2, 'ISO', 'Carpeta Oculta']]) {
    await page.evaluate((b) => { window.testPad.buttons[b].pressed = true; }, button);
    await page.waitForTimeout(200);
    await page.evaluate((b) => { window.testPad.buttons[b].pressed = false; }, button);
    await page.waitForFunction(([f, a]) => document.getElementById('panel').textContent.includes(`${f}\n  hidden as ${a}`),
                               [folder, as]);
  }
  assert.match(await web.panelText(page), hidden('ISO', 'Carpeta Oculta'));
  await page.context().close();
});

test('gamepads are polled only while one is connected and the run goes on', async () => {
  const page = await web.openPage(shared.browser, shared.server, '', { setup: stubGamepad });
  await web.waitForMenu(page);
  const pollsIn = async (ms) => {
    const before = await page.evaluate(() => window.polls);
    await page.waitForTimeout(ms);
    return (await page.evaluate(() => window.polls)) - before;
  };
  // Polled again and again: however seldom a loaded machine gives the page's timers their turn.
  const polled = async (what) => {
    const before = await page.evaluate(() => window.polls);
    await page.waitForFunction((from) => window.polls > from + 10, before, { timeout: 10000 })
      .catch(() => assert.fail(what));
  };
  await polled('a connected pad is polled while the run goes on');
  await page.keyboard.press('p');
  assert.equal(await pollsIn(300), 0, 'paused');
  await page.keyboard.press('p');
  await polled('going on again');
  await page.evaluate(() => {
    window.testPad.connected = false;
    window.dispatchEvent(new Event('gamepaddisconnected'));
  });
  assert.equal(await pollsIn(300), 0, 'no pad connected');
  await page.evaluate(() => {
    window.testPad.connected = true;
    window.dispatchEvent(new Event('gamepadconnected'));
  });
  await polled('a pad connected again');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.body.dataset.status === '0');
  assert.equal(await pollsIn(300), 0, 'the run has ended');
  await page.context().close();
});

// Two tabs of one browser on one stick: the first runs and has hidden PSP/PHOTO, the second waits.
async function twoTabs() {
  const context = await shared.browser.newContext({ viewport: { width: 1400, height: 800 } });
  const first = await context.newPage();
  await first.goto(shared.server.url);
  await web.waitForMenu(first);
  await first.keyboard.press('x');
  await first.waitForFunction(() => document.body.dataset.stickSaved === '1');
  const second = await context.newPage();
  await second.goto(shared.server.url);
  await second.waitForFunction(() => document.body.dataset.stick === 'elsewhere');
  return { context, first, second };
}

test('a second tab says the stick is in use and takes it over; the first stops, says so and takes it back; nothing is lost', async () => {
  const { context, first, second } = await twoTabs();
  assert.match(await second.locator('#status').innerText(), /in use in another tab/);
  assert.equal(await second.locator('#screen-why').innerText(), 'The Memory Stick is in use in another tab.');
  // The first tab goes on meanwhile, and keeps what it does.
  await first.keyboard.press('s');
  await first.waitForFunction(() => document.body.dataset.stickSaved === '2');

  await second.getByRole('button', { name: 'Take it over' }).click();
  await first.waitForFunction(() => document.body.dataset.stick === 'elsewhere');
  assert.equal(await first.locator('#screen-why').innerText(), 'Another tab took the Memory Stick over.');
  assert.match(await first.locator('#screen-detail').innerText(), /what it did to the stick is kept/);
  await web.waitForMenu(second);
  const both = await web.panelText(second);
  assert.match(both, hidden('PSP/PHOTO', 'PSP/Secreto'));
  assert.match(both, hidden('ISO', 'Carpeta Oculta'));
  await second.keyboard.press('q');
  await second.waitForFunction(() => document.body.dataset.stickSaved === '1');

  // The first takes it back: the second stops and says so in turn.
  await first.getByRole('button', { name: 'Take it back' }).click();
  await second.waitForFunction(() => document.body.dataset.stick === 'elsewhere');
  await first.waitForFunction(() => /MUSIC\n {2}hidden as DATOS OCULTOS/.test(document.getElementById('panel').textContent));
  await first.keyboard.press('o'); // PSP/PHOTO shown again
  await first.waitForFunction(() => document.body.dataset.stickSaved === '1');

  // Closed, the first tab lets go: the second, waiting, runs again on the stick as it was left.
  await first.close();
  await second.waitForFunction(() => document.body.dataset.stick === undefined);
  await second.waitForFunction(() => /^PSP\/PHOTO\n {2}present$/m.test(document.getElementById('panel').innerText));
  const last = await web.panelText(second);
  assert.match(last, hidden('ISO', 'Carpeta Oculta'));
  assert.match(last, hidden('MUSIC', 'DATOS OCULTOS'));
  await context.close();
});

test('a tab that does not answer loses the stick after 5 s: its late change is refused, and it says so', async () => {
  const { context, first, second } = await twoTabs();

  // The first tab freezes as its run hands it a change to keep: its page stops where it would
  // write (a debugger's breakpoint), its machine goes on.
  const debug = await context.newCDPSession(first);
  await debug.send('Debugger.enable');
  const source = readFileSync(join(web.PAGE, 'page.js'), 'utf8').split('\n');
  const { breakpointId } = await debug.send('Debugger.setBreakpointByUrl', {
    urlRegex: 'page\\.js$', lineNumber: source.findIndex((line) => line.startsWith('function keepStick')) + 1 });
  const frozen = new Promise((resolve) => debug.once('Debugger.paused', resolve));
  await first.keyboard.press('s');
  await frozen;
  await debug.send('Debugger.removeBreakpoint', { breakpointId });

  await second.click('#screen-action');
  // Polled by a timer: a page's animation frames wait while another tab is stopped in a debugger.
  await second.waitForFunction(() => document.body.dataset.run === 'running', null, { polling: 100 });
  const kept = await web.panelText(second);
  assert.match(kept, hidden('PSP/PHOTO', 'PSP/Secreto'));
  assert.match(kept, /^ISO\n {2}present$/m, 'the frozen tab\'s change never reached the stick');

  await debug.send('Debugger.resume');
  await first.waitForFunction(() => document.body.dataset.stick === 'elsewhere');
  assert.match(await first.locator('#status').innerText(), /did not answer.*not kept/s);
  // Its late write changed nothing: the stick, read again by the second tab alone, is as it was.
  await first.close();
  await second.reload();
  await web.waitForMenu(second);
  assert.equal(await web.panelText(second), kept);
  await context.close();
});

test('the tree, once shown, follows every rename and a reset', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  assert.match(await web.treeText(page), /^ {2}PSP\/PHOTO\/photo\.txt$/m);
  await page.keyboard.press('x');
  await page.waitForFunction(() => /^ {2}PSP\/Secreto\/photo\.txt$/m.test(document.getElementById('tree').textContent));
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => /^ {2}VD\/clip\.txt$/m.test(document.getElementById('tree').textContent));
  await page.click('#reset-stick');
  await page.waitForFunction(() => /^ {2}PSP\/PHOTO\/photo\.txt$/m.test(document.getElementById('tree').textContent) &&
                                   /^ {2}VIDEO\/clip\.txt$/m.test(document.getElementById('tree').textContent));
  assert.ok(await page.locator('#tree').isVisible());
  await page.context().close();
});
