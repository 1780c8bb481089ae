// A module of one's own in the page, as docs/own-module.md has it played there: examples/hello,
// opened with "Open module or EBOOT.PBP...", greets, counts the presses of X and leaves on START,
// its screen's text the same as the native command reads.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import * as web from './support.mjs';

const shared = web.fixture();
const HELLO = join(web.MODULE_DIR, 'hello.elf');

// The live region's text, as rows.
const liveText = (page) => page.evaluate(() =>
  [...document.getElementById('screen-text').children].map((row) => row.textContent).join('\n'));
const waitForLive = (page, pattern) => page.waitForFunction((source) =>
  new RegExp(source).test([...document.getElementById('screen-text').children].map((row) => row.textContent).join('\n')),
  pattern.source);

test('examples/hello opened on the page counts two presses of X and leaves on START', async () => {
  const stick = await web.demoStick(join(shared.dir, 'native'));
  const native = await web.handheld(['run', HELLO, '--ms0', stick, '--screen-text', '--keys',
                                     'wait 0.5s; press cross; wait 0.1s; press cross; wait 0.1s; stop']);
  assert.equal(native.status, 0, native.stderr);
  assert.match(native.stdout, /X pressed: 2/);

  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.setInputFiles('#open', HELLO);
  await page.waitForFunction(() => document.body.dataset.program === 'hello.elf');
  await waitForLive(page, /^Hello from a module of my own!\nX counts, START leaves\./);
  for (const count of [1, 2]) {
    await page.keyboard.press('x');
    await waitForLive(page, new RegExp(`X pressed: ${count}`));
  }
  const rows = (text) => text.split('\n').map((row) => row.trimEnd()).filter((row) => row);
  assert.deepEqual(rows(await liveText(page)), rows(native.stdout));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.body.dataset.status === '0');
  assert.match(await page.locator('#status').innerText(),
               /^handheld: the module left through sceKernelExitGame\nstatus 0/);
  await page.context().close();
});
