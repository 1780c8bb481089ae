// The page: the screen, the folder panel, the controls and every way a person gives input. The
// machine runs in a worker (worker.js), so that whatever the module does the page answers.
'use strict';

const WIDTH = 480, HEIGHT = 272;

// The controller's buttons by name, as the recordings name them.
const BUTTONS = {
  select: 0x0001, start: 0x0008, up: 0x0010, right: 0x0020, down: 0x0040, left: 0x0080,
  l: 0x0100, r: 0x0200, triangle: 0x1000, circle: 0x2000, cross: 0x4000, square: 0x8000,
};
// The window's key map: letters by the character they type, the rest by their key name.
const KEYS = {
  ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right',
  x: 'cross', o: 'circle', s: 'square', t: 'triangle', q: 'l', e: 'r',
  Enter: 'start', Backspace: 'select',
};
// A standard gamepad's buttons by position (bottom, right, left, top face buttons, ...).
const PAD_BUTTONS = [
  [0, 'cross'], [1, 'circle'], [2, 'square'], [3, 'triangle'], [4, 'l'], [5, 'r'],
  [8, 'select'], [9, 'start'], [12, 'up'], [13, 'down'], [14, 'left'], [15, 'right'],
];
const STICK_DEAD_ZONE = 8000 / 32768; // as the window's
const STICK_CENTRE = 128;

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const context = canvas.getContext('2d', { alpha: false });
const params = new URLSearchParams(location.search);

// The machine's code, fetched and compiled as the page starts, while the worker starts up; each
// run's worker (a restart's too) instantiates it without fetching or compiling again.
const machineCode = (WebAssembly.compileStreaming
  ? WebAssembly.compileStreaming(fetch('handheld.wasm'))
  : Promise.reject(new Error('no streaming compilation')))
  .catch(() => fetch('handheld.wasm').then((response) => response.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes)));

let worker = null;
let program = null; // { name, bytes } given by the person; null: the page's own module
let running = false;
let paused = false;
const keysHeld = new Map(); // key -> button
const touchHeld = new Map(); // pointer -> button
let pad = { buttons: 0, x: STICK_CENTRE, y: STICK_CENTRE };
let lastHeld = '';
// What the figures read: when the page started, its first complete frame, drawing times.
const figures = window.zelvoFigures = { frames: 0, frameMs: [], firstFrames: [], pageScript: performance.now() };

function startRun(options = {}) {
  if (worker) worker.terminate();
  running = true;
  paused = false;
  $('pause').textContent = 'Pause (P)';
  lastHeld = '';
  delete document.body.dataset.status;
  document.body.dataset.program = program ? program.name : 'DATA.PSP';
  setStatus(program ? 'starting ' + program.name + '...' : 'starting...', '');
  worker = new Worker('worker.js');
  worker.onmessage = (event) => onWorker(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    endRun(2, 'handheld: the machine stopped: ' + (event.message || 'unknown failure'));
  };
  const starting = worker;
  machineCode.then((code) => starting.postMessage({
    type: 'start',
    code,
    program: program && { name: program.name, bytes: program.bytes.slice(0) },
    resetStick: !!options.resetStick,
    runawayLimit: params.get('runaway-limit') || '',
    args: params.getAll('arg'),
  }), (error) => endRun(2, 'handheld: the machine cannot be loaded: ' + error.message));
  sendHeld();
}

function onWorker(message) {
  switch (message.type) {
    case 'frame':
      draw(message.pixels, message.renderMs);
      break;
    case 'panel':
      showPanel(message.text);
      document.body.dataset.renames = String(message.renames);
      break;
    case 'notes':
      setStatus('running' + (message.text ? '\n' + message.text : ''), '');
      break;
    case 'saved':
      document.body.dataset.stickSaved = String(message.renames);
      break;
    case 'stats':
      Object.assign(figures, message.stats);
      break;
    case 'end':
      endRun(message.status, message.message);
      break;
    case 'tree':
      $('tree').textContent = message.text;
      $('tree').hidden = false;
      break;
    case 'file':
      download(message.name, new Blob([message.bytes], { type: message.mime }));
      break;
  }
}

function endRun(status, message) {
  running = false;
  setStatus(message + '\nstatus ' + status + ' (Restart runs it again)', status === 0 ? 'ended' : 'failed');
  document.body.dataset.status = String(status);
}

function setStatus(text, kind) {
  $('status').textContent = text;
  $('status').className = kind;
}

function draw(pixels, renderMs) {
  const begin = performance.now();
  context.putImageData(new ImageData(new Uint8ClampedArray(pixels), WIDTH, HEIGHT), 0, 0);
  // The frame's cost: render() and its RGBA copy in the worker, then putImageData here.
  figures.frameMs.push({ worker: renderMs, page: performance.now() - begin });
  if (figures.frameMs.length > 600) figures.frameMs.shift();
  // The first pictures' times since the page began loading, and a digest of each.
  if (++figures.frames <= 30) {
    let digest = 0x811c9dc5;
    for (const word of new Uint32Array(pixels)) digest = Math.imul(digest ^ word, 16777619);
    figures.firstFrames.push({ ms: performance.now(), digest });
  }
  document.body.dataset.frames = String(figures.frames);
  worker.postMessage({ type: 'buffer', buffer: pixels }, [pixels]); // for a frame to come
}

// The panel's lines, each folder's state line coloured as in the window.
function showPanel(text) {
  const panel = $('panel');
  panel.textContent = '';
  for (const line of text.split('\n')) {
    const span = document.createElement('span');
    span.textContent = line + '\n';
    const state = line.trim().split(' ')[0];
    if (line.startsWith('  ') && ['present', 'hidden', 'missing', 'both'].includes(state))
      span.className = state;
    panel.append(span);
  }
}

// The largest whole scale of device pixels that fits, at least 1: each of the canvas's pixels an
// exact square of the display's.
function fitScreen() {
  const ratio = window.devicePixelRatio || 1;
  const narrow = window.innerWidth < WIDTH + 300;
  const roomWidth = (window.innerWidth - 24 - (narrow ? 0 : 300)) * ratio;
  const roomHeight = (window.innerHeight - 24 - (document.body.classList.contains('touch') ? 200 : 0)) * ratio;
  const scale = Math.max(1, Math.floor(Math.min(roomWidth / WIDTH, roomHeight / HEIGHT)));
  canvas.style.width = (WIDTH * scale) / ratio + 'px';
  canvas.style.height = (HEIGHT * scale) / ratio + 'px';
  document.body.dataset.scale = String(scale);
}

// --- input: keys, gamepads and on-screen buttons, combined into one controller state ---

function heldState() {
  let buttons = pad.buttons;
  for (const name of keysHeld.values()) buttons |= BUTTONS[name];
  for (const name of touchHeld.values()) buttons |= BUTTONS[name];
  return { buttons, x: pad.x, y: pad.y };
}

// What is held now, with the moment it came (`when`, an event's timeStamp or now), as milliseconds
// since 1970: the worker counts it at that moment, however late the message reaches it.
function sendHeld(when = performance.now()) {
  const held = heldState();
  const key = held.buttons + ',' + held.x + ',' + held.y;
  if (key === lastHeld || !worker) return;
  lastHeld = key;
  worker.postMessage({ type: 'hold', ...held, at: performance.timeOrigin + when });
}

function keyButton(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return null; // as the window: no letter then
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  return KEYS[key] || null;
}

window.addEventListener('keydown', (event) => {
  if (event.target instanceof HTMLInputElement) return;
  const button = keyButton(event);
  if (button) {
    event.preventDefault();
    keysHeld.set(event.code, button);
    sendHeld(event.timeStamp);
    return;
  }
  if (event.repeat && event.key !== 'Tab') return;
  if (event.key === 'p' || event.key === 'P') togglePause();
  else if (event.key === 'Tab') { event.preventDefault(); worker && worker.postMessage({ type: 'fast', on: true }); }
  else if (event.key === 'F12') { event.preventDefault(); screenshot(); }
  else return;
});

window.addEventListener('keyup', (event) => {
  if (event.key === 'Tab') { worker && worker.postMessage({ type: 'fast', on: false }); return; }
  if (keysHeld.delete(event.code)) sendHeld(event.timeStamp);
});

// Keys let go elsewhere send no key-up: nothing stays held when the page loses the keyboard.
window.addEventListener('blur', () => {
  keysHeld.clear();
  touchHeld.clear();
  sendHeld();
  worker && worker.postMessage({ type: 'fast', on: false });
});

function stickByte(axis) {
  return (Math.max(-32768, Math.min(32767, Math.round(axis * 32768))) + 32768) >> 8;
}

// Every pad's buttons combine; the stick pushed furthest counts.
function pollGamepads() {
  let buttons = 0, x = STICK_CENTRE, y = STICK_CENTRE, furthest = 0;
  for (const gamepad of navigator.getGamepads ? navigator.getGamepads() : []) {
    if (!gamepad || !gamepad.connected) continue;
    for (const [index, name] of PAD_BUTTONS)
      if (gamepad.buttons[index] && gamepad.buttons[index].pressed) buttons |= BUTTONS[name];
    const [ax = 0, ay = 0] = gamepad.axes;
    const distance = Math.hypot(ax, ay);
    if (distance >= STICK_DEAD_ZONE && distance > furthest) {
      furthest = distance;
      x = stickByte(ax);
      y = stickByte(ay);
    }
  }
  if (buttons !== pad.buttons || x !== pad.x || y !== pad.y) {
    pad = { buttons, x, y };
    sendHeld();
  }
}
setInterval(pollGamepads, 8);

for (const element of document.querySelectorAll('#touch [data-button]')) {
  const release = (event) => {
    if (touchHeld.delete(event.pointerId)) sendHeld(event.timeStamp);
    element.classList.remove('held');
  };
  element.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    element.setPointerCapture(event.pointerId);
    touchHeld.set(event.pointerId, element.dataset.button);
    element.classList.add('held');
    sendHeld(event.timeStamp);
  });
  element.addEventListener('pointerup', release);
  element.addEventListener('pointercancel', release);
}
window.addEventListener('touchstart', () => {
  document.body.classList.add('touch');
  fitScreen();
}, { once: true, passive: true });
if (window.matchMedia('(pointer: coarse)').matches) document.body.classList.add('touch');

// --- controls ---

function togglePause() {
  if (!running) return;
  paused = !paused;
  worker.postMessage({ type: 'pause', on: paused });
  $('pause').textContent = paused ? 'Resume (P)' : 'Pause (P)';
  setStatus(paused ? 'PAUSED (P resumes)' : 'running', '');
}

function screenshot() {
  worker && worker.postMessage({ type: 'screenshot', name: screenshotName(new Date()) });
}

// zelvorandikast-YYYYMMDD-HHMMSS.png, as the window names it.
function screenshotName(when) {
  const two = (n) => String(n).padStart(2, '0');
  return 'zelvorandikast-' + when.getFullYear() + two(when.getMonth() + 1) + two(when.getDate()) +
    '-' + two(when.getHours()) + two(when.getMinutes()) + two(when.getSeconds()) + '.png';
}

function download(name, blob) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

async function openProgram(file) {
  if (!file) return;
  program = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
  startRun();
}

$('pause').addEventListener('click', togglePause);
$('restart').addEventListener('click', () => startRun());
$('open').addEventListener('change', (event) => openProgram(event.target.files[0]));
$('session').addEventListener('click', () => worker && worker.postMessage({ type: 'session' }));
$('shot').addEventListener('click', screenshot);
$('show-tree').addEventListener('click', () => {
  if (!$('tree').hidden) $('tree').hidden = true;
  else worker && worker.postMessage({ type: 'tree' });
});
$('reset-stick').addEventListener('click', () => {
  if (confirm('Make the Memory Stick the demo stick again? Its folders as they are now are lost.'))
    startRun({ resetStick: true });
});
for (const button of document.querySelectorAll('button')) // keys go to the handheld, not to a button
  button.addEventListener('keydown', (event) => { if (event.key === ' ' || event.key === 'Enter') event.preventDefault(); });

window.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
window.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
window.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  openProgram(event.dataTransfer.files[0]);
});

window.addEventListener('resize', fitScreen);
fitScreen();
startRun();
