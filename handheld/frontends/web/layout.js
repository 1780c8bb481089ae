// Where the screen and the touch pad go, and the screen's scale, as a handheld is held:
// - on a desktop, the screen beside the side column (or above it where that gives a larger scale);
// - on a touch screen held sideways, the screen in the middle, the D-pad and L to its left, the
//   face buttons and R to its right, SELECT and START under it;
// - held upright, the screen across the top and the pad under it.
// The scale is a whole number of device pixels (devicePixelRatio), the largest that fits; on a
// touch screen where no whole scale fills three quarters of the room, the screen fills it, scaled
// without smoothing. Everything is placed from the page's top-left corner on lengths that are
// whole device pixels, and the canvas is scaled by a transform rather than by its layout size,
// which the browser keeps in fractions of a CSS pixel that are not whole device pixels.
const WIDTH = 480, HEIGHT = 272;
const MARGIN = 8; // around and between the parts, in CSS pixels
const GAP = 6; // between the buttons of a cluster
const KEY_MIN = 40, KEY_MAX = 64; // a touch button's side: a fingertip at least
const KEY_MAX_UPRIGHT = 52; // upright, where the pad takes the height under the screen
const THUMBS_APART = 24; // upright, between the D-pad and the face buttons
const FILL_AT_LEAST = 0.75; // of the room, or the screen fills the room
const SIDE_HEAD = 140; // of the side column, kept in view under the screen when it goes there

// The smallest CSS length that is a whole number of device pixels (8 at a ratio of 2.625).
function gridStep(ratio) {
  for (let step = 1; step <= 64; ++step)
    if (Math.abs(step * ratio - Math.round(step * ratio)) < 1e-3) return step;
  return 1;
}

// The largest whole scale of device pixels at which the screen fits `width` x `height` CSS
// pixels (0 when none does).
function wholeScale(width, height, ratio) {
  return Math.max(0, Math.floor(Math.min(width * ratio / WIDTH, height * ratio / HEIGHT) + 1e-9));
}

export class Layout {
  constructor() {
    this.$ = (id) => document.getElementById(id);
    this.touch = window.matchMedia('(pointer: coarse)').matches;
  }

  // Laid out now, again whenever the window changes, and once a finger shows a touch screen.
  keep() {
    window.addEventListener('touchstart', () => {
      if (this.touch) return;
      this.touch = true;
      this.apply();
    }, { passive: true });
    window.addEventListener('resize', () => this.apply());
    // A scroll bar that comes or goes changes the width without a resize.
    let width = document.documentElement.clientWidth;
    new ResizeObserver(() => {
      if (document.documentElement.clientWidth === width) return;
      width = document.documentElement.clientWidth;
      this.apply();
    }).observe(document.documentElement);
    this.apply();
  }

  // The page alone on the display, held as it is now where the browser can lock the orientation.
  async toggleFullscreen() {
    if (document.fullscreenElement) return document.exitFullscreen();
    await document.documentElement.requestFullscreen({ navigationUI: 'hide' });
    const orientation = window.screen.orientation;
    await orientation?.lock?.(orientation.type).catch(() => {});
  }

  apply() {
    const ratio = window.devicePixelRatio || 1;
    // The layout viewport's size, not the window's: while the page is wider than a phone (before it
    // is first laid out), the browser zooms out and the window's measures grow with it, and a
    // phone's window grows as its address bar hides.
    const root = document.documentElement;
    const view = { width: root.clientWidth, height: root.clientHeight };
    document.body.classList.toggle('touch', this.touch);
    this.$('help-keys').hidden = this.touch;
    this.$('help-touch').hidden = !this.touch;
    const fullscreen = this.$('fullscreen');
    fullscreen.hidden = !document.fullscreenEnabled;
    fullscreen.textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
    (this.touch ? this.$('pad-middle') : this.$('controls')).append(fullscreen);

    const plan = !this.touch ? this.desktop(view, ratio)
      : view.width > view.height ? this.sideways(view, ratio) : this.upright(view, ratio);
    this.place(plan, ratio);
  }

  // The touch pad's clusters at keys `key` CSS pixels across: their sizes, as the style makes them.
  keysAt(key) {
    const touch = this.$('touch');
    touch.style.setProperty('--key', key + 'px');
    touch.style.setProperty('--gap', GAP + 'px');
    const size = (id) => ({ width: this.$(id).offsetWidth, height: this.$(id).offsetHeight });
    return { key, cluster: size('pad-left'), middle: size('pad-middle') };
  }

  // A window too small for any whole scale (one narrower than the screen, say) has the screen fill
  // its room, scaled without smoothing, rather than cut.
  desktop(view, ratio) {
    const side = this.$('side').offsetWidth + 2 * MARGIN;
    const beside = [view.width - 2 * MARGIN - side, view.height - 2 * MARGIN];
    const below = [view.width - 2 * MARGIN, view.height - 2 * MARGIN - SIDE_HEAD];
    const whole = ([width, height]) => wholeScale(width, height, ratio) / ratio;
    const fill = ([width, height]) => Math.max(0, Math.min(width / WIDTH, height / HEIGHT));
    let [besideScale, belowScale] = [whole(beside), whole(below)];
    if (!besideScale && !belowScale) [besideScale, belowScale] = [fill(beside), fill(below)];
    const stacked = belowScale > besideScale;
    const scale = Math.max(besideScale, belowScale) || 1 / ratio;
    const width = WIDTH * scale + 2 * MARGIN;
    // Beside, the two in the middle of the window.
    return { layout: 'desktop', stacked, scale, screen: { x: MARGIN, y: MARGIN },
             width, height: HEIGHT * scale + 2 * MARGIN,
             indent: stacked ? 0 : Math.max(0, (view.width - width - side) / 2) };
  }

  // Sideways: the largest whole scale that leaves each side room for a cluster of keys no smaller
  // than a fingertip, and room under the screen for SELECT and START.
  sideways(view, ratio) {
    const fits = (key, width) => {
      const k = this.keysAt(key);
      const column = (view.width - width) / 2;
      const height = Math.max(k.cluster.height, HEIGHT / WIDTH * width + MARGIN + k.middle.height);
      return column >= k.cluster.width + 2 * MARGIN && height + 2 * MARGIN <= view.height ? k : null;
    };
    // The room with the smallest keys, for the whole scales and for filling it.
    const smallest = this.keysAt(KEY_MIN);
    const roomWidth = view.width - 2 * (smallest.cluster.width + 2 * MARGIN);
    const roomHeight = view.height - 3 * MARGIN - smallest.middle.height;
    const fill = Math.min(roomWidth / WIDTH, roomHeight / HEIGHT);
    let scale = 0, chosen = null;
    for (let whole = wholeScale(roomWidth, roomHeight, ratio); whole >= 1 && !chosen; --whole) {
      const width = WIDTH * whole / ratio;
      if (width < FILL_AT_LEAST * WIDTH * fill) break;
      // The largest keys that still fit beside it.
      for (let key = KEY_MAX; key >= KEY_MIN && !chosen; key -= 4)
        if ((chosen = fits(key, width))) scale = whole / ratio;
    }
    if (!chosen) {
      chosen = smallest;
      scale = fill;
      this.keysAt(KEY_MIN);
    }
    const width = WIDTH * scale, height = HEIGHT * scale;
    const top = (view.height - (height + MARGIN + chosen.middle.height)) / 2;
    const column = (view.width - width) / 2;
    const clusterTop = (view.height - chosen.cluster.height) / 2;
    return {
      layout: 'sideways', stacked: true, scale, width: view.width, height: view.height,
      screen: { x: column, y: top },
      left: { x: (column - chosen.cluster.width) / 2, y: clusterTop },
      right: { x: view.width - column + (column - chosen.cluster.width) / 2, y: clusterTop },
      middle: { x: (view.width - chosen.middle.width) / 2, y: top + height + MARGIN },
    };
  }

  // Upright: the screen across the top at the largest whole scale, or filling the width where
  // that leaves more than a quarter of it empty; the pad under it.
  upright(view, ratio) {
    // The two clusters side by side across the width, a thumb's width apart.
    const fitting = Math.floor((view.width - 2 * MARGIN - THUMBS_APART - 4 * GAP) / 6);
    const keys = this.keysAt(Math.max(KEY_MIN, Math.min(KEY_MAX_UPRIGHT, fitting)));
    const padHeight = keys.cluster.height + MARGIN + keys.middle.height;
    const whole = wholeScale(view.width, view.height - padHeight - 3 * MARGIN, ratio);
    const scale = whole >= 1 && WIDTH * whole >= FILL_AT_LEAST * view.width * ratio
      ? whole / ratio : view.width / WIDTH;
    const width = WIDTH * scale, height = HEIGHT * scale;
    const screen = { x: (view.width - width) / 2, y: Math.min(MARGIN, (view.width - width) / 2) };
    const padTop = screen.y + height + MARGIN;
    // SELECT and START between the clusters where they fit, else under them.
    const between = view.width - 2 * (keys.cluster.width + MARGIN) >= keys.middle.width + 2 * MARGIN;
    const middle = {
      x: (view.width - keys.middle.width) / 2,
      y: between ? padTop + keys.cluster.height - keys.middle.height : padTop + keys.cluster.height + MARGIN,
    };
    return {
      layout: 'upright', stacked: true, scale, width: view.width,
      height: middle.y + keys.middle.height + MARGIN,
      screen,
      left: { x: MARGIN, y: padTop },
      right: { x: view.width - MARGIN - keys.cluster.width, y: padTop },
      middle,
    };
  }

  // Puts each part where the plan says, on whole device pixels.
  place(plan, ratio) {
    const step = gridStep(ratio);
    const snap = (length) => Math.max(0, Math.round(length / step) * step);
    const put = (element, at) => {
      element.style.left = snap(at.x) + 'px';
      element.style.top = snap(at.y) + 'px';
    };
    // The screen's size in whole device pixels: a scale that fills the room may not give them, and
    // the screen's edges would blend with the page. The whole sizes under it differ by less than a
    // device pixel.
    const whole = (pixels) => Math.floor(pixels * plan.scale * ratio + 1e-6) / ratio;
    const [width, height] = [whole(WIDTH), whole(HEIGHT)];
    const box = this.$('screen-box');
    put(box, plan.screen);
    box.style.width = width + 'px';
    box.style.height = height + 'px';
    this.$('screen').style.transform = `scale(${width / WIDTH}, ${height / HEIGHT})`;
    for (const part of ['left', 'right', 'middle'])
      if (plan[part]) put(this.$('pad-' + part), plan[part]);
    const handheld = this.$('handheld');
    handheld.style.width = Math.ceil(plan.width) + 'px';
    handheld.style.height = Math.ceil(plan.height) + 'px';
    this.$('layout').classList.toggle('stacked', plan.stacked);
    this.$('layout').style.paddingLeft = snap(plan.indent || 0) + 'px';
    document.body.dataset.layout = plan.layout;
    document.body.dataset.scale = String(Math.round(plan.scale * ratio * 1000) / 1000);
  }
}
