// The canvas: each frame the worker sends, drawn as it came, with what the figures read of it.
const WIDTH = 480, HEIGHT = 272;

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
    this.context.putImageData(new ImageData(new Uint8ClampedArray(pixels), WIDTH, HEIGHT), 0, 0);
    // The frame's cost: render() and its RGBA copy in the worker, then putImageData here.
    figures.frameMs.push({ worker: renderMs, page: performance.now() - begin });
    if (figures.frameMs.length > 600) figures.frameMs.shift();
    // The first pictures' times since the page began loading, and a digest of each.
    if (++figures.frames <= 30) {
      let digest = 0x811c9dc5;
      for (const word of new Uint32Array(pixels)) digest = Math.imul(digest ^ word, 16777619);
      figures.firstFrames.push({ ms: performance.now(), digest });
    }
    document.body.dataset.frames = String(figures.frames);
  }
}
