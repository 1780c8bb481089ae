// The Memory Stick's one-tab lock: held by the tab that runs the machine on it. Where the browser
// has Web Locks (a secure context: HTTPS or localhost), a Web Lock, which the browser lets go when
// the tab closes or dies. Elsewhere (a page served over plain HTTP from another machine), the tabs
// agree on a BroadcastChannel: a tab asks who holds it, the holder answers, and a tab that hears
// no answer in time holds it. That one cannot tell a frozen holder from a gone one: a holder that
// does not answer loses the lock, and the stick's owner check refuses its late writes.
//
// Both: held, claim() (whether this tab holds it now), whenFree(signal) (holds it once free:
// whether it does), steal() (holds it at once: the holder is told through `onLost`), release().

export function makeLock(name, channel, onLost) {
  return navigator.locks ? new WebLock(name, onLost) : new ChannelLock(channel, onLost);
}

class WebLock {
  constructor(name, onLost) {
    this.name = name;
    this.onLost = onLost;
    this.releaser = null; // lets go of the lock while this tab holds it
  }

  get held() {
    return this.releaser !== null;
  }

  claim() {
    return this.request({ ifAvailable: true });
  }

  whenFree(signal) {
    return this.request({ signal });
  }

  steal() {
    return this.request({ steal: true });
  }

  release() {
    const release = this.releaser;
    this.releaser = null;
    if (release) release();
  }

  request(options) {
    return new Promise((resolve, reject) => {
      let mine = null; // this request's hold, once granted
      navigator.locks.request(this.name, options, (lock) => {
        if (!lock) {
          resolve(false);
          return undefined;
        }
        resolve(true);
        return new Promise((release) => { this.releaser = mine = release; });
      }).catch((error) => {
        // Stolen by a tab that waited too long for this one (the owner check keeps its stick), or
        // a wait given up. Only a hold this tab still counts on is lost: not one it stole from
        // itself, nor one it let go.
        if (mine && this.releaser === mine) {
          this.releaser = null;
          this.onLost();
        }
        if (error.name === 'AbortError') resolve(false);
        else reject(error);
      });
    });
  }
}

const ANSWER_WITHIN_MS = 300; // a holder answers "who holds it?" within this
const LOOK_AGAIN_MS = 2000; // a tab waiting asks again this often, in case the holder died

class ChannelLock {
  constructor(channel, onLost) {
    this.channel = channel;
    this.onLost = onLost;
    this.id = randomId();
    this.holding = false;
    this.heard = null; // while claiming: called with each answer or rival claim
    this.freed = null; // while waiting: called when the holder lets go
    channel.addEventListener('message', ({ data }) => {
      if (data.type === 'who' && this.holding) channel.postMessage({ type: 'held', id: this.id });
      else if (data.type === 'stolen' && this.holding && data.by !== this.id) {
        this.holding = false;
        this.onLost();
      } else if (data.type === 'free') this.freed?.();
      else this.heard?.(data);
    });
    // A tab that closes lets go, as a Web Lock would.
    window.addEventListener('pagehide', () => this.holding && this.release());
  }

  get held() {
    return this.holding;
  }

  // Asks who holds it; holds it when nobody answers in time and no rival with a smaller id asks
  // at the same time.
  claim() {
    if (this.holding) return Promise.resolve(true);
    return new Promise((resolve) => {
      let free = true;
      this.heard = (data) => {
        if (data.type === 'held' || (data.type === 'claim' && data.id < this.id)) free = false;
      };
      this.channel.postMessage({ type: 'who' });
      this.channel.postMessage({ type: 'claim', id: this.id });
      setTimeout(() => {
        this.heard = null;
        this.holding = free;
        resolve(free);
      }, ANSWER_WITHIN_MS);
    });
  }

  async whenFree(signal) {
    while (!signal.aborted) {
      if (await this.claim()) return true;
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, LOOK_AGAIN_MS);
        this.freed = () => {
          clearTimeout(timer);
          resolve();
        };
        signal.addEventListener('abort', this.freed, { once: true });
      });
      this.freed = null;
    }
    return false;
  }

  async steal() {
    this.holding = true;
    this.channel.postMessage({ type: 'stolen', by: this.id });
    return true;
  }

  release() {
    this.holding = false;
    this.channel.postMessage({ type: 'free', id: this.id });
  }
}

// A tab's id: a random UUID, which plain HTTP pages lack, or as many random bits.
export function randomId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  return [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
}
