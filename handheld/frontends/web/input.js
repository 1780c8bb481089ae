// One input model, as the window's: keys, gamepads and the touch pad each hold buttons; what they
// hold together is the controller's state, sent to the machine at the moment it changed.

// The controller's buttons by name, as the recordings name them.
export const BUTTONS = {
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

export class Input {
  // `send(held, at)`: the state ({ buttons, x, y }) and when it came, in milliseconds since 1970.
  constructor(send) {
    this.send = send;
    this.held = new Map(); // a key's code or a pointer's id -> button name
    this.pad = { buttons: 0, x: STICK_CENTRE, y: STICK_CENTRE };
    this.last = '';
  }

  press(source, button, when) {
    this.held.set(source, button);
    this.changed(when);
  }

  release(source, when) {
    if (this.held.delete(source)) this.changed(when);
  }

  releaseAll() {
    this.held.clear();
    this.changed();
  }

  state() {
    let buttons = this.pad.buttons;
    for (const name of this.held.values()) buttons |= BUTTONS[name];
    return { buttons, x: this.pad.x, y: this.pad.y };
  }

  // A new run hears the state as it stands, even unchanged.
  restart() {
    this.last = '';
    this.changed();
  }

  // What is held now, with the moment it came (`when`, an event's timeStamp or now): the worker
  // counts it at that moment, however late the message reaches it.
  changed(when = performance.now()) {
    const held = this.state();
    const key = held.buttons + ',' + held.x + ',' + held.y;
    if (key === this.last) return;
    this.last = key;
    this.send(held, performance.timeOrigin + when);
  }

  // Every pad's buttons combine; the stick pushed furthest counts.
  pollGamepads() {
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
    if (buttons !== this.pad.buttons || x !== this.pad.x || y !== this.pad.y) {
      this.pad = { buttons, x, y };
      this.changed();
    }
  }
}

function stickByte(axis) {
  return (Math.max(-32768, Math.min(32767, Math.round(axis * 32768))) + 32768) >> 8;
}

function keyButton(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return null; // as the window: no letter then
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  return KEYS[key] || null;
}

// A control that takes Enter and Space itself while it has the focus.
const CONTROLS = 'button, a[href], input, select, textarea, summary, label';

// The keyboard: the handheld's buttons into `input`; P, F and F12 to the page's `actions`
// ({ pause(), fast(on), screenshot() }). Tab moves the focus, as on any page, and a focused control
// takes Enter and Space; every other key is the handheld's.
export function listenToKeys(input, actions) {
  window.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement || event.key === 'Tab') return;
    if ((event.key === 'Enter' || event.key === ' ') && event.target.closest?.(CONTROLS)) return;
    const button = keyButton(event);
    if (button) {
      event.preventDefault();
      input.press('key ' + event.code, button, event.timeStamp);
      return;
    }
    if (event.repeat || event.ctrlKey || event.metaKey || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key === 'p') actions.pause();
    else if (key === 'f') actions.fast(true);
    else if (event.key === 'F12') { event.preventDefault(); actions.screenshot(); }
  });
  window.addEventListener('keyup', (event) => {
    if (event.key.toLowerCase() === 'f') actions.fast(false);
    else input.release('key ' + event.code, event.timeStamp);
  });
  // Keys let go elsewhere send no key-up: nothing stays held when the page loses the keyboard.
  window.addEventListener('blur', () => {
    input.releaseAll();
    actions.fast(false);
  });
}

// Gamepads, polled only while one is connected and the run goes on (`going`).
export class Gamepads {
  constructor(input) {
    this.input = input;
    this.going = false;
    this.timer = 0;
    window.addEventListener('gamepadconnected', () => this.update());
    window.addEventListener('gamepaddisconnected', () => this.update());
  }

  setGoing(going) {
    this.going = going;
    this.update();
  }

  update() {
    const pads = navigator.getGamepads ? [...navigator.getGamepads()] : [];
    const poll = this.going && pads.some((pad) => pad && pad.connected);
    if (poll && !this.timer) this.timer = setInterval(() => this.input.pollGamepads(), 8);
    if (!poll && this.timer) {
      clearInterval(this.timer);
      this.timer = 0;
    }
    this.input.pollGamepads(); // a pad gone lets go of what it held
  }
}
