// The page's figures, measured in Debian's chromium from a loopback server (make web-figures):
//   node scripts/web-figures.mjs PAGE_DIR BUILD_DIR [BEFORE_PAGE_DIR]
// With BEFORE_PAGE_DIR (an earlier build's page), the latency, idle and storm figures are taken for
// both, one after the other in the same minutes. FIGURES=latency,idle,storm,load,core,frame,files
// takes only those (all by default).
// - page load to the first complete menu: from the start of navigation to the first frame that
//   shows the menu as it stands once drawn (medians of first visits in fresh contexts and of
//   reloads), with the steps of each load; beside it, in the same minutes, the same for a blank
//   page whose worker posts one message: what any page with a worker costs on this machine;
// - the core in the page: guest instructions per second of time in turns on the CPU-bound module
//   (test_effect.elf), over a few seconds once the engine has optimised it;
// - a frame: render() in the worker, its RGBA copy and the canvas's putImageData (median, 95th),
//   on test_plasma.elf, whose every frame changes;
// - the idle menu's cost: the CPU time of all the browser's processes over 10 s while the menu
//   waits for a button, as a share of one core (the median of three windows), with the worker's
//   turns and frames meanwhile;
// - the page's files, plain and gzip-compressed (level 9);
// - a press after a still menu: from the input's own event time (a key's keydown, a finger's
//   pointerdown) to the canvas's first change after it (putImageData), after 0.3, 1.2 and 2.5 s
//   of a menu standing still, keys on a desktop and taps of 80 ms on a phone (median, 95th
//   percentile);
// - a storm of renames: the browser's memory (the proportional set size of all its processes)
//   while test_rename_storm renames every millisecond on a 10 MB stick, over 30 s.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const [pageDir, buildDir, beforeDir] = process.argv.slice(2);
const wanted = new Set((process.env.FIGURES || 'load,idle,core,frame,files,latency,storm').split(','));
if (!pageDir || !buildDir) {
  console.error('usage: node scripts/web-figures.mjs PAGE_DIR BUILD_DIR');
  process.exit(1);
}
process.env.ZELVO_WEB_PAGE = pageDir;
process.env.ZELVO_HANDHELD ||= join(buildDir, 'handheld/handheld');
process.env.ZELVO_MODULE_DIR ||= join(buildDir, 'module');
const web = await import('../tests/web/support.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.floor(values.length * p)];
const ms = (value) => value.toFixed(2) + ' ms';

// Long enough for any load here to be over: the page is left alone meanwhile.
const LOAD_WITHIN_MS = 2500;
const PRESSES = 12; // after each stillness, for each way and build
const STILL_SECONDS = [0.3, 1.2, 2.5];
const STORM_CAP = 4 * 2 ** 30; // bytes

const server = await web.serve();
const browser = await web.launch();
const blankDir = blankPage();
const blank = { first: [], again: [], server: await web.serve(blankDir) };
try {
  if (wanted.has('latency')) await latencyFigures();
  if (wanted.has('storm')) await stormFigures();
  if (wanted.has('idle')) {
    for (const [name, dir] of builds()) {
      const at = await web.serve(dir);
      await idleFigure(name, at);
      at.close();
    }
  }
  if (wanted.has('load')) await loadFigures();
  if (wanted.has('core')) await coreFigure();
  if (wanted.has('frame')) await frameFigure();
} finally {
  await browser.close();
  server.close();
  blank.server.close();
  rmSync(blankDir, { recursive: true, force: true });
}

async function loadFigures() {
  // Load to the first complete menu: a visit in a fresh browser context (a new renderer process,
  // an empty IndexedDB), then reloads in that context, as a person comes back to the page. The
  // context's window is left a second to settle before the visit, as a person's is before an
  // address is typed: a new window's own start (Chromium's pages for it) is not the page's.
  // Nothing of this script runs in the page while it loads: a wait for the menu polled in the page
  // (playwright's injected script, 25-35 ms of the page's thread) made a reload a quarter slower.
  // The page's own clock says when each step came.
  const loads = { first: [], again: [] }, steps = [];
  const measure = async (page, kind) => {
    await menuShown(page);
    const { frames, startSteps, origin, pageScript } = await page.evaluate(async () => {
      const figures = window.zelvoFigures;
      const frames = await Promise.all(figures.firstFrames.map(async ({ ms, digest }) => ({ ms, digest: await digest })));
      return { frames, startSteps: figures.startSteps, origin: performance.timeOrigin, pageScript: figures.pageScript };
    });
    const menu = frames[frames.length - 1].digest;
    const at = frames.find((frame) => frame.digest === menu).ms;
    loads[kind].push(at);
    steps.push(`${kind}: page script ${pageScript.toFixed(0)}, ` +
               Object.entries(startSteps).map(([name, when]) => `${name} ${(when - origin).toFixed(0)}`).join(', ') +
               `, menu ${at.toFixed(0)}`);
  };
  for (let i = 0; i < 5; ++i) {
    await visitAndReloads(browser, server.url, measure);
    await visitAndReloads(browser, blank.server.url,
                          async (page, kind) => blank[kind].push(await page.evaluate(() => window.messageAt)));
  }
  for (const [kind, what, goal] of [['first', 'a first visit', 300], ['again', 'a reload', 200]])
    console.log(`page load to the first complete menu, ${what}: median ${ms(median(loads[kind]))} of ` +
                `${loads[kind].length} (${loads[kind].map((l) => l.toFixed(0)).join(', ')} ms); goal at ` +
                `most ${goal} ms; a blank page's worker, in the same minutes: its message at ` +
                `${ms(median(blank[kind]))} (${blank[kind].map((l) => l.toFixed(0)).join(', ')} ms)`);
  console.log('  the steps of each load (ms since navigation began):\n    ' + steps.join('\n    '));
}

// The builds measured side by side: this one, and the one before when given.
function builds() {
  return beforeDir ? [['this build', pageDir], ['the build before', beforeDir]] : [['this build', pageDir]];
}

// The idle menu: every process the browser runs (the browser's, its renderers, GPU and utility
// processes: this script's descendants), their CPU time from /proc over three windows of 10 s;
// the median, as a closed context's processes may still be winding down in the first.
async function idleFigure(name, server) {
  const idle = await web.openPage(browser, server);
  await web.waitForMenu(idle);
  await idle.waitForTimeout(2000);
  const ask = () => idle.evaluate(() => window.zelvoFigures.ask().then((f) => ({ ...f })));
  const windows = [];
  for (let i = 0; i < 3; ++i) {
    const [cpuBefore, turnsBefore] = [browserCpuSeconds(), await ask()];
    const began = performance.now();
    await idle.waitForTimeout(10000);
    const [cpuAfter, turnsAfter] = [browserCpuSeconds(), await ask()];
    const seconds = (performance.now() - began) / 1000;
    windows.push({ share: 100 * (cpuAfter - cpuBefore) / seconds,
                   turns: (turnsAfter.turns - turnsBefore.turns) / seconds,
                   atOnce: turnsAfter.busyTurns - turnsBefore.busyTurns,
                   cut: turnsAfter.cutTurns - turnsBefore.cutTurns,
                   frames: turnsAfter.frames - turnsBefore.frames });
  }
  const typical = windows.find((w) => w.share === median(windows.map((w) => w.share)));
  console.log(`the idle menu, ${name}: ${typical.share.toFixed(1)} % of a core, the median of three windows of ` +
              `10 s (${windows.map((w) => w.share.toFixed(1)).join(', ')} %; all the browser's ` +
              `processes); the worker's turns ${typical.turns.toFixed(1)} a second, ${typical.atOnce} ` +
              `of them at once with nothing to wait for and ${typical.cut} cut at their bound, ${typical.frames} frames sent; goal at most 3 %`);
  await idle.context().close();
}

async function coreFigure() {
  // The core in the page: test_effect drawing frames without a pause (a million of them asked),
  // its instructions over the time spent in turns, once the engine has optimised the core.
  const effect = join(process.env.ZELVO_MODULE_DIR, 'test_effect.elf');
  const run = await web.openPage(browser, server, '?arg=1000000');
  await web.waitForMenu(run);
  await run.setInputFiles('#open', effect);
  await run.waitForTimeout(2000);
  const sample = () => run.evaluate(() => window.zelvoFigures.ask().then((f) => ({ ...f })));
  const a = await sample();
  await run.waitForTimeout(4000);
  const b = await sample();
  const rate = (b.instructions - a.instructions) / ((b.cpuMs - a.cpuMs) / 1000);
  console.log(`the core in the page on test_effect.elf: ${(rate / 1e6).toFixed(0)} million guest ` +
              `instructions per second of time in turns; goal at least 500 million`);
  await run.context().close();
}

async function frameFigure() {
  // Frames: test_plasma, whose picture changes at every frame of the virtual clock.
  const plasma = await web.openPage(browser, server);
  await web.waitForMenu(plasma);
  await plasma.setInputFiles('#open', join(process.env.ZELVO_MODULE_DIR, 'test_plasma.elf'));
  await plasma.waitForTimeout(5000);
  const frames = (await plasma.evaluate(() => window.zelvoFigures.frameMs)).slice(-200);
  const total = frames.map((f) => f.worker + f.page);
  console.log(`a frame (render() and its RGBA copy in the worker, putImageData in the page): median ` +
              `${ms(median(total))} (${ms(median(frames.map((f) => f.worker)))} + ` +
              `${ms(median(frames.map((f) => f.page)))}), 95th percentile ${ms(percentile(total, 0.95))} ` +
              `of ${frames.length}; goal at most 2 ms`);
  await plasma.context().close();
}

if (wanted.has('files')) {
  let plain = 0, compressed = 0;
  for (const name of readdirSync(pageDir)) {
    const bytes = readFileSync(join(pageDir, name));
    plain += bytes.length;
    compressed += gzipSync(bytes, { level: 9 }).length;
    console.log(`  ${name}: ${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzip-compressed`);
  }
  console.log(`the page's files: ${(plain / 1000).toFixed(0)} KB, ${(compressed / 1000).toFixed(0)} KB ` +
              `gzip-compressed; goals at most 600 KB and 200 KB`);
}

// In the page, before its scripts: each input's event time and each change of the canvas.
function noteInputsAndDraws() {
  window.latency = { inputs: [], draws: [] };
  for (const type of ['keydown', 'pointerdown'])
    addEventListener(type, (event) => window.latency.inputs.push(event.timeStamp), true);
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    window.latency.draws.push(performance.now());
    return put.apply(this, args);
  };
}


// A press after a still menu, to the canvas's change: X and O in turn (each shows a message for a
// second, then the menu again), each once the menu has stood still for the stillness asked. The
// builds take turns, a stillness at a time, so that each sees the same minutes.
async function latencyFigures() {
  const ways = [
    ['keys, desktop 1280 x 720', { viewport: { width: 1280, height: 720 } },
      async (page, button) => page.keyboard.press(button === 'cross' ? 'x' : 'o')],
    ['touch, phone 844 x 390', { viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
      async (page, button, cdp) => {
        const box = await page.locator(`#touch [data-button="${button}"]`).boundingBox();
        const point = { x: box.x + box.width / 2, y: box.y + box.height / 2, id: 1 };
        // Held as a finger taps, 80 ms: let go at once, the let-go's own wake-up would hide a
        // press's wait behind it.
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
        await page.waitForTimeout(80);
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      }],
  ];
  const servers = await Promise.all(builds().map(([, dir]) => web.serve(dir)));
  for (const [way, device, press] of ways) {
    const pages = [];
    for (const at of servers) {
      const page = await web.openPage(browser, at, '', { ...device, setup: noteInputsAndDraws });
      await web.waitForMenu(page);
      pages.push({ page, cdp: await page.context().newCDPSession(page), presses: 0, ms: {} });
    }
    for (const still of STILL_SECONDS)
      for (const tab of pages) {
        tab.ms[still] = [];
        for (let i = 0; i < PRESSES; ++i) tab.ms[still].push(await pressAfterStill(tab, still, press));
      }
    builds().forEach(([name], i) => {
      const all = Object.values(pages[i].ms).flat();
      console.log(`a press after a still menu, ${way}, ${name}: ` + STILL_SECONDS.map((still) => {
        const ms = pages[i].ms[still];
        return `after ${still} s median ${median(ms).toFixed(0)} ms, 95th percentile ` +
               `${percentile(ms, 0.95).toFixed(0)} ms (${ms.map((m) => m.toFixed(0)).join(', ')})`;
      }).join('; ') + `; all ${all.length}: 95th percentile ${percentile(all, 0.95).toFixed(0)} ms; goal at most 50 ms`);
    });
    for (const { page } of pages) await page.context().close();
  }
  servers.forEach((at) => at.close());
}

// Waits until the menu has stood still `still` s (no change of the canvas), presses, and returns
// the milliseconds from the input's event time to the canvas's next change.
async function pressAfterStill(tab, still, press) {
  const { page, cdp } = tab;
  await page.waitForTimeout(1300); // the last press's message, and the menu again
  for (;;) {
    const since = await page.evaluate(() => performance.now() - window.latency.draws.at(-1));
    if (since >= still * 1000) break;
    await page.waitForTimeout(still * 1000 - since);
  }
  const [inputs, draws] = await page.evaluate(() => [window.latency.inputs.length, window.latency.draws.length]);
  await press(page, tab.presses++ % 2 ? 'circle' : 'cross', cdp);
  await page.waitForFunction(([i, d]) => window.latency.inputs.length > i && window.latency.draws.length > d,
                             [inputs, draws], { polling: 100 });
  return page.evaluate(([i, d]) => window.latency.draws[d] - window.latency.inputs[i], [inputs, draws]);
}

// A storm of renames on a 10 MB stick: the stick uploaded, test_rename_storm run without end, the
// browser's memory read every 5 s for 30 s. A build that grows past STORM_CAP is stopped there,
// for the machine's sake.
async function stormFigures() {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-storm-'));
  const big = new Uint8Array(10 << 20);
  for (let at = 0; at < big.length; at += 65536) crypto.getRandomValues(big.subarray(at, at + 65536));
  const zip = join(dir, 'stick.zip');
  writeFileSync(zip, web.zipSync({ ISO: { 'a.txt': new Uint8Array(1) }, BIG: { 'big.bin': big } }, { level: 0 }));
  try {
    for (const [name, folder] of builds()) {
      const at = await web.serve(folder);
      const page = await web.openPage(browser, at);
      await web.waitForMenu(page);
      await page.setInputFiles('#upload-stick', zip);
      await page.waitForTimeout(3000); // the run on the new stick, its start kept
      const start = browserMemory();
      await page.setInputFiles('#open', join(process.env.ZELVO_MODULE_DIR, 'test_rename_storm.elf'));
      const grown = [];
      for (let seconds = 5; seconds <= 30; seconds += 5) {
        await page.waitForTimeout(5000);
        grown.push(browserMemory() - start);
        if (grown.at(-1) > STORM_CAP) break;
      }
      const renames = await page.evaluate(() => document.body.dataset.renames);
      const mb = (bytes) => (bytes / (1 << 20)).toFixed(0);
      console.log(`a storm of renames on a 10 MB stick, ${name}: the browser grew by ` +
                  grown.map((g, i) => `${mb(g)} MB at ${5 * (i + 1)} s`).join(', ') +
                  `${grown.at(-1) > STORM_CAP ? ' (stopped there)' : ''}, from ${mb(start)} MB; ${renames} renames; ` +
                  'goal at most 300 MB over 30 s');
      await page.context().close();
      at.close();
      await new Promise((resolve) => setTimeout(resolve, 3000));
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The proportional set size, in bytes, of every process descending from this one.
function browserMemory() {
  let total = 0;
  for (const pid of descendants().keys()) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]) * 1024;
    } catch {} // gone meanwhile
  }
  return total;
}

// A blank page that starts a worker, which posts one message: the page notes when it came.
function blankPage() {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-blank-'));
  writeFileSync(join(dir, 'index.html'), '<!doctype html><html lang="en"><head><meta charset="utf-8">' +
    '<title>blank</title><link rel="icon" href="data:,"><script>new Worker("worker.js").onmessage = () => ' +
    '{ window.messageAt = performance.now(); };</script></head><body></body></html>\n');
  writeFileSync(join(dir, 'worker.js'), 'postMessage(0);\n');
  return dir;
}

// A first visit in a fresh browser context, then three reloads in it, each left alone to load;
// `read(page, kind)` after each ('first' or 'again').
async function visitAndReloads(browser, url, read) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 800 } });
  const page = await context.newPage();
  await page.waitForTimeout(1000);
  for (const kind of ['first', 'again', 'again', 'again']) {
    await (kind === 'first' ? page.goto(url, { waitUntil: 'commit' }) : page.reload({ waitUntil: 'commit' }));
    await page.waitForTimeout(LOAD_WITHIN_MS);
    await read(page, kind);
  }
  await context.close();
}

// Until the page shows its menu: the panel, and a picture drawn. Asked every 50 ms: by default a
// wait reads at every animation frame, on the thread that is starting the page.
function menuShown(page) {
  return page.waitForFunction(() => window.zelvoFigures?.frames > 0 &&
                                    /PSP\/PHOTO/.test(document.getElementById('panel').textContent),
                              null, { polling: 50 });
}

// The processes descending from this one (the browser playwright started and all it started),
// with their CPU time so far in clock ticks (user and system).
function descendants() {
  const parents = new Map(), ticks = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(pid, fields[1]);
      ticks.set(pid, Number(fields[11]) + Number(fields[12]));
    } catch {} // gone meanwhile
  }
  const mine = (pid) => {
    for (let at = pid; at && at !== '0'; at = parents.get(at)) if (at === String(process.pid)) return at !== pid;
    return false;
  };
  return new Map([...ticks].filter(([pid]) => mine(pid)));
}

// Their CPU time, in seconds.
function browserCpuSeconds() {
  let total = 0;
  for (const used of descendants().values()) total += used;
  return total / 100; // clock ticks (USER_HZ)
}
