// How a run ends, said where a person looks: a file that cannot be loaded (the command line's
// message over the screen, the stick still shown, what makes no sense then disabled, the page's
// own module a click away), the application leaving through START (and started again), and the
// page opened from disk instead of served.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';
import * as web from './support.mjs';

const shared = web.fixture();

const note = (page) => page.evaluate(() => ({
  shown: !document.getElementById('screen-note').hidden,
  why: document.getElementById('screen-why').textContent,
  detail: document.getElementById('screen-detail').textContent,
  action: document.getElementById('screen-action').textContent,
}));
const disabled = (page) => page.evaluate(() =>
  ['pause', 'session', 'shot', 'restart'].filter((id) => document.getElementById(id).disabled));

test('a file that cannot be loaded: the reason over the screen, the stick still shown, then "Play Zelvorandikast"', async () => {
  writeFileSync(join(shared.dir, 'broken.elf'), 'not a module file at all');
  const native = await web.handheld(['run', 'broken.elf', '--keys', 'stop'], { cwd: shared.dir });
  assert.equal(native.status, 1);
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.keyboard.press('x'); // a stick no longer the demo's
  await page.waitForFunction(() => document.body.dataset.renames === '1');
  await page.setInputFiles('#open', join(shared.dir, 'broken.elf'));
  await page.waitForFunction(() => document.body.dataset.status === '1');

  assert.equal(await page.locator('#status').innerText(), native.stderr.trim() + '\nstatus 1');
  assert.deepEqual(await note(page), { shown: true, why: 'broken.elf cannot be loaded.',
                                       detail: native.stderr.trim(), action: 'Play Zelvorandikast' });
  assert.match(await web.panelText(page), /^PSP\/PHOTO\n {2}hidden as PSP\/Secreto$/m);
  assert.match(await web.treeText(page), /^ {2}PSP\/Secreto\/photo\.txt$/m);
  assert.deepEqual(await disabled(page), ['pause', 'session', 'shot', 'restart']);
  // F12 gives nothing to download.
  let downloads = 0;
  page.on('download', () => ++downloads);
  await page.keyboard.press('F12');
  await page.waitForTimeout(300);
  assert.equal(downloads, 0);

  await page.click('#screen-action');
  await web.waitForMenu(page);
  await page.waitForFunction(() => document.body.dataset.run === 'running');
  assert.equal(await page.evaluate(() => document.body.dataset.program), 'DATA.PSP');
  assert.equal((await note(page)).shown, false);
  assert.deepEqual(await disabled(page), []);
  await page.context().close();
});

test('after START the page says the application ended, and "Start again" starts it again', async () => {
  const page = await web.openPage(shared.browser, shared.server);
  await web.waitForMenu(page);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.body.dataset.status === '0');
  assert.deepEqual(await note(page), { shown: true, why: 'The application ended.', detail: '', action: 'Start again' });
  assert.deepEqual(await disabled(page), ['pause']);
  const frames = Number(await page.evaluate(() => document.body.dataset.frames));
  await page.getByRole('button', { name: 'Start again' }).click();
  await page.waitForFunction(() => document.body.dataset.run === 'running');
  await page.waitForFunction((before) => Number(document.body.dataset.frames) > before, frames); // the menu again
  assert.equal((await note(page)).shown, false);
  await page.keyboard.press('x'); // the menu answers again
  await page.waitForFunction(() => document.body.dataset.renames === '1');
  await page.context().close();
});

test('opened from disk, the page says in one line that it must be served, and how', async () => {
  const context = await shared.browser.newContext();
  const page = await context.newPage();
  await page.goto(pathToFileURL(join(web.PAGE, 'index.html')).href);
  const status = await page.locator('#status').innerText();
  assert.equal(status, 'This page must be served, not opened as a file: python3 -m http.server -d ' +
                       `'${web.PAGE.replace(/\/$/, '')}' 8000 --bind 127.0.0.1, then open http://127.0.0.1:8000/`);
  assert.equal((await note(page)).why, status);
  await context.close();
});
