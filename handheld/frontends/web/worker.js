// The machine's thread: the virtual handheld (handheld.wasm) run in turns, each returning here so
// that the page's messages (keys, pause, requests) come in between. A turn runs the machine up to
// the next thing that can change it (a frame it draws, a thread's wake-up, an input) and the worker
// then sleeps until that falls due, or until a message comes: a module that waits costs nothing
// meanwhile.
//
// The build puts this file first in the thread's one script, handheld.js, and the machine's glue
// (createHandheld) after it: the thread starts with one fetch, not two one after the other.
//
// The Memory Stick is the page's (stick.js keeps it): it comes with the start as a list of
// entries, lives in the machine's in-memory file system during the run, and goes back to the
// page the same way after renames: one copy at a time, the next once the page has kept the last,
// so that a module that renames without end costs the page one copy, not a queue of them.
'use strict';

// When each step of the start came (milliseconds since 1970), for the page's figures.
const startSteps = {};
const step = (name) => { startSteps[name] = performance.timeOrigin + performance.now(); };
step('worker');
// The page's own module, fetched at once. The machine's code comes from the page, compiled: the
// page starts that before this thread, and keeps the code for a later run's thread.
const OWN_MODULE = 'DATA.PSP';
const ownModule = fetch(OWN_MODULE).then((response) => {
  if (!response.ok) throw new Error(`cannot fetch the module file ${OWN_MODULE}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
});
ownModule.catch(() => {}); // said when a run needs it
let codeCame, codeFailed;
const code = new Promise((resolve, reject) => { codeCame = resolve; codeFailed = reject; });
code.then(() => step('code'), () => {});
// The machine's glue starts as soon as it is defined (after this file, in the same script): its
// own set-up runs while the page sends the code, and the code is instantiated when it comes.
const instantiating = Promise.resolve().then(instantiate);
instantiating.catch(() => {}); // said when the run starts

const STICK = '/ms0';
const FRAME_BYTES = 480 * 272 * 4; // RGBA

let machine = null; // the instantiated machine
let ended = false;
let paused = false;
let ready = false; // a run is loaded (or its load failed): requests can be answered
let queue = []; // messages that came before
let renames = 0; // as last sent with the stick
let stickKept = true; // the page has kept the last copy sent: another may go
let panel = ''; // as last sent, with the renames
let watchingTree = false;
let loadedOwnModule = null; // the page's own module's bytes as this run loaded them, for its session
let tree = '';
const spareBuffers = []; // frames' buffers the page has drawn and given back
// For the figures: time in turns, and the worker's wake-ups: every turn; those cut at their bound
// (a module that never waits, or the worker kept from the CPU), which go on at once; those that
// came back at once though the machine waited (its wait due before the worker looked); the
// sleeps lengthened for a still picture; and for each input answered by a picture, how many of
// those came between the input and that picture (none: the answer did not wait for a still
// menu's wake).
const counts = { cpuMs: 0, turns: 0, busyTurns: 0, cutTurns: 0, frames: 0, stillWaits: 0, answers: [] };
let unanswered = null; // the still waits since the first input not yet answered by a picture

// The next turn: after `ms` (a timer), or at once (a message to itself: a timer would wait at
// least 4 ms once nested). One at a time; a message from the page may bring it forward.
const channel = new MessageChannel();
let timer = 0;
let turnQueued = false;
channel.port1.onmessage = () => {
  turnQueued = false;
  loop();
};

function schedule(ms) {
  clearTimeout(timer);
  timer = 0;
  // Whole milliseconds, rounded up: a timer never fires early, so a wait is never taken twice.
  if (ms > 0) timer = setTimeout(() => { timer = 0; loop(); }, Math.ceil(ms));
  else turnNow();
}

function turnNow() {
  if (turnQueued) return;
  turnQueued = true;
  channel.port2.postMessage(0);
}

// Something came that may be due now (an input, the clock let go): the sleeping run looks at once.
function wake() {
  if (ended || paused || !timer) return;
  clearTimeout(timer);
  timer = 0;
  turnNow();
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === 'buffer') {
    if (spareBuffers.length < 3) spareBuffers.push(message.buffer);
    return;
  }
  if (message.type === 'code') { // the compiled code, or why there is none
    if (message.code) codeCame(message.code);
    else codeFailed(new Error(message.error));
    return;
  }
  if (message.type === 'check-stick') { // needs the machine's code, not a run
    checkStick(message);
    return;
  }
  if (!ready && message.type !== 'start') {
    queue.push(message);
    return;
  }
  try {
    handle(message);
  } catch (error) {
    end(2, 'handheld: the machine stopped: ' + reason(error));
  }
};

function handle(message) {
  if (message.type === 'start') {
    start(message).catch((error) => end(2, 'handheld: ' + reason(error)));
    return;
  }
  switch (message.type) {
    case 'hold':
      machine._zh_hold(message.buttons, message.x, message.y, message.at - performance.timeOrigin);
      unanswered ??= { stillWaits: 0 };
      wake();
      break;
    case 'pause':
      paused = message.on;
      machine._zh_pause(paused ? 1 : 0);
      if (!paused && !ended) schedule(0);
      break;
    case 'fast':
      machine._zh_fast(message.on ? 1 : 0);
      wake();
      break;
    case 'tree':
      watchingTree = message.watch;
      tree = '';
      if (watchingTree) sendTree();
      break;
    case 'session':
      postMessage({ type: 'recording', text: text(machine._zh_recording()), module: loadedOwnModule });
      break;
    case 'stop': // another tab takes the Memory Stick: the run stops here, its stick goes back
      if (!ended) {
        ended = true;
        clearTimeout(timer);
      }
      sendStick({ last: true });
      postMessage({ type: 'stopped' });
      return;
    case 'stick-kept': // the page has kept the last copy: the stick as it is now may go
      stickKept = true;
      if (!ended) sendStick();
      return;
    case 'stats':
      postMessage({ type: 'stats', stats: { ...counts, answers: counts.answers.splice(0), instructions: machine._zh_instructions() } });
      return;
    case 'screenshot': { // the screen as it is now, RGBA, for the page to write as a PNG
      const pointer = machine._zh_screen_rgba();
      if (!pointer) break;
      const pixels = machine.HEAPU8.slice(pointer, pointer + FRAME_BYTES);
      postMessage({ type: 'screenshot', name: message.name, pixels: pixels.buffer }, [pixels.buffer]);
      break;
    }
    case 'text':
      postMessage({ type: 'text', text: text(machine._zh_screen_text()) });
      break;
  }
  checkFailure();
}

function text(pointer) {
  return machine.UTF8ToString(pointer);
}

// What an error says, whatever was thrown.
function reason(error) {
  if (error instanceof Error) return error.message || error.name;
  if (typeof WebAssembly.Exception === 'function' && error instanceof WebAssembly.Exception)
    return 'an exception of the machine\'s code that nothing caught';
  return String(error);
}

// An exception the machine did not expect stopped it (zh_failure).
function checkFailure() {
  if (!machine || ended) return;
  const failure = text(machine._zh_failure());
  if (failure) end(2, 'handheld: ' + failure);
}

function instantiate() {
  return new Promise((resolve, reject) => {
    code.catch(reject);
    createHandheld({
      print: (line) => console.log(line),
      printErr: (line) => console.warn(line),
      // Compiled by the page.
      instantiateWasm: (imports, receive) => {
        code.then((compiled) => WebAssembly.instantiate(compiled, imports)
          .then((instance) => receive(instance, compiled)))
          .catch(reject);
        return {};
      },
    }).then(resolve, reject);
  });
}

async function start(message) {
  machine = await instantiating.catch((error) => { throw new Error('the machine cannot be loaded: ' + reason(error)); });
  step('instantiated');
  writeStick(message.stick);
  step('stick written');
  const status = await load(message);
  step('loaded');
  // The stick as the run found it: for the page to keep once the run has started on it (a stick
  // given by an upload replaces the kept one only then), and to show and offer in any case.
  sendStick({ atStart: true, started: status === 0 });
  postMessage({ type: 'stats', stats: { startSteps } });
  ready = true;
  const early = queue;
  queue = [];
  if (status !== 0) {
    end(status, 'handheld: ' + text(machine._zh_text()));
    early.forEach(handle);
    return;
  }
  const notes = text(machine._zh_text()).trim().split('\n').filter(Boolean).map((l) => 'handheld: ' + l).join('\n');
  postMessage({ type: 'notes', text: notes, name: text(machine._zh_module_name()) });
  showPanel();
  early.forEach(handle);
  schedule(0);
}

// A stick the page was given ({ path, folder, size } entries, in the zip's order), checked by the
// Memory Stick's own rules: why its first bad entry is bad, or null.
function checkStick({ id, entries }) {
  instantiating.then((machine) => {
    const encoder = new TextEncoder();
    for (const entry of entries) {
      const path = encoder.encode(entry.path);
      const at = machine._malloc(path.length + 1);
      machine.HEAPU8.set(path, at);
      machine._zh_stick_entry(at, path.length, entry.folder ? 1 : 0, entry.size);
      machine._free(at);
    }
    const refused = machine._zh_check_stick() !== 0;
    postMessage({ type: 'stick-checked', id, refusal: refused ? machine.UTF8ToString(machine._zh_text()) : null });
  }).catch((error) => postMessage({ type: 'stick-checked', id, refusal: 'it cannot be checked: ' + reason(error) }));
}

// The Memory Stick at the start: the page's entries, or the demo stick when there are none.
function writeStick(entries) {
  const fs = machine.FS;
  if (!entries) {
    if (machine.ccall('zh_prepare_stick', 'number', ['string', 'number'], [STICK, 0]) !== 0)
      throw new Error('the Memory Stick: ' + text(machine._zh_text()));
    return;
  }
  fs.mkdir(STICK);
  for (const entry of entries) {
    const path = STICK + '/' + stickPath(entry.path);
    if (entry.bytes) fs.writeFile(path, entry.bytes);
    else fs.mkdir(path);
  }
}

// An entry's path, refused when it would leave the stick or name nothing.
function stickPath(path) {
  const parts = path.split('/');
  if (parts.some((part) => part === '' || part === '.' || part === '..' || part.includes('\0')))
    throw new Error('the Memory Stick: a bad path ' + JSON.stringify(path));
  return path;
}

// The stick's entries as they are now, folders before what they hold, in name order.
function readStick() {
  const fs = machine.FS;
  const entries = [];
  const walk = (folder, under) => {
    for (const name of fs.readdir(folder).sort()) {
      if (name === '.' || name === '..') continue;
      const path = under ? under + '/' + name : name;
      const mode = fs.lstat(folder + '/' + name).mode;
      if (fs.isDir(mode)) {
        entries.push({ path });
        walk(folder + '/' + name, path);
      } else if (fs.isFile(mode)) {
        entries.push({ path, bytes: fs.readFile(folder + '/' + name) });
      }
    }
  };
  walk(STICK, '');
  return entries;
}

// The stick back to the page, to keep: at the start (as the run found it), after renames once
// the page has kept the copy before, and at the end (the `last`, whatever the page is doing).
function sendStick({ atStart = false, started = true, last = false } = {}) {
  const now = machine._zh_renames();
  if (!atStart && now === renames) return;
  if (!atStart && !last && !stickKept) return; // sent once the page has kept the last
  renames = now;
  stickKept = false;
  const entries = readStick();
  postMessage({ type: 'stick', entries, renames, atStart, started },
              entries.filter((entry) => entry.bytes).map((entry) => entry.bytes.buffer));
}

// How many first bytes tell a file's kind (an ELF header, a package's): kFileHead in the loader.
const FILE_HEAD = 64;

// The module file or package (a person's file, or the page's own module's bytes): its size and
// first bytes checked as the command checks them before anything else is read, then copied once,
// into the machine's memory.
async function load(message) {
  const { name, file } = message.program || { name: OWN_MODULE, file: await ownModule };
  if (!message.program) loadedOwnModule = file;
  const given = file instanceof Blob;
  const size = given ? file.size : file.byteLength;
  const head = new Uint8Array(given ? await file.slice(0, FILE_HEAD).arrayBuffer() : file.slice(0, FILE_HEAD));
  const headAt = machine._malloc(head.length + 1);
  machine.HEAPU8.set(head, headAt);
  const fits = machine.ccall('zh_check', 'number', ['string', 'number', 'number', 'number'], [name, headAt, head.length, size]);
  machine._free(headAt);
  if (fits !== 0) return fits;
  const bytes = machine._malloc(Math.max(size, 1));
  if (!bytes) throw new Error(`no room for ${name}'s ${size} bytes in the machine's memory`);
  try {
    let at = 0;
    if (given) {
      const reader = file.stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (at + value.length > size) throw new Error('the file ' + name + ' changed while it was read');
        machine.HEAPU8.set(value, bytes + at);
        at += value.length;
      }
    } else {
      machine.HEAPU8.set(new Uint8Array(file), bytes);
      at = size;
    }
    // By its own name, as the command line names the file in its messages.
    return machine.ccall('zh_load', 'number', ['string', 'number', 'number', 'string', 'string', 'string'],
                         [name, bytes, at, STICK, message.runawayLimit, message.args.join('\n')]);
  } finally {
    machine._free(bytes);
  }
}

function showPanel() {
  const now = text(machine.ccall('zh_panel', 'number', ['string'], [STICK])) + machine._zh_renames();
  if (now !== panel) {
    panel = now;
    postMessage({ type: 'panel', text: text(machine._zh_text()), renames: machine._zh_renames() });
  }
}

function sendTree() {
  const now = text(machine.ccall('zh_tree', 'number', ['string'], [STICK]));
  if (now !== tree) {
    tree = now;
    postMessage({ type: 'tree', text: tree });
  }
}

// A turn, and what it brought sent to the page. Whatever fails in it ends the run with its reason:
// a run that stopped turning would otherwise look alive, and take keys it never reads.
function loop() {
  if (ended || paused) return;
  try {
    turn();
  } catch (error) {
    if (!ended) end(2, 'handheld: the machine stopped: ' + reason(error));
  }
}

function turn() {
  if (++counts.turns === 1) step('first turn');
  const begin = performance.now();
  const status = machine._zh_turn();
  const message = status >= 0 ? 'handheld: ' + text(machine._zh_text()) : '';
  counts.cpuMs += performance.now() - begin;
  sendFrame();
  if (machine._zh_renames() !== renames) {
    sendStick();
    showPanel();
    if (watchingTree) sendTree();
  }
  if (status >= 0) {
    end(status, message);
    return;
  }
  checkFailure();
  if (ended) return;
  const ms = machine._zh_idle_ms();
  if (ms <= 0) ++counts[machine._zh_turn_cut() ? 'cutTurns' : 'busyTurns'];
  if (machine._zh_still_wait()) {
    ++counts.stillWaits;
    if (unanswered) ++unanswered.stillWaits;
  }
  schedule(ms);
}

function sendFrame() {
  const begin = performance.now();
  const pointer = machine._zh_frame();
  if (!pointer) return;
  // Into a buffer the page gave back (or a new one): allocating one at every frame costs more
  // than the copy. Copied by set(): slice() on the machine's memory is slower in some engines.
  const pixels = new Uint8Array(spareBuffers.pop() || new ArrayBuffer(FRAME_BYTES));
  pixels.set(machine.HEAPU8.subarray(pointer, pointer + FRAME_BYTES));
  if (unanswered) {
    if (counts.answers.length < 100) counts.answers.push(unanswered.stillWaits);
    unanswered = null;
  }
  if (++counts.frames === 1) {
    step('first frame');
    postMessage({ type: 'stats', stats: { startSteps } });
  }
  const renderMs = machine._zh_picture_ms() + performance.now() - begin; // render(), then RGBA
  postMessage({ type: 'frame', pixels: pixels.buffer, renderMs }, [pixels.buffer]);
}

function end(status, message) {
  ended = true;
  clearTimeout(timer);
  if (machine) {
    try {
      sendFrame(); // the last picture
      showPanel();
      sendStick({ last: true });
      if (watchingTree) sendTree();
    } catch (error) {
      message += '\n(' + reason(error) + ')';
    }
  }
  postMessage({ type: 'end', status, message });
}
