// The touch pad: each finger (a pointer) holds the button under it, through `input`, so that
// several fingers hold several buttons; a finger that slides onto another button lets the first
// go and holds the next. The page neither scrolls, zooms nor selects text under it.
export function listenToTouchPad(pad, input) {
  const fingers = new Map(); // a pointer down -> the button element under it, or null
  const source = (event) => 'pointer ' + event.pointerId;
  const buttonAt = (event) => {
    const under = document.elementFromPoint(event.clientX, event.clientY);
    return under && pad.contains(under) ? under.closest('[data-button]') : null;
  };
  const showHeld = () => {
    const held = new Set(fingers.values());
    for (const button of pad.querySelectorAll('[data-button]')) button.classList.toggle('held', held.has(button));
  };
  const follow = (event, button) => {
    if (fingers.get(event.pointerId) === button) return;
    fingers.set(event.pointerId, button);
    if (button) input.press(source(event), button.dataset.button, event.timeStamp);
    else input.release(source(event), event.timeStamp);
    showHeld();
  };
  const lift = (event) => {
    if (!fingers.has(event.pointerId)) return;
    follow(event, null);
    fingers.delete(event.pointerId);
  };

  pad.addEventListener('pointerdown', (event) => {
    const button = event.target.closest('[data-button]');
    if (!button) return;
    event.preventDefault(); // no focus, no text selection, no emulated mouse
    pad.setPointerCapture(event.pointerId);
    follow(event, button);
  });
  pad.addEventListener('pointermove', (event) => {
    if (fingers.has(event.pointerId)) follow(event, buttonAt(event));
  });
  pad.addEventListener('pointerup', lift);
  pad.addEventListener('pointercancel', lift);
  // The pad's own capture lost (a button's, given up to the pad, does not count).
  pad.addEventListener('lostpointercapture', (event) => event.target === pad && lift(event));
  pad.addEventListener('contextmenu', (event) => event.preventDefault()); // a long press
  // A keyboard or a switch that clicks a focused button: a short press.
  pad.addEventListener('click', (event) => {
    const button = event.target.closest('[data-button]');
    if (!button || event.detail !== 0) return;
    const name = 'click ' + button.dataset.button;
    input.press(name, button.dataset.button, event.timeStamp);
    setTimeout(() => input.release(name), 100);
  });
}
