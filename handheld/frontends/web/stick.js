// The Memory Stick in the browser: kept in IndexedDB, run by one tab at a time, taken out and
// brought in as a zip of its folders (the tree a native --ms0 folder holds).
//
// One tab at a time: the tab that runs the machine holds the stick's lock (tab-lock.js); another
// tab says the stick is in use and may ask for it on a BroadcastChannel. The holder then stops its
// run, writes the stick back and lets go. Every write also checks, in its own transaction, that
// this tab is still the stick's owner, so a tab that lost the stick while a write was on its way
// writes nothing over the new owner's.
//
// The stick travels as entries, folders before what they hold: { path: 'PSP/PHOTO' } for a folder,
// { path: 'PSP/PHOTO/photo.txt', bytes } for a file, paths relative to the stick, '/' between names.

import { makeLock, randomId } from './tab-lock.js';

const LOCK = 'zelvorandikast-memory-stick';
const DATABASE = 'zelvorandikast';
const STORE = 'memory-stick';
const KEY = 'ms0';
const LET_GO_WITHIN_MS = 5000; // a holder that never answers (a frozen tab) loses it then
export const UPLOAD_LIMIT = 64 << 20; // unpacked bytes: the stick lives in the page's memory
const UPLOAD_ENTRIES = 10000;

function request(idbRequest) {
  return new Promise((resolve, reject) => {
    idbRequest.onsuccess = () => resolve(idbRequest.result);
    idbRequest.onerror = () => reject(idbRequest.error);
  });
}

function openDatabase() {
  const opening = indexedDB.open(DATABASE, 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore(STORE);
  return request(opening);
}

export class MemoryStick {
  // `onAsked`: another tab asks for the stick; the page stops its run, then calls letGo().
  // `onLost`: another tab took it without an answer from this one (this tab was frozen, or too
  // slow); this tab's writes are refused from then on.
  constructor(onAsked, onLost) {
    this.id = randomId();
    this.onAsked = onAsked;
    this.waiting = null; // a request for the lock, queued while another tab holds it
    this.database = openDatabase();
    this.writing = Promise.resolve();
    this.channel = new BroadcastChannel(LOCK);
    this.lock = makeLock(LOCK, this.channel, onLost);
    this.channel.addEventListener('message', (event) => {
      if (event.data.type === 'let-go' && this.held) this.onAsked();
    });
  }

  get held() {
    return this.lock.held;
  }

  // Holds the stick when no other tab does: whether it does now.
  claim() {
    return this.lock.claim();
  }

  // Waits until the stick is free (the other tab let go or closed), then holds it.
  whenFree() {
    if (!this.waiting) {
      this.stopWaiting = new AbortController();
      this.waiting = new Promise((resolve) => { this.granted = resolve; });
      this.lock.whenFree(this.stopWaiting.signal).then((held) => held && this.granted());
      this.waiting.then(() => { this.waiting = null; });
    }
    return this.waiting;
  }

  // Asks the tab that holds the stick to let go, and holds it once it has (or once it failed to
  // answer in time: a frozen tab's late writes are refused by the owner check). whenFree()
  // resolves then.
  async takeOver() {
    const free = this.whenFree();
    this.channel.postMessage({ type: 'let-go', from: this.id });
    const answered = await Promise.race([free.then(() => true),
      new Promise((resolve) => setTimeout(resolve, LET_GO_WITHIN_MS, false))]);
    if (answered || this.held) return; // let go just as the wait ran out: held already
    this.stopWaiting.abort();
    await this.lock.steal();
    this.granted();
  }

  // Lets go of the stick once every write asked for is done.
  async letGo() {
    await this.writing;
    this.lock.release();
  }

  // The stick's entries as kept, this tab made their owner; null when there is none yet.
  async open() {
    const database = await this.database;
    const transaction = database.transaction(STORE, 'readwrite');
    const store = transaction.objectStore(STORE);
    const kept = await request(store.get(KEY));
    store.put({ owner: this.id, entries: kept ? kept.entries : null }, KEY);
    await done(transaction);
    return kept ? kept.entries : null;
  }

  // Keeps `entries` as the stick, after the writes asked before; false when another tab owns it
  // now (nothing is written then).
  save(entries) {
    const write = this.writing.then(async () => {
      const database = await this.database;
      const transaction = database.transaction(STORE, 'readwrite');
      const store = transaction.objectStore(STORE);
      const kept = await request(store.get(KEY));
      if (kept && kept.owner !== this.id) {
        transaction.abort();
        return false;
      }
      store.put({ owner: this.id, entries }, KEY);
      await done(transaction);
      return true;
    });
    this.writing = write.catch(() => {});
    return write;
  }
}

function done(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error || new Error('the write was cut short'));
  });
}

// --- zip in and out (fflate, loaded when first needed) ---

async function fflate() {
  if (!self.fflate) await import('./fflate.js');
  return self.fflate;
}

// The entries as a tree of objects for fflate's zip: a folder an object (an entry of its own, so
// that empty folders are kept), a file its bytes.
function zipTree(entries) {
  const root = {};
  for (const entry of entries) {
    const names = entry.path.split('/');
    const last = names.pop();
    let folder = root;
    for (const name of names) folder = folder[name] ||= {};
    folder[last] = entry.bytes ? entry.bytes : (folder[last] || {});
  }
  return root;
}

// A zip of `entries`, each under `prefix` (a folder name and '/', or nothing), with `files`
// ({ name: bytes }) beside them.
export async function zipStick(entries, prefix = '', files = {}) {
  const { zipSync } = await fflate();
  const tree = zipTree(entries);
  return zipSync(prefix ? { ...files, [prefix.replace(/\/$/, '')]: tree } : { ...files, ...tree },
                 { level: 6 });
}

// The entries a zip of a stick holds: its folders, or those of its one top folder `ms0`. Its
// listing is checked first, nothing inflated: the page's own bounds (what it keeps in memory),
// then `check(entries)`, the Memory Stick's rules ({ path, folder, size } in the zip's order; why
// the first bad one is bad, or nothing); then its files are inflated, each to the size it said.
// Throws an Error naming the first bad entry and why.
export async function unzipStick(bytes, check) {
  const { unzipSync } = await fflate();
  const refuse = (why) => new Error('not a zip of a Memory Stick: ' + why);
  const listed = [];
  let total = 0;
  try {
    unzipSync(bytes, {
      filter: (file) => {
        listed.push({ name: file.name, size: file.originalSize });
        total += file.originalSize;
        return false;
      },
    });
  } catch (error) {
    throw refuse(error.message);
  }
  if (listed.length > UPLOAD_ENTRIES) throw refuse(`it holds more than ${UPLOAD_ENTRIES} files and folders`);
  if (total > UPLOAD_LIMIT) throw refuse(`it holds more than ${UPLOAD_LIMIT >> 20} MB unpacked, more than the page keeps`);
  // A zip of the folder itself (`zip -r ms0.zip ms0`): its contents are the stick.
  const top = (name) => name.split('/')[0];
  const inFolder = listed.length > 0 && /^ms0$/i.test(top(listed[0].name)) &&
    listed.every(({ name }) => top(name) === top(listed[0].name) && (name.includes('/')));
  const path = (name) => (inFolder ? name.slice(name.indexOf('/') + 1) : name);
  const given = listed.filter(({ name }) => path(name) !== '');
  const entries = given.map(({ name, size }) => ({ path: path(name), folder: name.endsWith('/'), size }));
  const why = await check(entries);
  if (why) throw refuse(why);

  const files = unzipSync(bytes, { filter: (file) => !file.name.endsWith('/') });
  const paths = new Map(); // path -> bytes, or null for a folder; folders before what they hold
  for (const [i, { name, size }] of given.entries()) {
    const { folder } = entries[i];
    const parts = entries[i].path.replace(/\/$/, '').split('/');
    for (let depth = 1; depth < parts.length; ++depth)
      if (!paths.has(parts.slice(0, depth).join('/'))) paths.set(parts.slice(0, depth).join('/'), null);
    if (folder) {
      if (!paths.has(parts.join('/'))) paths.set(parts.join('/'), null);
      continue;
    }
    const data = Object.hasOwn(files, name) ? files[name] : null;
    if (!data) throw refuse(JSON.stringify(name) + ': a name this page cannot read from a zip');
    if (data.length !== size) throw refuse(JSON.stringify(name) + `: ${data.length} bytes, where the zip says ${size}`);
    paths.set(parts.join('/'), data);
  }
  return [...paths].map(([at, data]) => (data ? { path: at, bytes: data } : { path: at }))
    .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}
