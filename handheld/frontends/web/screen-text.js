// The screen's text for screen readers: the text reader's lines, as the terminal view shows them,
// in an aria-live region. The worker reads them when asked, after a new frame, at most every
// READ_EVERY_MS: a reader hears what changed, not every frame. The first read waits as long after
// the first frame: the worker's first read runs code the engine has not compiled yet, and would
// otherwise hold up the turns just after the start.
const READ_EVERY_MS = 300;

export class ScreenText {
  // `ask()`: has the worker send the text (show() takes it).
  constructor(region, ask) {
    this.region = region;
    this.ask = ask;
    this.readAt = null; // the last read, or the first frame before it
    this.timer = 0;
  }

  frameCame() {
    this.readAt ??= performance.now();
    if (this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = 0;
      this.readAt = performance.now();
      this.ask();
    }, Math.max(0, this.readAt + READ_EVERY_MS - performance.now()));
  }

  // One element a row, trailing blanks and blank rows at the end left out; only rows that changed
  // are written, so that a reader speaks those.
  show(text) {
    const rows = text.split('\n').map((row) => row.trimEnd());
    while (rows.length && !rows[rows.length - 1]) rows.pop();
    const elements = this.region.children;
    for (let i = 0; i < rows.length; ++i) {
      if (i === elements.length) this.region.append(document.createElement('div'));
      if (elements[i].textContent !== rows[i]) elements[i].textContent = rows[i];
    }
    while (elements.length > rows.length) elements[elements.length - 1].remove();
  }
}
