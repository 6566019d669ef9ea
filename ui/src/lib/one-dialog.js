// Native dialogs one at a time. A dialog opens a moment after its button is
// clicked, so a quick second click (or a key repeat) used to stack a second
// "Open Folder" or "Save sprite sheet" dialog behind the first, and its late
// answer opened or wrote a second time. While one is showing, a further
// request answers at once as if it had been cancelled.
export function oneDialogAtATime(show) {
  let showing = false;
  return (name, args, cancelled) => {
    if (showing) return Promise.resolve(cancelled);
    showing = true;
    let answer;
    try {
      answer = Promise.resolve(show(name, args));
    } catch (failure) {
      answer = Promise.reject(failure);
    }
    return answer.finally(() => {
      showing = false;
    });
  };
}
