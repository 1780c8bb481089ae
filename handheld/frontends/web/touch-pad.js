// The on-screen buttons: each finger (pointer) holds the button it pressed, through `input`.
export function listenToTouchPad(pad, input) {
  for (const element of pad.querySelectorAll('[data-button]')) {
    const release = (event) => {
      input.release('pointer ' + event.pointerId, event.timeStamp);
      element.classList.remove('held');
    };
    element.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      element.setPointerCapture(event.pointerId);
      element.classList.add('held');
      input.press('pointer ' + event.pointerId, element.dataset.button, event.timeStamp);
    });
    element.addEventListener('pointerup', release);
    element.addEventListener('pointercancel', release);
  }
}
