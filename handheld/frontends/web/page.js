// The page: wires the screen, the folder panel, the controls and every way a person gives input
// to the machine, which runs in a worker (handheld.js: worker.js and the machine's glue), so that
// whatever the module does the page answers. Each concern is a module of its own: layout.js
// (where the screen and the pad go, and the scale), screen.js (the canvas), screen-text.js (the
// screen's text for screen readers), input.js (keys and gamepads, the one input model),
// touch-pad.js, stick.js (the Memory Stick: its storage, one tab at a time with tab-lock.js,
// zips); service-worker.js keeps the page's files for offline use.
import { Gamepads, Input, listenToKeys } from './input.js';
import { Layout } from './layout.js';
import { pngOf, Screen } from './screen.js';
import { ScreenText } from './screen-text.js';
import { MemoryStick, unzipStick, zipStick } from './stick.js';
import { listenToTouchPad } from './touch-pad.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);

// The first run's worker, started by index.html before the page's modules load, and given the
// machine's code compiled there; a later run's worker (a restart's) is given the same code.
let bootWorker = window.zelvoWorker;
const giveCode = window.zelvoGiveCode;

let worker = null;
let program = null; // { name, file } given by the person; null: the page's own module
let moduleName = 'Zelvorandikast'; // the running module's own, from its module record
let runningText = 'running'; // the status while the run goes on, with the load's notes
// The run: 'starting' until its module is loaded, then 'running', 'ended'; 'unloadable' when its
// file could not be loaded; 'away' while another tab has the Memory Stick.
let run = 'starting';
let paused = false;
// What the figures read: when the page started, its first complete frame, drawing times; the
// worker's counts, asked for by ask().
const figures = window.zelvoFigures = { frames: 0, frameMs: [], firstFrames: [], pageScript: performance.now() };
const statsAsked = [];
figures.ask = () => new Promise((resolve) => {
  statsAsked.push(resolve);
  worker.postMessage({ type: 'stats' });
});
const layout = new Layout();
const screen = new Screen($('screen'), figures);
const screenText = new ScreenText($('screen-text'), () => worker && worker.postMessage({ type: 'text' }));
const input = new Input((held, at) => worker && worker.postMessage({ type: 'hold', ...held, at }));
const gamepads = new Gamepads(input);
const stick = new MemoryStick(() => letStickGo(), () => letStickGo());
let stickAtStart = null; // the entries the run started from, for its session
let stickNow = null; // as the run last left them
let stickWaiting = null; // the newest copy of the stick from the run, not written yet
let stickWrites = null; // writes the copies while there are some: resolves once none is left
let uploaded = null; // the upload's name while its stick is not yet kept in place of the old one
let saveFailed = false; // the last write of the stick failed: the status says so
let stopped = null; // resolves when the worker has stopped and sent the stick back
let unkept = false; // the run changed the stick after another tab took it: not written
let leaving = null; // the run stopping for another tab

// A run of the module on the kept stick; `options.resetStick`: on the demo stick instead;
// `options.upload`: on the stick of an upload ({ name, entries }), kept in place of the old one
// once the run has started on it.
async function startRun(options = {}) {
  if (worker) worker.terminate();
  worker = null;
  paused = false;
  stickAtStart = stickNow = null;
  uploaded = options.upload ? options.upload.name : null;
  $('pause').textContent = 'Pause (P)';
  delete document.body.dataset.status;
  document.body.dataset.program = program ? program.name : 'DATA.PSP';
  showName(program ? program.name : 'Zelvorandikast');
  setStatus(program ? 'starting ' + program.name + '...' : 'starting...', '');
  setRun('starting');
  $('screen-note').hidden = true;
  const starting = worker = bootWorker || giveCode(new Worker('handheld.js'));
  const early = bootWorker ? bootWorker.early : [];
  bootWorker = null;
  // A worker stopped for a new run may still report (its scripts' loads cut short): not heard.
  worker.onmessage = (event) => worker === starting && onWorker(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    if (worker === starting)
      endRun(2, 'handheld: the machine stopped: ' + (event.message || 'the machine\'s thread ended'));
  };
  for (const event of early) (event.type === 'message' ? worker.onmessage : worker.onerror)(event);
  if (!$('tree').hidden) worker.postMessage({ type: 'tree', watch: true });
  input.restart();
  try {
    await stickWrites; // the last run's copies written before the stick is read
    const kept = options.resetStick ? null : await stick.open();
    const entries = options.upload ? options.upload.entries : kept;
    if (worker !== starting) return;
    const buffers = new Set((entries || []).filter((entry) => entry.bytes).map((entry) => entry.bytes.buffer));
    starting.postMessage({
      type: 'start',
      program, // null: the page's own module, which the worker fetched
      stick: entries,
      runawayLimit: params.get('runaway-limit') || '',
      args: params.getAll('arg'),
    }, [...buffers]);
  } catch (error) {
    if (worker === starting) endRun(2, 'handheld: ' + error.message);
  }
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
      runningText = 'running' + (message.text ? '\n' + message.text : '');
      setStatus(runningText, '');
      setRun('running');
      if (message.name) showName(message.name);
      break;
    case 'stick':
      keepStick(message);
      break;
    case 'stats':
      Object.assign(figures, message.stats);
      for (const resolve of statsAsked.splice(0)) resolve(figures);
      break;
    case 'end':
      endRun(message.status, message.message);
      break;
    case 'stopped':
      stopped && stopped();
      break;
    case 'tree':
      $('tree').textContent = message.text;
      break;
    case 'screenshot':
      pngOf(message.pixels).then((png) => download(message.name, png));
      break;
    case 'recording':
      downloadSession(message.text, message.module).catch((error) => setStatus('the session cannot be saved: ' + error.message, 'failed'));
      break;
    case 'file':
      download(message.name, new Blob([message.bytes], { type: message.mime }));
      break;
    case 'stick-checked':
      stickChecks.get(message.id)?.(message.refusal);
      break;
  }
}

// Why a stick someone gave (an upload's entries: { path, folder, size }) cannot be a Memory
// Stick, by the machine's own rules, in a worker (the run's, or one started for it); null when
// it can.
const stickChecks = new Map();
let stickChecked = 0;
function checkStick(entries) {
  const checker = worker || giveCode(new Worker('handheld.js'));
  if (checker !== worker) checker.onmessage = (event) => onWorker(event.data);
  const id = ++stickChecked;
  return new Promise((resolve) => {
    stickChecks.set(id, resolve);
    checker.postMessage({ type: 'check-stick', id, entries });
  }).finally(() => {
    stickChecks.delete(id);
    if (checker !== worker) checker.terminate();
  });
}

// What makes sense in each state of the run.
function setRun(state) {
  run = state;
  const loaded = state === 'running' || state === 'ended';
  $('pause').disabled = state !== 'running';
  $('session').disabled = !loaded;
  $('shot').disabled = !loaded;
  $('restart').disabled = state === 'unloadable' || state === 'away';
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
  showNote(...(unloadable && program ? [name + ' cannot be loaded.', message, 'Play Zelvorandikast']
    : unloadable ? [name + ' cannot start.', message, 'Start again']
      : status === 0 ? ['The application ended.', '', 'Start again']
        : ['The application stopped.', message, 'Start again']));
}

function setStatus(text, kind) {
  $('status').textContent = text;
  $('status').className = kind;
}

// The module's own name, as the heading and in the names of the files the page gives.
function showName(name) {
  moduleName = name;
  $('title').textContent = name;
  document.title = name;
}

// `name`, lower case, as a file's name begins: zelvorandikast-ms0.zip.
function fileStem() {
  return moduleName.toLowerCase().replace(/[^\w.+-]+/g, '_').replace(/^[._]+/, '') || 'module';
}

// Over the screen: why, the detail, and the button's words (none: no button).
function showNote(why, detail, action) {
  $('screen-why').textContent = why;
  $('screen-detail').textContent = detail;
  $('screen-action').textContent = action;
  $('screen-action').hidden = !action;
  $('screen-note').hidden = false;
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

// zelvorandikast-YYYYMMDD-HHMMSS.png, as the window names it, after the module's name.
function screenshotName(when) {
  const two = (n) => String(n).padStart(2, '0');
  return fileStem() + '-' + when.getFullYear() + two(when.getMonth() + 1) + two(when.getDate()) +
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

// The file itself goes to the worker, which checks it and copies it once, into the machine.
function openProgram(file) {
  if (!file || !stick.held) return;
  program = { name: file.name, file };
  startRun();
}

listenToKeys(input, {
  pause: togglePause,
  fast: (on) => worker && worker.postMessage({ type: 'fast', on }),
  screenshot,
});
listenToTouchPad($('touch'), input);

$('pause').addEventListener('click', togglePause);
$('restart').addEventListener('click', () => stick.held && startRun());
$('screen-action').addEventListener('click', () => {
  if (run === 'away') {
    takeStick();
    return;
  }
  if (run === 'unloadable') program = null;
  if (stick.held) startRun();
});
$('open').addEventListener('change', (event) => openProgram(event.target.files[0]));
$('session').addEventListener('click', () => worker && stickAtStart && worker.postMessage({ type: 'session' }));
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

// --- the Memory Stick: kept in IndexedDB after every rename, one tab at a time ---

// The stick as the run left it (at its start, after renames, at its end), written back: the newest
// copy only, one write at a time; the worker sends the next copy once this one is written. A
// stick that cannot be written is said, until a later write succeeds; an upload's that cannot be
// written ends its run, and the old stick stays.
function keepStick(message) {
  const from = worker;
  stickNow = message.entries;
  if (message.atStart) stickAtStart = message.entries;
  if (!message.started) return; // the module never started: nothing changed the stick
  stickWaiting = { message, from };
  stickWrites ||= writeStick().finally(() => { stickWrites = null; });
}

async function writeStick() {
  while (stickWaiting) {
    const { message, from } = stickWaiting;
    stickWaiting = null;
    let kept;
    try {
      kept = stick.held && await stick.save(message.entries);
    } catch (error) {
      stickNotKept(from, error.message);
      continue;
    }
    if (!kept) {
      unkept = true;
      setStatus('another tab took the Memory Stick: what this run did to it since is not kept', 'failed');
      continue;
    }
    document.body.dataset.stickSaved = String(message.renames);
    if (from !== worker) continue;
    if (message.atStart) uploaded = null; // the upload is the stick now
    if (saveFailed && run === 'running') setStatus(runningText, '');
    saveFailed = false;
    worker.postMessage({ type: 'stick-kept' });
  }
}

function stickNotKept(from, reason) {
  saveFailed = true;
  if (from !== worker) return;
  if (uploaded) { // the old stick stays: the run on the upload's ends
    const name = uploaded;
    uploaded = null;
    worker.terminate();
    worker = null;
    endRun(2, `handheld: the Memory Stick cannot be kept: ${reason}\n(${name} was not kept: the Memory Stick is as it was)`);
    return;
  }
  setStatus((run === 'running' ? 'running\n' : '') + 'the Memory Stick cannot be kept: ' + reason, 'failed');
  worker.postMessage({ type: 'stick-kept' }); // the next copy may still be written
}

// Another tab asks for the stick, or has taken it: this run stops, its stick is written back
// (when it still can be), and the tab waits.
function letStickGo() {
  leaving ||= leave().finally(() => { leaving = null; });
  return leaving;
}

async function leave() {
  if (worker) {
    const stopping = worker;
    await Promise.race([new Promise((resolve) => { stopped = resolve; stopping.postMessage({ type: 'stop' }); }),
      new Promise((resolve) => setTimeout(resolve, 2000))]);
    stopping.terminate();
    if (worker === stopping) worker = null;
  }
  setRun('away');
  await stickWrites;
  await stick.letGo();
  waitForStick('Another tab took the Memory Stick over.', unkept
    ? 'This tab did not answer in time: its run stopped, and what it did to the stick since then is not kept.'
    : 'This tab\'s run stopped there, and what it did to the stick is kept.', 'Take it back');
  unkept = false;
}

// Another tab has the stick: this one says so over its screen, offers to take it, and runs once
// it has it.
function waitForStick(why, detail, action) {
  setStatus(why + ' ' + detail, 'failed');
  setRun('away');
  document.body.dataset.stick = 'elsewhere';
  showNote(why, detail, action);
  stick.whenFree().then(() => {
    delete document.body.dataset.stick;
    startRun();
  });
}

function takeStick() {
  $('screen-action').disabled = true;
  stick.takeOver().finally(() => { $('screen-action').disabled = false; });
}

$('show-tree').addEventListener('click', () => {
  const tree = $('tree');
  tree.hidden = !tree.hidden;
  $('show-tree').setAttribute('aria-expanded', String(!tree.hidden));
  if (!tree.hidden) tree.textContent = '';
  worker && worker.postMessage({ type: 'tree', watch: !tree.hidden });
});
$('reset-stick').addEventListener('click', () => {
  if (stick.held && confirm('Make the Memory Stick the demo stick again? Its folders as they are now are lost.'))
    startRun({ resetStick: true });
});

$('download-stick').addEventListener('click', async () => {
  if (stickNow) download(fileStem() + '-ms0.zip', new Blob([await zipStick(stickNow)], { type: 'application/zip' }));
});
$('upload-stick').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  if (!file || !stick.held) return;
  try {
    const entries = await unzipStick(new Uint8Array(await file.arrayBuffer()), checkStick);
    if (!confirm(`Make ${file.name} the Memory Stick? Its folders as they are now are lost.`)) return;
    startRun({ upload: { name: file.name, entries } });
  } catch (error) {
    setStatus(`${file.name}: ${error.message}`, 'failed');
  }
});

// The session so far, with what replays it natively: one zip of the script, the module and the
// stick as the run found it. `ownModule`: the page's own module's bytes as the run loaded them.
async function downloadSession(keys, ownModule) {
  // Fixed names, whatever the opened file was called: a replay finds each where it looks.
  const name = 'DATA.PSP';
  const module = new Uint8Array(program ? await program.file.arrayBuffer() : ownModule);
  const options = [...params.getAll('arg').map((arg) => ['--arg', arg]),
    ...(params.has('runaway-limit') ? [['--runaway-limit', params.get('runaway-limit')]] : [])];
  const quoted = (word) => (/^[\w.,:/=+-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`);
  const file = fileStem() + '-session.zip';
  const command = ['handheld', 'replay', file, ...options.flat()].map(quoted).join(' ');
  const script = `# A session from the page. It replays to the same screen and Memory Stick with\n#   ${command}\n` + keys;
  const zip = await zipStick(stickAtStart, 'ms0/', { 'session.keys': new TextEncoder().encode(script), [name]: module });
  download(file, new Blob([zip], { type: 'application/zip' }));
}

// Served over plain HTTP from another machine, the page plays without what needs a secure
// context, and says so once.
$('plain-http').hidden = window.isSecureContext;

layout.keep();
stick.claim().then((held) => (held ? startRun() : waitForStick('The Memory Stick is in use in another tab.',
  'One tab runs it at a time. "Take it over" stops the run there and runs it here.', 'Take it over')));
