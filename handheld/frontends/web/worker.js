// The machine's thread: the virtual handheld (handheld.js, handheld.wasm) run in turns, each
// returning here so that the page's messages (keys, pause, requests) come in between. The Memory
// Stick lives in the browser's IndexedDB, written back after every rename.
'use strict';

// When each step of the start came (milliseconds since 1970), for the page's figures.
const startSteps = {};
const step = (name) => { startSteps[name] = performance.timeOrigin + performance.now(); };
step('worker');
importScripts('handheld.js');
step('script');

const PERSIST = '/persist';
const STICK = PERSIST + '/ms0';
const FILES = '/files';
const MODULE = 'DATA.PSP'; // the page's own module, beside the page
const PANEL_EVERY_MS = 1000; // also catches what a rename left as it was
const FRAME_BYTES = 480 * 272 * 4; // RGBA
const STATS_EVERY_MS = 250; // guest instructions and time in turns, for the figures

let machine = null;
let ended = false;
let renames = 0;
let panelAt = 0;
let saving = null; // the write-back under way, and whether another is wanted after it
let saveAgain = false;
let queue = []; // messages that came before the machine was ready
const spareBuffers = []; // frames' buffers the page has drawn and given back
let timer = 0;
let paused = false; // no turns meanwhile
let cpuMs = 0; // wall-clock time spent in turns, for the figures
let statsAt = 0;

// A turn's end goes straight to the next one: setTimeout would wait at least 4 ms once nested.
const channel = new MessageChannel();
channel.port1.onmessage = () => {
  turnQueued = false;
  loop();
};

let ready = false; // a run is loaded (or its load failed): requests can be answered

onmessage = (event) => {
  if (event.data.type === 'buffer') {
    if (spareBuffers.length < 3) spareBuffers.push(event.data.buffer);
    return;
  }
  if (!ready && event.data.type !== 'start') {
    queue.push(event.data);
    return;
  }
  handle(event.data);
};

function handle(message) {
  switch (message.type) {
    case 'start':
      start(message).catch((error) => end(2, 'handheld: ' + error.message));
      return;
    case 'hold':
      machine._zh_hold(message.buttons, message.x, message.y, message.at - performance.timeOrigin);
      wake();
      return;
    case 'pause':
      paused = message.on;
      machine._zh_pause(paused ? 1 : 0);
      if (!paused && !ended) schedule(0);
      return;
    case 'fast':
      machine._zh_fast(message.on ? 1 : 0);
      wake();
      return;
    case 'tree':
      postMessage({ type: 'tree', text: text(machine._zh_tree()) });
      return;
    case 'session':
      postMessage({ type: 'file', name: 'zelvorandikast-session.keys', mime: 'text/plain',
                    bytes: new TextEncoder().encode(text(machine._zh_recording())) });
      return;
    case 'screenshot': {
      const path = '/tmp/' + message.name;
      if (machine.ccall('zh_screenshot', 'number', ['string'], [path]) !== 0) return;
      const bytes = machine.FS.readFile(path);
      machine.FS.unlink(path);
      postMessage({ type: 'file', name: message.name, mime: 'image/png', bytes }, [bytes.buffer]);
      return;
    }
  }
}

function text(pointer) {
  return machine.UTF8ToString(pointer);
}

function sync(populate) {
  return new Promise((resolve, reject) =>
    machine.FS.syncfs(populate, (error) => (error ? reject(new Error('the Memory Stick: ' + error)) : resolve())));
}

// Writes the Memory Stick back to IndexedDB, one write at a time.
function save() {
  if (saving) {
    saveAgain = true;
    return;
  }
  const upTo = renames;
  saving = sync(false).then(() => {
    saving = null;
    postMessage({ type: 'saved', renames: upTo });
    if (saveAgain) {
      saveAgain = false;
      save();
    }
  }, (error) => {
    saving = null;
    postMessage({ type: 'notes', text: error.message });
  });
}

async function start(message) {
  // The page's module comes while the machine starts.
  const programBytes = message.program ? Promise.resolve(message.program)
    : fetch(MODULE).then((response) => {
      if (!response.ok) throw new Error(`cannot fetch the module file ${MODULE}: ${response.status} ${response.statusText}`);
      return response.arrayBuffer();
    }).then((bytes) => ({ name: MODULE, bytes: new Uint8Array(bytes) }));
  machine = await createHandheld({
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
    // The page compiled the machine's code already.
    instantiateWasm: (imports, receive) => {
      WebAssembly.instantiate(message.code, imports).then((instance) => receive(instance, message.code));
      return {};
    },
  });
  step('instantiated');
  const fs = machine.FS;
  fs.mkdir(PERSIST);
  fs.mount(machine.IDBFS, {}, PERSIST);
  await sync(true);
  step('stick read');
  if (machine.ccall('zh_prepare_stick', 'number', ['string', 'number'], [STICK, message.resetStick ? 1 : 0]) !== 0)
    throw new Error(text(machine._zh_text()));
  save(); // a stick just made (or made anew) is kept, while the run goes on

  const program = await programBytes;
  step('module fetched');
  // By its own name in the current folder, so that messages name it as the command line does.
  const name = program.name.replace(/[\/\0]/g, '_') || 'module';
  fs.mkdir(FILES);
  fs.chdir(FILES);
  fs.writeFile(name, program.bytes);
  const status = machine.ccall('zh_load', 'number', ['string', 'string', 'string', 'string'],
                               [name, STICK, message.runawayLimit, message.args.join('\n')]);
  step('loaded');
  postMessage({ type: 'stats', stats: { startSteps } });
  ready = true;
  const early = queue;
  queue = [];
  if (status !== 0) {
    end(status, 'handheld: ' + text(machine._zh_text()));
    early.forEach(handle);
    return;
  }
  postMessage({ type: 'notes', text: text(machine._zh_text()).trim().split('\n').filter(Boolean).map((l) => 'handheld: ' + l).join('\n') });
  showPanel();
  early.forEach(handle);
  schedule(0);
}

// The next turn: at once, or after `ms` unless something comes meanwhile (wake()). One at a time.
let turnQueued = false;
function schedule(ms) {
  clearTimeout(timer);
  timer = 0;
  if (ms > 0) timer = setTimeout(() => schedule(0), ms);
  else if (!turnQueued) {
    turnQueued = true;
    channel.port2.postMessage(0);
  }
}

// Something came that may be due now.
function wake() {
  if (!ended && !paused && timer) schedule(0);
}

function showPanel() {
  panelAt = performance.now();
  postMessage({ type: 'panel', text: text(machine._zh_panel()), renames });
}

function loop() {
  if (ended) return;
  if (paused) {
    sendFrame();
    return;
  }
  const begin = performance.now();
  let status, message;
  try {
    status = machine._zh_turn();
    if (status >= 0) message = 'handheld: ' + text(machine._zh_text());
  } catch (error) {
    end(2, 'handheld: the machine stopped: ' + error.message);
    return;
  }
  cpuMs += performance.now() - begin;
  sendFrame();
  if (performance.now() - statsAt >= STATS_EVERY_MS) {
    statsAt = performance.now();
    postMessage({ type: 'stats', stats: { instructions: machine._zh_instructions(), cpuMs } });
  }
  const now = machine._zh_renames();
  if (now !== renames) {
    renames = now;
    showPanel();
    save();
  } else if (performance.now() - panelAt >= PANEL_EVERY_MS) {
    showPanel();
  }
  if (status >= 0) {
    end(status, message);
    return;
  }
  schedule(machine._zh_idle_ms());
}

function sendFrame() {
  const begin = performance.now();
  const pointer = machine._zh_frame();
  if (!pointer) return;
  // Into a buffer the page gave back (or a new one): allocating one at every frame costs more
  // than the copy. Copied by set(): slice() on the machine's memory is slower in some engines.
  const pixels = new Uint8Array(spareBuffers.pop() || new ArrayBuffer(FRAME_BYTES));
  pixels.set(machine.HEAPU8.subarray(pointer, pointer + FRAME_BYTES));
  const renderMs = machine._zh_picture_ms() + performance.now() - begin; // render(), then RGBA
  postMessage({ type: 'frame', pixels: pixels.buffer, renderMs }, [pixels.buffer]);
}

function end(status, message) {
  ended = true;
  if (machine) {
    sendFrame(); // the last picture
    showPanel();
    save();
  }
  postMessage({ type: 'end', status, message });
}
