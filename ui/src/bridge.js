// The page's only way to the native side of Kelvo.
//
// Commands (the back end's command table)
//   invoke(cmd, args = {}) -> Promise<any>
//     Runs one back-end command. Resolves with its JSON result (PNG bytes
//     arrive as an Array of numbers 0-255, unit results as null); rejects with
//     the bare error string, e.g. "Command x not found" or
//     "Invalid parameter: ...".
//
// Events (batch progress from the back end, file drops from the window)
//   listen(event, callback) -> unlisten()
//     callback({ event, payload }) for every event of that name, in the order
//     they were sent. Back-end events: "batch-progress", "batch-complete";
//     "open-paths" when paths were handed to the window (take them with
//     launch.takePaths()).
//     Throws when the page runs outside Kelvo's window.
//   onDragDrop(callback) -> unlisten()
//     callback({ type, paths, position }) with type "enter", "over", "drop" or
//     "leave"; paths are full paths of the dragged files and folders
//     (empty for "over" and "leave"), position is { x, y } in page pixels.
//
// Services (all return Promises; failures reject with a string)
//   dialog.open({ directory = false, title, filters = [{ name, extensions }] })
//     -> chosen path or null when cancelled (one file or one folder)
//   dialog.save({ title, defaultPath, filters }) -> chosen path or null; a
//     name typed without an extension gets the first filter's (asking
//     before it replaces a file of that name)
//   dialog.message(text, { title }) -> undefined once closed
//   dialog.confirm(text, { title }) -> true (OK) or false
//     One dialog at a time: asked while another shows, each answers at once
//     as if cancelled (null, undefined, false).
//   fs.stat(path) -> { isFile, isDirectory, isSymlink, size, mtime }
//     (mtime in milliseconds since the epoch, or null)
//   fs.readDir(path) -> [{ name, isFile, isDirectory, isSymlink }]
//   fs.readFile(path) -> Uint8Array of the whole file
//   opener.openUrl(url) -> undefined; only http:, https:, mailto:, tel:
//   process.restart() -> starts Kelvo anew and closes this window
//   updater.check() -> { available, version, currentVersion, notes, date }
//   updater.downloadAndInstall() -> undefined once the release found by the
//     last check is downloaded, verified and installed; then call
//     process.restart().
//
//   launch.takePaths() -> [path] handed to Kelvo (its command line, another
//     start of `kelvo FILE...`) and not taken yet; each path is given once
//
// window.alert(text) and window.confirm(text) show native dialogs; confirm
// returns a Promise<boolean>. Links with target "_blank" (or clicked with
// Ctrl or Shift) to http(s), mailto and tel open in the system's handler.

import { oneDialogAtATime, savePathWithExtension } from './lib/one-dialog.js';

const UNAVAILABLE = 'Kelvo bridge unavailable: the page is not running inside Kelvo';

function internal() {
  const bridge = window.__KELVO_INTERNAL__;
  if (!bridge) throw UNAVAILABLE;
  return bridge;
}

function call(kind, name, args) {
  let bridge;
  try {
    bridge = internal();
  } catch (e) {
    return Promise.reject(e);
  }
  return kind === 'command' ? bridge.invoke(name, args) : bridge.service(name, args);
}

export function invoke(cmd, args = {}) {
  return call('command', cmd, args);
}

export function listen(event, callback) {
  return internal().listen(event, callback);
}

const DRAG_EVENTS = ['enter', 'over', 'drop', 'leave'];

export function onDragDrop(callback) {
  const bridge = internal();
  const unlisteners = DRAG_EVENTS.map((type) =>
    bridge.listen(`drag-${type}`, ({ payload }) =>
      callback({ type, paths: payload.paths || [], position: payload.position || { x: 0, y: 0 } }),
    ),
  );
  return () => unlisteners.forEach((unlisten) => unlisten());
}

function service(name, args = {}) {
  return call('service', name, args);
}

function base64ToBytes(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const showDialog = oneDialogAtATime((name, args) => service(name, args));

// A request made while another dialog shows answers as a cancel would.
export const dialog = {
  open: (options = {}) => showDialog('dialog.open', options, null),
  save: async (options = {}) =>
    savePathWithExtension(await showDialog('dialog.save', options, null), options.filters, {
      exists: (path) =>
        service('fs.stat', { path }).then(
          () => true,
          () => false,
        ),
      confirm: (message) => showDialog('dialog.confirm', { message, title: 'Replace file' }, false),
    }),
  message: (message, options = {}) => showDialog('dialog.message', { ...options, message: String(message) }, undefined),
  confirm: (message, options = {}) => showDialog('dialog.confirm', { ...options, message: String(message) }, false),
};

export const fs = {
  stat: (path) => service('fs.stat', { path }),
  readDir: (path) => service('fs.read_dir', { path }),
  readFile: (path) => service('fs.read_file', { path }).then(base64ToBytes),
};

export const opener = {
  openUrl: (url) => service('opener.open_url', { url: String(url) }),
};

export const process = {
  restart: () => service('process.restart'),
};

export const launch = {
  takePaths: () => service('launch.take_paths'),
};

export const updater = {
  check: () => service('updater.check'),
  downloadAndInstall: () => service('updater.download_and_install'),
};
