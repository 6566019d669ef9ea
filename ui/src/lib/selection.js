// Which images of the folder list are selected, as file managers do it: a
// click selects one image, Ctrl-click adds or removes one, Shift-click
// selects the run from the last clicked image (with Ctrl, adding the run to
// what is selected). Paths are kept in list order, which is the order the
// frames of a set take.

export const NO_SELECTION = Object.freeze({ paths: [], anchor: null });

export function selectionModifiers(event) {
  return {
    toggle: Boolean(event && (event.ctrlKey || event.metaKey)),
    extend: Boolean(event && event.shiftKey),
  };
}

export function singleSelection(path) {
  return path ? { paths: [path], anchor: path } : NO_SELECTION;
}

function inListOrder(images, chosen) {
  return images.map((image) => image.fullPath).filter((path) => chosen.has(path));
}

// The selection after a click on `path` of `images` ({fullPath} in list order).
export function clickSelection(selection, images, path, { toggle = false, extend = false } = {}) {
  const at = images.findIndex((image) => image.fullPath === path);
  if (at < 0) return selection;
  if (extend) {
    const from = images.findIndex((image) => image.fullPath === selection.anchor);
    const start = from < 0 ? at : Math.min(from, at);
    const end = from < 0 ? at : Math.max(from, at);
    const chosen = new Set(toggle ? selection.paths : []);
    for (let i = start; i <= end; i += 1) chosen.add(images[i].fullPath);
    return { paths: inListOrder(images, chosen), anchor: from < 0 ? path : selection.anchor };
  }
  if (toggle) {
    const chosen = new Set(selection.paths);
    if (chosen.has(path)) chosen.delete(path);
    else chosen.add(path);
    return { paths: inListOrder(images, chosen), anchor: path };
  }
  return singleSelection(path);
}
