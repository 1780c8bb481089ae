// The canvas shows exactly the pixels of the native --screenshot at the same moment: the menu, a
// message, the farewell (32-bit pixels) and the test module that prints in colour in each 16-bit
// format; F12 downloads a compressed PNG of those pixels. For everyone: the live region for screen
// readers holds the screen's text as the native text reader reads it, every control has a name, and
// the keyboard's focus shows wherever it goes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as web from './support.mjs';

const MODULE = join(web.PAGE, 'DATA.PSP');
const shared = web.fixture();

// The native run's last screen, on a demo Memory Stick of its own.
let runs = 0;
async function nativeScreen(module, keys, extra = []) {
  const here = join(shared.dir, String(++runs));
  const stick = await web.demoStick(here);
  const shot = join(here, 'screen.png');
  const run = await web.handheld(['run', module, '--ms0', stick, '--keys', keys, '--screenshot', shot, ...extra]);
  assert.ok(run.status === 0, run.stderr);
  return web.pngPixels(readFileSync(shot)).rgb;
}

test('the menu, a message and the farewell are the native screenshot pixel for pixel', async () => {
  const [menu, message, farewell] = await Promise.all([
    nativeScreen(MODULE, 'wait 500ms; stop'),
    nativeScreen(MODULE, 'wait 500ms; press cross; wait 300ms; stop'),
    nativeScreen(MODULE, 'wait 500ms; press start; wait 3s'),
  ]);
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForScreen(page, menu, 'the menu');

  // F12: a PNG of the same pixels, compressed (stored, they take 392 KB).
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('F12')]);
  assert.match(download.suggestedFilename(), /^zelvorandikast-\d{8}-\d{6}\.png$/);
  const file = readFileSync(await download.path());
  assert.ok(file.length < 40000, `the screenshot takes ${file.length} bytes`);
  const png = web.pngPixels(file);
  assert.equal(png.width, 480);
  assert.equal(png.height, 272);
  assert.equal(web.firstDifference(png.rgb, menu), null);

  // Held, X shows its message again every second: on a loaded machine, where a paced clock
  // catches up on lost time, one second of it may pass faster than the canvas is read.
  await page.keyboard.down('x');
  await web.waitForScreen(page, message, 'the message while X is held');
  await page.keyboard.up('x');
  await web.waitForScreen(page, menu, 'the menu again');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.body.dataset.status === '0');
  assert.equal(web.firstDifference(await web.canvasPixels(page), farewell), null);
  assert.match(await page.locator('#status').innerText(),
               /^handheld: the module left through sceKernelExitGame\nstatus 0/);
  await page.context().close();
});

// The live region's rows, trailing blanks left out, as the native --screen-text prints them.
const rowsOf = (text) => {
  const rows = text.split('\n').map((row) => row.trimEnd());
  while (rows.length && !rows[rows.length - 1]) rows.pop();
  return rows;
};
// Waits until the polite live region's rows are `rows`.
const waitForLiveRows = (page, rows) => page.waitForFunction((expected) => {
  const region = document.getElementById('screen-text');
  return region.getAttribute('aria-live') === 'polite' &&
    JSON.stringify([...region.children].map((row) => row.textContent)) === expected;
}, JSON.stringify(rows));

test('the live region holds the screen\'s text as the native text reader reads it: the menu, then a message', async () => {
  const texts = [];
  for (const keys of ['wait 500ms; stop', 'wait 500ms; press cross; wait 300ms; stop']) {
    const stick = await web.demoStick(join(shared.dir, String(++runs)));
    const run = await web.handheld(['run', MODULE, '--ms0', stick, '--keys', keys, '--screen-text']);
    assert.equal(run.status, 0, run.stderr);
    texts.push(rowsOf(run.stdout));
  }
  assert.match(texts[0].join('\n'), /Pulse X para Ocultar la Carpeta PHOTO/);
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  assert.equal(await page.locator('#screen-text').getAttribute('lang'), 'es', 'the screen\'s text is Spanish');
  await waitForLiveRows(page, texts[0]);
  await page.keyboard.down('x');
  await waitForLiveRows(page, texts[1]);
  await page.keyboard.up('x');
  await page.context().close();
});

test('every control has an accessible name, and the keyboard\'s focus shows on each, on a desktop and a phone', async () => {
  for (const device of [{}, { viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true }]) {
    const page = await web.openPage(shared.browser, shared.server, '', device);
    await web.waitForMenu(page);
    const { nodes } = await (await page.context().newCDPSession(page)).send('Accessibility.getFullAXTree');
    const controls = nodes.filter((node) => !node.ignored && ['button', 'link'].includes(node.role?.value));
    assert.ok(controls.length >= (device.hasTouch ? 20 : 8), `${controls.length} controls`);
    for (const control of controls)
      assert.ok(control.name?.value?.trim(), 'a control without a name: ' + JSON.stringify(control));
    // Tab through them all, to the page's end.
    const focused = [];
    for (;;) {
      await page.keyboard.press('Tab');
      const [name, outline] = await page.evaluate(() => {
        const element = document.activeElement;
        if (element === document.body) return [null, false];
        const shown = (e) => e && getComputedStyle(e).outlineStyle !== 'none' && parseFloat(getComputedStyle(e).outlineWidth) >= 2;
        return [element.getAttribute('aria-label') || element.textContent.trim() || element.id,
                shown(element) || shown(element.labels?.[0])];
      });
      if (name === null) break;
      assert.ok(outline, `the focus on ${name} does not show`);
      focused.push(name);
      assert.ok(focused.length <= controls.length, 'Tab never comes back: ' + focused);
    }
    assert.equal(focused.length, controls.length);
    await page.context().close();
  }
});

for (const format of ['0', '1', '2']) {
  test(`the colour test module in 16-bit format ${format} is the native screenshot pixel for pixel`, async () => {
    const module = join(web.MODULE_DIR, 'test_colours.elf');
    const expected = await nativeScreen(module, 'wait 500ms; stop', ['--arg', format]);
    const page = await web.openPage(shared.browser, shared.server, '?arg=' + format);
    await page.setInputFiles('#open', module);
    await web.waitForScreen(page, expected, `the colours in format ${format}`);
    await page.context().close();
  });
}
