// What the browser tests share: the page served from a loopback port of the test's own, Debian's
// chromium driven by playwright-core, the native handheld for the same runs, PNG pixels read back.
import { chromium } from 'playwright-core';
import { after, before } from 'node:test';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { promisify } from 'node:util';
import { inflateSync } from 'node:zlib';
import { unzipSync } from 'fflate';

export { zipSync } from 'fflate'; // for the figures' own zips

export const PAGE = process.env.ZELVO_WEB_PAGE;
export const HANDHELD = process.env.ZELVO_HANDHELD;
export const MODULE_DIR = process.env.ZELVO_MODULE_DIR;
if (!PAGE || !HANDHELD || !MODULE_DIR)
  throw new Error('ZELVO_WEB_PAGE, ZELVO_HANDHELD and ZELVO_MODULE_DIR must name the page, the command and the module files');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png',
                '.webmanifest': 'application/manifest+json' };

// A static server of the page's folder on 127.0.0.1, on a port the system picks, that serves as
// python's http.server does: each file with its Last-Modified time, and "304 Not Modified" to a
// browser that has it already.
export async function serve(folder = PAGE) {
  const requests = []; // the paths asked, in order
  const server = createServer((request, response) => {
    let path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (path.endsWith('/')) path += 'index.html';
    requests.push(path);
    try {
      const file = join(folder, path);
      const modified = new Date(Math.floor(statSync(file).mtimeMs / 1000) * 1000);
      const since = Date.parse(request.headers['if-modified-since'] || '');
      if (since >= modified.getTime()) {
        response.writeHead(304);
        response.end();
        return;
      }
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': TYPES[extname(path)] || 'application/octet-stream',
                                'Last-Modified': modified.toUTCString() });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // Closed, it answers nothing more, not even on connections a browser keeps open.
  const close = () => {
    server.close();
    server.closeAllConnections();
  };
  return { url: `http://127.0.0.1:${server.address().port}/`, close, requests };
}

// `args`: more of chromium's flags.
export async function launch(args = []) {
  return chromium.launch({ executablePath: process.env.ZELVO_CHROMIUM || '/usr/bin/chromium',
                           args: ['--no-sandbox', '--disable-gpu', ...args] });
}

// A page of a fresh browser context (its own, empty storage) at `query` on the server: a desktop
// window, or what `device` says (viewport, deviceScaleFactor, isMobile, hasTouch); `setup` runs in
// the page before its own scripts.
export async function openPage(browser, server, query = '', { setup, ...device } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1400, height: 800 }, ...device });
  if (setup) await context.addInitScript(setup);
  const page = await context.newPage();
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(server.url + query);
  return page;
}

// What a test file shares, made before its tests and gone after them: the server, the browser and
// a scratch folder.
export function fixture() {
  const shared = {};
  before(async () => {
    shared.server = await serve();
    shared.browser = await launch();
    shared.dir = mkdtempSync(join(tmpdir(), 'zelvo-web-'));
  });
  after(async () => {
    await shared.browser?.close();
    shared.server?.close();
    if (shared.dir) rmSync(shared.dir, { recursive: true, force: true });
  });
  return shared;
}

// Runs the native command; its status, standard output and standard error.
export async function handheld(args, options = {}) {
  try {
    const { stdout, stderr } = await promisify(execFile)(HANDHELD, args, { timeout: 60000, ...options });
    return { status: 0, stdout, stderr };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { status: error.code, stdout: error.stdout, stderr: error.stderr };
  }
}

// A demo Memory Stick folder, as the page's starts.
export async function demoStick(dir) {
  mkdirSync(dir, { recursive: true });
  const stick = join(dir, 'ms0');
  const made = await handheld(['demo-ms0', stick]);
  if (made.status !== 0) throw new Error(made.stderr);
  return stick;
}

// The RGB pixels of an 8-bit RGB or RGBA PNG file, any filter (the alpha left out).
export function pngPixels(bytes) {
  let at = 8, width = 0, height = 0, channels = 3;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0) throw new Error('not an 8-bit RGB or RGBA PNG');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels, pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      pixels[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  if (channels === 3) return { width, height, rgb: pixels };
  const rgb = Buffer.alloc(width * height * 3);
  for (let from = 0, to = 0; from < pixels.length; from += 4, to += 3) pixels.copy(rgb, to, from, from + 3);
  return { width, height, rgb };
}

// The canvas's own pixels (its 480 x 272 backing store, whatever its shown size) as RGB.
export async function canvasPixels(page) {
  const base64 = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < rgba.length; i += 4) text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

// Where two pictures first differ, for a failure's message; null when they are the same.
export function firstDifference(a, b, width = 480) {
  if (a.length !== b.length) return `sizes ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; ++i)
    if (a[i] !== b[i]) return `pixel (${Math.floor(i / 3) % width}, ${Math.floor(i / 3 / width)})`;
  return null;
}

// Waits until the canvas shows `expected`; the failure says where the last picture differed.
export async function waitForScreen(page, expected, what, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const pixels = await canvasPixels(page);
    const difference = firstDifference(pixels, expected);
    if (difference === null) return pixels;
    const status = await page.evaluate(() => document.body.dataset.status);
    if (status !== undefined && status !== '0')
      throw new Error(`the run ended before the canvas showed ${what}: ` + await page.locator('#status').innerText());
    if (Date.now() > until) throw new Error(`the canvas never showed ${what}: it differs at ${difference}`);
    await page.waitForTimeout(50);
  }
}

export async function panelText(page) {
  return page.locator('#panel').innerText();
}

// The tree as the page shows it, opened when it is not; it follows the stick while shown.
export async function treeText(page) {
  if (await page.locator('#tree').isHidden()) await page.click('#show-tree');
  await page.waitForFunction(() => document.getElementById('tree').textContent.startsWith('ms0:'));
  return page.locator('#tree').textContent();
}

// Until the panel shows the stick and the canvas a picture: the module draws its menu at one
// instant, so its first picture is the whole menu.
export async function waitForMenu(page) {
  await page.waitForFunction(() => /PSP\/PHOTO/.test(document.getElementById('panel').textContent));
  await page.waitForFunction(() => {
    const canvas = document.getElementById('screen');
    return canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.some((v, i) => i % 4 !== 3 && v !== 0);
  });
}

// Holds the letter `key` for `seconds` as the page sees it. The key's down and up carry the
// moments they stand for, as a keyboard's events do, so that the browser being slow to take one
// changes nothing on the page; an event that reaches the machine after it has run past its moment
// still counts late.
export async function holdKey(page, key, seconds) {
  const cdp = await page.context().newCDPSession(page);
  const event = { key, code: 'Key' + key.toUpperCase(), windowsVirtualKeyCode: key.toUpperCase().charCodeAt(0) };
  const down = Date.now();
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', text: key, timestamp: down / 1000, ...event });
  // An input counts no later than it reaches the machine: the up is sent once its moment has come.
  await new Promise((resolve) => setTimeout(resolve, down + seconds * 1000 - Date.now()));
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', timestamp: down / 1000 + seconds, ...event });
  await cdp.detach();
}

// The page's "Download session", unzipped into `dir`: the zip's name and its script's text.
export async function downloadSession(page, dir) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#session')]);
  const zip = readFileSync(await download.path());
  unzipInto(zip, dir);
  // Kept beside what it holds, as a person's downloads folder keeps it.
  writeFileSync(join(dir, download.suggestedFilename()), zip);
  return { name: download.suggestedFilename(), script: readFileSync(join(dir, 'session.keys'), 'utf8') };
}

// The command a session's script gives in its header, to be run where the session's zip is.
export function sessionCommand(script) {
  return script.match(/^#   handheld (.*)$/m)[1].split(' ');
}

// Writes a zip's files and folders under `dir`, as unzip would.
export function unzipInto(zip, dir) {
  for (const [name, bytes] of Object.entries(unzipSync(zip))) {
    const path = join(dir, name);
    if (name.endsWith('/')) {
      mkdirSync(path, { recursive: true });
    } else {
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, bytes);
    }
  }
}
