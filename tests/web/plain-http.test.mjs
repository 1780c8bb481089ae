// The page as a phone on the same network reaches it: by a host name that is not localhost, over
// plain HTTP, where the browser gives no secure context (no Web Locks, no service worker, no
// crypto.randomUUID). It plays, says once what it leaves out, and still runs the stick in one tab
// at a time.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import * as web from './support.mjs';

const HOST = 'handheld.test'; // mapped to the loopback address: no name leaves this machine
const shared = {};
before(async () => {
  shared.server = await web.serve();
  shared.browser = await web.launch([`--host-resolver-rules=MAP ${HOST} 127.0.0.1`]);
  shared.url = shared.server.url.replace('127.0.0.1', HOST);
});
after(async () => {
  await shared.browser?.close();
  shared.server?.close();
});

const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

// A tab of `context` at the page, with what goes wrong in it noted in `problems`.
async function openTab(context, problems) {
  const page = await context.newPage();
  page.on('pageerror', (error) => problems.push('page: ' + error.message));
  page.on('console', (message) => message.type() === 'error' && problems.push('console: ' + message.text()));
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(shared.url);
  return page;
}

test('a phone on plain HTTP plays: a touch on cross hides PHOTO, one line says what needs HTTPS, nothing throws', async () => {
  const context = await shared.browser.newContext(PHONE);
  const problems = [];
  const page = await openTab(context, problems);
  await web.waitForMenu(page);
  assert.equal(await page.evaluate(() => window.isSecureContext), false, 'the test page is not plain HTTP');
  assert.equal(await page.locator('#plain-http').innerText(),
               'Served over plain HTTP: offline play, adding to the home screen and the one-tab lock need HTTPS or localhost.');
  assert.equal(await page.evaluate(() => document.body.dataset.layout), 'upright');
  await page.locator('#touch [data-button="cross"]').tap();
  await page.waitForFunction(() => /hidden as PSP\/Secreto/.test(document.getElementById('panel').textContent));
  await page.waitForFunction(() => document.body.dataset.stickSaved === '1');
  assert.deepEqual(problems, []);
  await context.close();
});

test('on plain HTTP two tabs still share the stick one at a time, and nothing is lost', async () => {
  const context = await shared.browser.newContext({ viewport: { width: 1280, height: 720 } });
  const problems = [];
  const first = await openTab(context, problems);
  await web.waitForMenu(first);
  await first.keyboard.press('x');
  await first.waitForFunction(() => document.body.dataset.stickSaved === '1');
  const second = await openTab(context, problems);
  await second.waitForFunction(() => document.body.dataset.stick === 'elsewhere');
  assert.equal(await second.locator('#screen-why').innerText(), 'The Memory Stick is in use in another tab.');

  await second.getByRole('button', { name: 'Take it over' }).click();
  await first.waitForFunction(() => document.body.dataset.stick === 'elsewhere');
  await web.waitForMenu(second);
  assert.match(await web.panelText(second), /^PSP\/PHOTO\n {2}hidden as PSP\/Secreto$/m);
  await second.keyboard.press('s');
  await second.waitForFunction(() => document.body.dataset.stickSaved === '1');

  // Closed, the second lets go: the first runs again on the stick as the second left it.
  await second.close({ runBeforeUnload: true });
  await first.waitForFunction(() => document.body.dataset.run === 'running' && document.body.dataset.stick === undefined);
  await first.waitForFunction(() => /^ISO\n {2}hidden as Carpeta Oculta$/m.test(document.getElementById('panel').innerText));
  assert.match(await web.panelText(first), /^PSP\/PHOTO\n {2}hidden as PSP\/Secreto$/m);
  assert.deepEqual(problems, []);
  await context.close();
});
