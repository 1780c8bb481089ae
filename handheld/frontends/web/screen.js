// The canvas: each frame the worker sends, drawn as it came, with what the figures read of it; and
// the screen as a PNG file.
const WIDTH = 480, HEIGHT = 272;

const imageOf = (pixels) => new ImageData(new Uint8ClampedArray(pixels), WIDTH, HEIGHT);

export class Screen {
  // `figures`: where the frames' costs and the first frames' times go.
  constructor(canvas, figures) {
    this.context = canvas.getContext('2d', { alpha: false });
    this.figures = figures;
  }

  // `pixels`: RGBA, 480 x 272; `renderMs`: what the worker spent on it.
  draw(pixels, renderMs) {
    const figures = this.figures;
    const begin = performance.now();
    this.context.putImageData(imageOf(pixels), 0, 0);
    // The frame's cost: render() and its RGBA copy in the worker, then putImageData here.
    figures.frameMs.push({ worker: renderMs, page: performance.now() - begin });
    if (figures.frameMs.length > 600) figures.frameMs.shift();
    // The first pictures' times since the page began loading, and a digest of each: a promise, as
    // the browser computes it away from this thread, which has the page to start meanwhile (none
    // without Web Crypto, as on a page served over plain HTTP from another machine).
    if (++figures.frames <= 30)
      figures.firstFrames.push({ ms: performance.now(), digest: digestOf(pixels) });
    document.body.dataset.frames = String(figures.frames);
  }
}

function digestOf(pixels) {
  return crypto.subtle?.digest('SHA-256', pixels).then((bytes) => String.fromCharCode(...new Uint8Array(bytes)));
}

// `pixels` (RGBA, 480 x 272) as a PNG file, compressed by the browser's own encoder.
export function pngOf(pixels) {
  const canvas = document.createElement('canvas');
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  canvas.getContext('2d').putImageData(imageOf(pixels), 0, 0);
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
}
