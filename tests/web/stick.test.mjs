// The Memory Stick in the browser and the controller: keys, a held key's repeats, a gamepad, polled
// only while one is connected and the run goes on.
import assert from 'node:assert/strict';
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

test('a key held 2.5 s acts three times, a second apart', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.keyboard.down('x');
  await page.waitForTimeout(2500);
  await page.keyboard.up('x');
  await page.waitForFunction(() => document.body.dataset.renames === '3');
  await page.waitForTimeout(1500); // and no more once let go
  assert.equal(await page.evaluate(() => document.body.dataset.renames), '3');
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
  assert.ok(await pollsIn(300) > 10, 'a connected pad is polled while the run goes on');
  await page.keyboard.press('p');
  assert.equal(await pollsIn(300), 0, 'paused');
  await page.keyboard.press('p');
  assert.ok(await pollsIn(300) > 10, 'going on again');
  await page.evaluate(() => {
    window.testPad.connected = false;
    window.dispatchEvent(new Event('gamepaddisconnected'));
  });
  assert.equal(await pollsIn(300), 0, 'no pad connected');
  await page.evaluate(() => {
    window.testPad.connected = true;
    window.dispatchEvent(new Event('gamepadconnected'));
  });
  assert.ok(await pollsIn(300) > 10, 'a pad connected again');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.body.dataset.status === '0');
  assert.equal(await pollsIn(300), 0, 'the run has ended');
  await page.context().close();
});
