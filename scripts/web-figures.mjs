// The page's figures, measured in Debian's chromium from a loopback server (make web-figures):
//   node scripts/web-figures.mjs PAGE_DIR BUILD_DIR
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
// - the page's files, plain and gzip-compressed (level 9).
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const [pageDir, buildDir] = process.argv.slice(2);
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

const server = await web.serve();
const browser = await web.launch();
const blankDir = blankPage();
const blank = { first: [], again: [], server: await web.serve(blankDir) };
try {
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

  // The idle menu: every process the browser runs (the browser's, its renderers, GPU and
  // utility processes: this script's descendants), their CPU time from /proc over three windows of
  // 10 s; the median, as a closed context's processes may still be winding down in the first.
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
  console.log(`the idle menu: ${typical.share.toFixed(1)} % of a core, the median of three windows of ` +
              `10 s (${windows.map((w) => w.share.toFixed(1)).join(', ')} %; all the browser's ` +
              `processes); the worker's turns ${typical.turns.toFixed(1)} a second, ${typical.atOnce} ` +
              `of them at once with nothing to wait for and ${typical.cut} cut at their bound, ${typical.frames} frames sent; goal at most 3 %`);
  await idle.context().close();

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
} finally {
  await browser.close();
  server.close();
  blank.server.close();
  rmSync(blankDir, { recursive: true, force: true });
}

let plain = 0, compressed = 0;
for (const name of readdirSync(pageDir)) {
  const bytes = readFileSync(join(pageDir, name));
  plain += bytes.length;
  compressed += gzipSync(bytes, { level: 9 }).length;
  console.log(`  ${name}: ${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzip-compressed`);
}
console.log(`the page's files: ${(plain / 1000).toFixed(0)} KB, ${(compressed / 1000).toFixed(0)} KB ` +
            `gzip-compressed; goals at most 600 KB and 200 KB`);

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

// The CPU time (user and system, in seconds) of every process descending from this one: the
// browser playwright started and all it started.
function browserCpuSeconds() {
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
  let total = 0;
  for (const [pid, used] of ticks) if (mine(pid)) total += used;
  return total / 100; // clock ticks (USER_HZ)
}
