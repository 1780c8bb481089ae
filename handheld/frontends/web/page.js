// The page: wires the screen, the folder panel, the controls and every way a person gives input
// to the machine, which runs in a worker (worker.js), so that whatever the module does the page
// answers. Each concern is a module of its own: layout.js (where the screen and the pad go, and
// the scale), screen.js (the canvas), screen-text.js (the screen's text for screen readers),
// input.js (keys and gamepads, the one input model), touch-pad.js; service-worker.js keeps the
// page's files for offline use.
import { Gamepads, Input, listenToKeys } from './input.js';
import { Layout } from './layout.js';
import { pngOf, Screen } from './screen.js';
import { ScreenText } from './screen-text.js';
import { listenToTouchPad } from './touch-pad.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);

// The machine's code, fetched and compiled as the page starts, while the worker starts up; each
// run's worker (a restart's too) instantiates it without fetching or compiling again.
const machineCode = (WebAssembly.compileStreaming
  ? WebAssembly.compileStreaming(fetch('handheld.wasm'))
  : Promise.reject(new Error('no streaming compilation')))
  .catch(() => fetch('handheld.wasm').then((response) => response.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes)));

let worker = null;
let program = null; // { name, bytes } given by the person; null: the page's own module
// The run: 'starting' until its module is loaded, then 'running', 'ended'; 'unloadable' when its
// file could not be loaded.
let run = 'starting';
let paused = false;
// What the figures read: when the page started, its first complete frame, drawing times.
const figures = window.zelvoFigures = { frames: 0, frameMs: [], firstFrames: [], pageScript: performance.now() };
const layout = new Layout();
const screen = new Screen($('screen'), figures);
const screenText = new ScreenText($('screen-text'), () => worker.postMessage({ type: 'text' }));
const input = new Input((held, at) => worker && worker.postMessage({ type: 'hold', ...held, at }));
const gamepads = new Gamepads(input);

function startRun(options = {}) {
  if (worker) worker.terminate();
  paused = false;
  $('pause').textContent = 'Pause (P)';
  delete document.body.dataset.status;
  document.body.dataset.program = program ? program.name : 'DATA.PSP';
  setStatus(program ? 'starting ' + program.name + '...' : 'starting...', '');
  setRun('starting');
  $('screen-note').hidden = true;
  const starting = worker = new Worker('worker.js');
  // A worker stopped for a new run may still report (its scripts' loads cut short): not heard.
  worker.onmessage = (event) => worker === starting && onWorker(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    if (worker === starting)
      endRun(2, 'handheld: the machine stopped: ' + (event.message || 'unknown failure'));
  };
  machineCode.then((code) => starting.postMessage({
    type: 'start',
    code,
    program: program && { name: program.name, bytes: program.bytes.slice(0) },
    resetStick: !!options.resetStick,
    runawayLimit: params.get('runaway-limit') || '',
    args: params.getAll('arg'),
  }), (error) => endRun(2, 'handheld: the machine cannot be loaded: ' + error.message));
  input.restart();
}

function onWorker(message) {
  switch (message.type) {
    case 'frame':
      screen.draw(message.pixels, message.renderMs);
      worker.postMessage({ type: 'buffer', buffer: message.pixels }, [message.pixels]); // for a frame to come
      screenText.frameCame();
      if (figures.frames === 1) keepOffline();
      break;
    case 'text':
      screenText.show(message.text);
      break;
    case 'panel':
      showPanel(message.text);
      document.body.dataset.renames = String(message.renames);
      break;
    case 'notes':
      setStatus('running' + (message.text ? '\n' + message.text : ''), '');
      setRun('running');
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
      $('show-tree').setAttribute('aria-expanded', 'true');
      break;
    case 'screenshot':
      pngOf(message.pixels).then((png) => download(message.name, png));
      break;
    case 'file':
      download(message.name, new Blob([message.bytes], { type: message.mime }));
      break;
  }
}

// What makes sense in each state of the run.
function setRun(state) {
  run = state;
  const loaded = state === 'running' || state === 'ended';
  $('pause').disabled = state !== 'running';
  $('session').disabled = !loaded;
  $('shot').disabled = !loaded;
  $('restart').disabled = state === 'unloadable';
  gamepads.setGoing(state === 'running' && !paused);
  document.body.dataset.run = state;
}

// The end, said over the screen with the way on: the page's own module after a file that cannot
// be loaded, else the same run again.
function endRun(status, message) {
  const unloadable = run === 'starting';
  setRun(unloadable ? 'unloadable' : 'ended');
  setStatus(message + '\nstatus ' + status, status === 0 ? 'ended' : 'failed');
  document.body.dataset.status = String(status);
  const name = program ? program.name : 'Zelvorandikast';
  const [why, detail, action] = unloadable && program ? [name + ' cannot be loaded.', message, 'Play Zelvorandikast']
    : unloadable ? [name + ' cannot start.', message, 'Start again']
      : status === 0 ? ['The application ended.', '', 'Start again']
        : ['The application stopped.', message, 'Start again'];
  $('screen-why').textContent = why;
  $('screen-detail').textContent = detail;
  $('screen-action').textContent = action;
  $('screen-note').hidden = false;
}

function setStatus(text, kind) {
  $('status').textContent = text;
  $('status').className = kind;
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

// After the first picture, so that it does not slow the first visit: the service worker keeps the
// page's files, and the page plays with no network from then on.
function keepOffline() {
  navigator.serviceWorker?.register('service-worker.js')
    .catch((error) => console.warn('the page will not play offline: ' + error.message));
}

// --- controls ---

function togglePause() {
  if (run !== 'running') return;
  paused = !paused;
  worker.postMessage({ type: 'pause', on: paused });
  $('pause').textContent = paused ? 'Resume (P)' : 'Pause (P)';
  setStatus(paused ? 'PAUSED (P resumes)' : 'running', '');
  gamepads.setGoing(!paused);
}

function screenshot() {
  if (!$('shot').disabled) worker.postMessage({ type: 'screenshot', name: screenshotName(new Date()) });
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

listenToKeys(input, {
  pause: togglePause,
  fast: (on) => worker && worker.postMessage({ type: 'fast', on }),
  screenshot,
});
listenToTouchPad($('touch'), input);

$('pause').addEventListener('click', togglePause);
$('restart').addEventListener('click', () => startRun());
$('screen-action').addEventListener('click', () => {
  if (run === 'unloadable') program = null;
  startRun();
});
$('open').addEventListener('change', (event) => openProgram(event.target.files[0]));
$('session').addEventListener('click', () => worker.postMessage({ type: 'session' }));
$('shot').addEventListener('click', screenshot);
$('fullscreen').addEventListener('click', () => layout.toggleFullscreen());
document.addEventListener('fullscreenchange', () => layout.apply());
// A control clicked with a mouse gives the keyboard back to the handheld (Enter is START).
document.addEventListener('click', (event) => {
  if (event.detail > 0 && event.target.closest?.('button')) event.target.closest('button').blur();
});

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

// --- the Memory Stick: the tree, its reset; kept by the worker in IndexedDB ---

$('show-tree').addEventListener('click', () => {
  if ($('tree').hidden) worker.postMessage({ type: 'tree' });
  else {
    $('tree').hidden = true;
    $('show-tree').setAttribute('aria-expanded', 'false');
  }
});
$('reset-stick').addEventListener('click', () => {
  if (confirm('Make the Memory Stick the demo stick again? Its folders as they are now are lost.'))
    startRun({ resetStick: true });
});

layout.keep();
startRun();
