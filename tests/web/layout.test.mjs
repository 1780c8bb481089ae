// The page as a handheld is held, on phones upright and sideways and on desktops: the expected
// scale, the canvas on whole device pixels and drawn without blending, nothing cut and no sideways
// scrolling, the pad where the hands are; on touch screens every button reaches the machine, two
// fingers hold two buttons, and a finger that slides moves from one button to the next.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import * as web from './support.mjs';

const shared = web.fixture();

const phone = (width, height, deviceScaleFactor) =>
  ({ viewport: { width, height }, deviceScaleFactor, isMobile: true, hasTouch: true });
const desktop = (width, height) => ({ viewport: { width, height }, deviceScaleFactor: 1 });

// The screen's scale in device pixels per pixel: whole, or filling the width where no whole scale
// fills three quarters of it (360 x 740 at 2: 480 of 720 device pixels would be two thirds).
const SCREENS = [
  { name: 'a phone upright, 390 x 844 at 3', device: phone(390, 844, 3), layout: 'upright', scale: 2 },
  { name: 'a phone upright, 360 x 740 at 2', device: phone(360, 740, 2), layout: 'upright', scale: 1.5 },
  { name: 'a phone upright, 412 x 915 at 2.625', device: phone(412, 915, 2.625), layout: 'upright', scale: 2 },
  // Filling the width at its scale, the screen would be 469.2 device pixels high.
  { name: 'a phone upright, 414 x 896 at 2', device: phone(414, 896, 2), layout: 'upright', scale: 1.725 },
  { name: 'a phone upright, 320 x 568 at 2', device: phone(320, 568, 2), layout: 'upright', scale: 1 },
  { name: 'a phone sideways, 844 x 390 at 3', device: phone(844, 390, 3), layout: 'sideways', scale: 3 },
  // Narrower than the page before it is laid out: the browser zooms out until it is.
  { name: 'a phone sideways, 640 x 360 at 3', device: phone(640, 360, 3), layout: 'sideways', scale: 2 },
  { name: 'a laptop, 1280 x 720', device: desktop(1280, 720), layout: 'desktop', scale: 2 },
  { name: 'a desktop, 1920 x 1080', device: desktop(1920, 1080), layout: 'desktop', scale: 3 },
  { name: 'a 4K desktop, 3840 x 2160', device: desktop(3840, 2160), layout: 'desktop', scale: 7 },
  // Narrower than the screen: no whole scale fits.
  { name: 'a narrow desktop window, 400 x 800', device: desktop(400, 800), layout: 'desktop', scale: 0.8 },
];
const TOUCH_BUTTONS = ['up', 'down', 'left', 'right', 'triangle', 'circle', 'cross', 'square', 'l', 'r',
                       'select', 'start'];

// Where each part is, in CSS pixels, and the window's measures.
function measure(page) {
  return page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    const touch = document.body.classList.contains('touch');
    const controls = touch ? '#touch [data-button], #fullscreen' : '.controls button:not([hidden]), .controls label';
    return {
      layout: document.body.dataset.layout,
      ratio: window.devicePixelRatio,
      view: { width: window.innerWidth, height: window.innerHeight },
      scrollWidth: document.documentElement.scrollWidth,
      screen: box(document.getElementById('screen')),
      controls: [...document.querySelectorAll(controls)].map((e) => ({ name: e.dataset.button || e.textContent.trim(), ...box(e) })),
      cluster: Object.fromEntries(['pad-left', 'pad-right', 'pad-middle'].map((id) => [id, box(document.getElementById(id))])),
    };
  });
}

const inView = (box, view) => box.left >= 0 && box.top >= 0 && box.right <= view.width + 0.01 && box.bottom <= view.height + 0.01;

// The canvas as the display shows it, read from a screenshot at the display's own pixels: at a
// whole scale each pixel is a block of exactly that many device pixels; filling the room, each
// device pixel is one of the nearest pixels', never a blend of two.
async function expectCrisp(page, at, scale) {
  const pixels = await web.canvasPixels(page);
  const shot = web.pngPixels(await page.screenshot({ scale: 'device' }));
  const [x0, y0] = [Math.round(at.left * at.ratio), Math.round(at.top * at.ratio)];
  const [width, height] = [Math.round(at.width * at.ratio), Math.round(at.height * at.ratio)];
  const same = (x, y, sx, sy) => {
    if (sx < 0 || sy < 0 || sx >= 480 || sy >= 272) return false;
    const a = ((y0 + y) * shot.width + x0 + x) * 3, b = (sy * 480 + sx) * 3;
    return shot.rgb[a] === pixels[b] && shot.rgb[a + 1] === pixels[b + 1] && shot.rgb[a + 2] === pixels[b + 2];
  };
  const whole = Number.isInteger(scale);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const [sx, sy] = [Math.floor((x + 0.5) * 480 / width), Math.floor((y + 0.5) * 272 / height)];
      if (same(x, y, sx, sy)) continue;
      if (!whole && [-1, 0, 1].some((dy) => [-1, 0, 1].some((dx) => same(x, y, sx + dx, sy + dy)))) continue;
      assert.fail(`the display's pixel (${x}, ${y}) of the canvas is not its pixel (${sx}, ${sy})`);
    }
}

// Fingers on the screen, through the browser's own touch input: `points` down for 80 ms, each
// then moved along `moves` (lists of points), `whileDown()` looked at, then all up.
async function touch(page, cdp, points, { moves = [], whileDown } = {}) {
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: points });
  await page.waitForTimeout(80);
  for (const touchPoints of moves) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints });
  if (moves.length) await page.waitForTimeout(80);
  if (whileDown) await whileDown();
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await page.waitForTimeout(40);
}
const heldOnPage = (page) => page.evaluate(() => [...document.querySelectorAll('#touch .held')].map((e) => e.dataset.button).sort());

// The buttons held together at each step of a recorded session.
function heldSets(session) {
  const held = new Set(), sets = [];
  for (const line of session.split('\n')) {
    const [command, ...names] = line.split(' ');
    if (command === 'hold') names.forEach((name) => held.add(name));
    else if (command === 'release') names.forEach((name) => held.delete(name));
    else continue;
    sets.push([...held].sort().join(' '));
  }
  return sets;
}

const centre = (control, id = 0) => ({ x: (control.left + control.right) / 2, y: (control.top + control.bottom) / 2, id });

for (const screen of SCREENS) {
  test(`${screen.name}: the ${screen.layout} layout at scale ${screen.scale}, on whole device pixels, everything in view`, async () => {
    const page = await web.openPage(shared.browser, shared.server, '', screen.device);
    await web.waitForMenu(page);
    const at = await measure(page);
    assert.equal(at.layout, screen.layout);
    assert.ok(at.scrollWidth <= at.view.width, `the page is ${at.scrollWidth} pixels wide in a window of ${at.view.width}`);
    assert.ok(inView(at.screen, at.view), 'the screen is cut: ' + JSON.stringify(at.screen));
    for (const control of at.controls)
      assert.ok(inView(control, at.view), `${control.name} is out of view: ` + JSON.stringify(control));
    const device = ['left', 'top', 'width', 'height'].map((side) => at.screen[side] * at.ratio);
    for (const length of device)
      assert.ok(Math.abs(length - Math.round(length)) < 0.01, 'the canvas is not on whole device pixels: ' + device);
    assert.ok(Math.abs(device[2] - 480 * screen.scale) < 0.01, `the canvas is ${device[2]} device pixels wide`);
    assert.equal(await page.evaluate(() => document.body.dataset.scale), String(screen.scale));
    await expectCrisp(page, { ...at.screen, ratio: at.ratio }, screen.scale);

    // The pad where the hands are: sideways beside the screen, upright under it.
    const { 'pad-left': left, 'pad-right': right, 'pad-middle': middle } = at.cluster;
    if (screen.layout === 'sideways') {
      assert.ok(left.right <= at.screen.left && right.left >= at.screen.right, 'the clusters are not beside the screen');
      assert.ok(middle.top >= at.screen.bottom, 'SELECT and START are not under the screen');
      // Held by both hands: the screen in the middle, each part centred from top to bottom.
      const centred = (from, to, room) => Math.abs((from + to) / 2 - room / 2) <= 1;
      assert.ok(centred(at.screen.left, at.screen.right, at.view.width), 'the screen is off the middle: ' + JSON.stringify(at.screen));
      for (const [what, from, to] of [['the D-pad', left.top, left.bottom], ['the face buttons', right.top, right.bottom],
                                      ['the screen with SELECT and START', at.screen.top, middle.bottom]])
        assert.ok(centred(from, to, at.view.height), `${what} from ${from} to ${to} is off the middle of ${at.view.height}`);
    } else if (screen.layout === 'upright') {
      assert.ok(Math.min(left.top, right.top, middle.top) >= at.screen.bottom, 'the pad is not under the screen');
      assert.ok(left.right <= right.left, 'the D-pad is not left of the face buttons');
    }

    // A second tab on the same stick: why it waits and the button that takes the stick, over its
    // screen and in view, whatever the size.
    const second = await page.context().newPage();
    await second.goto(shared.server.url);
    await second.waitForFunction(() => document.body.dataset.stick === 'elsewhere');
    const note = await second.evaluate(() => {
      const box = (id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      };
      return { screen: box('screen-box'), why: box('screen-why'), action: box('screen-action'),
               text: document.getElementById('screen-action').textContent,
               view: { width: window.innerWidth, height: window.innerHeight } };
    });
    assert.equal(note.text, 'Take it over');
    const within = (inner, outer) => inner.left >= outer.left - 0.01 && inner.top >= outer.top - 0.01 &&
      inner.right <= outer.right + 0.01 && inner.bottom <= outer.bottom + 0.01;
    for (const part of ['why', 'action']) {
      assert.ok(inView(note[part], note.view), `the second tab's ${part} is out of view: ` + JSON.stringify(note));
      assert.ok(within(note[part], note.screen), `the second tab's ${part} is not over its screen: ` + JSON.stringify(note));
    }
    await page.context().close();
  });

  if (screen.layout === 'desktop') continue;

  test(`${screen.name}: each touch button reaches the machine, two fingers hold two, a finger slides`, async () => {
    const page = await web.openPage(shared.browser, shared.server, '', screen.device);
    await web.waitForMenu(page);
    // The colour test module reads the controller at every frame until START: every button counts.
    await page.setInputFiles('#open', join(web.MODULE_DIR, 'test_colours.elf'));
    await page.waitForFunction(() => document.body.dataset.run === 'running' && document.body.dataset.program === 'test_colours.elf');
    const cdp = await page.context().newCDPSession(page);
    const at = await measure(page);
    const control = (name) => at.controls.find((c) => c.name === name);

    // Two fingers: both held at once, and shown held.
    await touch(page, cdp, [centre(control('up'), 1), centre(control('cross'), 2)],
                { whileDown: async () => assert.deepEqual(await heldOnPage(page), ['cross', 'up']) });
    // A slide from left over to down: left let go as down is held.
    const [from, to] = [centre(control('left'), 3), centre(control('down'), 3)];
    const moves = [0.25, 0.5, 0.75, 1].map((f) => [{ id: 3, x: from.x + (to.x - from.x) * f, y: from.y + (to.y - from.y) * f }]);
    await touch(page, cdp, [from], { moves, whileDown: async () => assert.deepEqual(await heldOnPage(page), ['down']) });
    // A tap on each button, START last, which ends the run.
    for (const name of TOUCH_BUTTONS) await touch(page, cdp, [centre(control(name))]);
    await page.waitForFunction(() => document.body.dataset.status === '0');
    const { script: session } = await web.downloadSession(page, join(shared.dir, screen.name.replace(/\W+/g, '-')));
    assert.ok(heldSets(session).includes('cross up'), 'two fingers: ' + session);
    assert.match(session, /^hold left\n(wait \S+\n)?release left\n(wait \S+\n)?hold down$/m, 'the slide: ' + session);
    // The full-screen button.
    await page.click('#fullscreen');
    await page.waitForFunction(() => document.fullscreenElement === document.documentElement &&
                               document.getElementById('fullscreen').textContent === 'Leave full screen');
    const held = session.split('\n').filter((line) => line.startsWith('hold ')).map((line) => line.slice(5)).join(' ').split(' ');
    for (const name of TOUCH_BUTTONS)
      assert.ok(held.includes(name), `a tap on ${name} never reached the machine: ` + session);
    await page.context().close();
  });
}
