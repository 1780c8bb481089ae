// The Memory Stick in the browser and the controller: keys, a held key's repeats, a gamepad.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as web from './support.mjs';

const shared = web.fixture();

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
  const page = await web.openPage(shared.browser, shared.server, '', { setup: () => {
    const pad = { id: 'test pad', index: 0, connected: true, mapping: 'standard', axes: [0, 0, 0, 0],
                  buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })) };
    window.testPad = pad;
    navigator.getGamepads = () => [pad];
  } });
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
