// Native dialogs as the page asks for them: one at a time, and a save
// dialog's answer with its extension.
//
// One at a time: a dialog opens a moment after its button is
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

// The path a save dialog's answer names once its filter's extension is
// added: a name typed without one ("sheet" in the PNG dialog) reached the
// writers, which pick the format by the extension and refused it.
export function withFilterExtension(path, filters) {
  const extension = filters && filters[0] && filters[0].extensions && filters[0].extensions[0];
  if (!path || !extension) return path;
  const nameStart = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
  return path.lastIndexOf('.') < nameStart ? `${path}.${extension}` : path;
}

// A save dialog's answer with its filter's extension. The dialog asked
// before replacing the name as typed; the name with the extension is asked
// about here (`exists` and `confirm` reach the native side). Null: cancelled.
export async function savePathWithExtension(chosen, filters, { exists, confirm }) {
  const path = withFilterExtension(chosen, filters);
  if (!path || path === chosen || !(await exists(path))) return path;
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return (await confirm(`${name} exists. Replace it?`)) ? path : null;
}
