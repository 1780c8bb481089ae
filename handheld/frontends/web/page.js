// The page: wires the screen, the folder panel, the controls and every way a person gives input
// to the machine, which runs in a worker (worker.js), so that whatever the module does the page
// answers. Each concern is a module of its own: layout.js (where the screen goes and its scale),
// screen.js (the canvas), input.js (keys and gamepads, the one input model), touch-pad.js.
import { Input, listenToKeys, watchGamepads } from './input.js';
import { keepLaidOut } from './layout.js';
import { Screen } from './screen.js';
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
let running = false;
let paused = false;
// What the figures read: when the page started, its first complete frame, drawing times.
const figures = window.zelvoFigures = { frames: 0, frameMs: [], firstFrames: [], pageScript: performance.now() };
const screen = new Screen($('screen'), figures);
const input = new Input((held, at) => worker && worker.postMessage({ type: 'hold', ...held, at }));

function startRun(options = {}) {
  if (worker) worker.terminate();
  running = true;
  paused = false;
  $('pause').textContent = 'Pause (P)';
  delete document.body.dataset.status;
  document.body.dataset.program = program ? program.name : 'DATA.PSP';
  setStatus(program ? 'starting ' + program.name + '...' : 'starting...', '');
  const starting = worker = new Worker('worker.js');
  // A worker stopped for a new run may still report (its scripts' loads cut short): not heard.
  worker.onmessage = (event) => worker === starting && onWorker(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    if (worker === starting)
      endRun(2, 'handheld: error: the machine stopped: ' + (event.message || 'unknown failure'));
  };
  machineCode.then((code) => starting.postMessage({
    type: 'start',
    code,
    program: program && { name: program.name, bytes: program.bytes.slice(0) },
    resetStick: !!options.resetStick,
    runawayLimit: params.get('runaway-limit') || '',
    args: params.getAll('arg'),
  }), (error) => endRun(2, 'handheld: error: the machine cannot be loaded: ' + error.message));
  input.restart();
}

function onWorker(message) {
  switch (message.type) {
    case 'frame':
      screen.draw(message.pixels, message.renderMs);
      worker.postMessage({ type: 'buffer', buffer: message.pixels }, [message.pixels]); // for a frame to come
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

listenToKeys(input, {
  pause: togglePause,
  fast: (on) => worker && worker.postMessage({ type: 'fast', on }),
  screenshot,
});
watchGamepads(input);
listenToTouchPad($('touch'), input);

$('pause').addEventListener('click', togglePause);
$('restart').addEventListener('click', () => startRun());
$('open').addEventListener('change', (event) => openProgram(event.target.files[0]));
$('session').addEventListener('click', () => worker && worker.postMessage({ type: 'session' }));
$('shot').addEventListener('click', screenshot);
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

// --- the Memory Stick: the tree, its reset; kept by the worker in IndexedDB ---

$('show-tree').addEventListener('click', () => {
  if (!$('tree').hidden) $('tree').hidden = true;
  else worker && worker.postMessage({ type: 'tree' });
});
$('reset-stick').addEventListener('click', () => {
  if (confirm('Make the Memory Stick the demo stick again? Its folders as they are now are lost.'))
    startRun({ resetStick: true });
});

keepLaidOut($('screen'));
startRun();
