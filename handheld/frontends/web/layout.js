// Where the screen goes and how large: the largest whole scale of device pixels that fits, at
// least 1, so that each of the canvas's pixels is an exact square of the display's.
const WIDTH = 480, HEIGHT = 272;

export function fitScreen(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const narrow = window.innerWidth < WIDTH + 300;
  const roomWidth = (window.innerWidth - 24 - (narrow ? 0 : 300)) * ratio;
  const roomHeight = (window.innerHeight - 24 - (document.body.classList.contains('touch') ? 200 : 0)) * ratio;
  const scale = Math.max(1, Math.floor(Math.min(roomWidth / WIDTH, roomHeight / HEIGHT)));
  canvas.style.width = (WIDTH * scale) / ratio + 'px';
  canvas.style.height = (HEIGHT * scale) / ratio + 'px';
  document.body.dataset.scale = String(scale);
}

// Laid out now, again when the window changes, and once a finger shows a touch screen.
export function keepLaidOut(canvas) {
  window.addEventListener('touchstart', () => {
    document.body.classList.add('touch');
    fitScreen(canvas);
  }, { once: true, passive: true });
  if (window.matchMedia('(pointer: coarse)').matches) document.body.classList.add('touch');
  window.addEventListener('resize', () => fitScreen(canvas));
  fitScreen(canvas);
}
