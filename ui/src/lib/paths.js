// Path texts as the page shows and sends them. Paths may come from Windows
// style drops, so both separators are understood.

export function lastComponent(path) {
  const slashed = path.replace(/\\/g, '/');
  return slashed.slice(slashed.lastIndexOf('/') + 1);
}

// The folder name shown in the path bar; a trailing separator is not a name.
export function folderName(path) {
  const trimmed = path.replace(/[\\/]+$/, '');
  return lastComponent(trimmed) || path;
}

// A path shown relative to the workspace when it lies inside it.
export function relativeDisplay(path, folder) {
  const slashedPath = path.replace(/\\/g, '/');
  let prefix = (folder || '').replace(/\\/g, '/');
  if (prefix.endsWith('/')) prefix = prefix.slice(0, -1);
  prefix += '/';
  return slashedPath.startsWith(prefix) ? slashedPath.slice(prefix.length) : slashedPath;
}

// One line of the bulk run's error list: the file relative to the folder (the
// folder itself for a failure of the whole run), and every mention of a path
// inside the folder in the message shortened the same way.
export function errorLine({ file, error }, folder) {
  const relative = relativeDisplay(file, folder);
  const name = relative === file && sameFolder(file, folder) ? folderName(folder) : relative;
  let prefix = (folder || '').replace(/\\/g, '/');
  if (!prefix.endsWith('/')) prefix += '/';
  const message = prefix.length > 1 ? String(error).replace(/\\/g, '/').split(prefix).join('') : String(error);
  return { name, message };
}

function sameFolder(a, b) {
  const trim = (p) => (p || '').replace(/\\/g, '/').replace(/\/+$/, '');
  return trim(a) === trim(b);
}

// The relative path the workspace commands key their records by.
export function workspaceRelativePath(path, folder) {
  const at = path.indexOf(folder);
  const rest = at < 0 ? path : path.slice(0, at) + path.slice(at + folder.length);
  return rest.startsWith('/') || rest.startsWith('\\') ? rest.slice(1) : rest;
}

export function separatorFor(openedPath) {
  return openedPath.includes('\\') ? '\\' : '/';
}

export function joinEntry(folder, name, separator) {
  const base = folder.endsWith(separator) ? folder.slice(0, -1) : folder;
  return base + separator + name;
}

// "Save As" proposes a sibling so the source is not overwritten by accident.
// Only a dot in the file name marks the extension: "/art.v2/hero" has none.
export function saveAsProposal(path) {
  const nameStart = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
  const dot = path.lastIndexOf('.');
  return dot < nameStart ? path + '_processed' : path.slice(0, dot) + '_processed' + path.slice(dot);
}

// An in-place save of a JPEG or a GIF writes the PNG of the same name beside
// it: JPEG holds neither transparency nor exact pixels, GIF neither partial
// transparency nor more than 256 colours, and neither is written by Kelvo's
// editor. Null for any other file.
export function pngBesideJpeg(path) {
  const nameStart = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
  const dot = path.lastIndexOf('.');
  if (dot < nameStart) return null;
  const extension = path.slice(dot + 1).toLowerCase();
  return ['jpg', 'jpeg', 'gif'].includes(extension) ? path.slice(0, dot) + '.png' : null;
}
