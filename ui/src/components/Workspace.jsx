import { useEffect, useRef, useState } from 'preact/hooks';
import icon from '../../public/icon.svg';
import pixels from '../../public/pixels.svg';
import { dialog, fs, invoke, onDragDrop } from '../bridge.js';
import { UpdateBanner } from './UpdateBanner.jsx';
import { ImageEditor } from './ImageEditor.jsx';
import { BulkPanel } from './BulkPanel.jsx';
import { PackSheetPanel } from './PackSheetPanel.jsx';
import { ImageList } from './ImageList.jsx';
import { PathBar } from './PathBar.jsx';
import { FolderWarmUp } from './FolderWarmUp.jsx';
import { SetPanel } from './sets/SetPanel.jsx';
import { useOutlineColor } from './useOutlineColor.js';
import { useHandedPaths } from './useHandedPaths.js';
import {
  IMAGE_EXTENSIONS,
  isAnimatedDataUrl,
  isSupportedImage,
  mayBeAnimation,
  readFileDataUrl,
} from '../lib/media.js';
import { lastComponent } from '../lib/paths.js';
import { prepareCollation, scanFolder, withSavedFile } from '../lib/scan.js';
import { ThumbnailLoader } from '../lib/thumbnails.js';
import { COMMANDS } from '../lib/commands.js';
import { listKeyStep, neighbourIndex } from '../lib/keys.js';
import {
  emptyListText,
  failureText,
  imageCountText,
  NO_IMAGE_CHOSEN_TEXT,
  workspaceFailureText,
} from '../lib/texts.js';
import { clickSelection, NO_SELECTION, selectionModifiers, singleSelection } from '../lib/selection.js';
import { canCleanAsSet, canSliceSheet, insideFolder } from '../lib/set-model.js';

const QUICK_EDIT = 'quick-edit';
const IMAGE_FILTER = { name: 'Images', extensions: IMAGE_EXTENSIONS };
// Work that only a folder's opening needs waits this long after start-up.
const PREPARE_AFTER_MS = 500;
const BUSY_OPEN_TEXT = 'Wait for the bulk operation to finish before opening another image or folder.';

const INITIAL_VIEW = {
  mode: null,
  currentImage: null,
  folderImages: [],
  scanning: false,
  // This folder's listing failed. Kept apart from the error bar, which also
  // reports a failed open of another folder while this one stays listed.
  scanFailed: false,
};

// Resolves after the tasks already waiting (input, timers) have run.
function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// The whole file as the editor shows it; null when it cannot be read.
async function readImageData(path) {
  try {
    return await readFileDataUrl(fs.readFile, path);
  } catch {
    return null;
  }
}

// The list's pictures, made by the back end off the page's thread and sent
// as data URLs, ready for the rows' images; a file it cannot show comes back
// as null and its row shows the placeholder.
function fetchThumbnails(paths) {
  return invoke(COMMANDS.thumbnails, { paths, as: 'dataUrl' });
}

export function Workspace() {
  const [view, setView] = useState(INITIAL_VIEW);
  const [bulkOpen, setBulkOpen] = useState(false);
  const [packOpen, setPackOpen] = useState(false);
  const [includeSubfolders, setIncludeSubfolders] = useState(false);
  const [hovering, setHovering] = useState(false);
  const [error, setError] = useState(null);
  const [busy, setBusyState] = useState(false);
  const [selection, setSelection] = useState(NO_SELECTION);
  const [setPaths, setSetPaths] = useState(null);
  const [setSliced, setSetSliced] = useState(false); // the set is one sheet cut into its sprites
  const [warmUp, setWarmUp] = useState(false);
  const outline = useOutlineColor();
  const thumbnails = useRef(null);
  if (!thumbnails.current) thumbnails.current = new ThumbnailLoader({ fetchBatch: fetchThumbnails });

  // Handlers read these at once, whatever render they were created in.
  const busyNow = useRef(false);
  const viewNow = useRef(view);
  viewNow.current = view;
  const includeNow = useRef(includeSubfolders);
  includeNow.current = includeSubfolders;
  const counters = useRef({ open: 0, scan: 0, select: 0 });
  const advance = (...kinds) => kinds.forEach((kind) => (counters.current[kind] += 1));

  const patchView = (patch) => setView((current) => ({ ...current, ...patch }));
  const setBusy = (value) => {
    busyNow.current = value;
    setBusyState(value);
  };

  useEffect(() => () => advance('open', 'scan', 'select'), []);

  // After the first paint, ahead of the first folder's list: the sort's
  // collation tables, then the folder view drawn once unseen.
  useEffect(() => {
    const timer = setTimeout(() => {
      prepareCollation();
      // A folder handed over at start is open already: nothing left to warm.
      if (viewNow.current.mode === null) setWarmUp(true);
    }, PREPARE_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  // `select`: the full path of an image to open once the folder is listed;
  // `listing`: the folder's images when their reading has already begun.
  async function scan(folder, include, select, listing = null) {
    advance('scan', 'select');
    const token = counters.current.scan;
    const current = () => counters.current.scan === token;
    setError(null);
    // The list shows as soon as it is read; its rows fetch their own pictures.
    thumbnails.current.reset();
    setView({ ...INITIAL_VIEW, mode: folder, scanning: true });
    setSelection(NO_SELECTION);
    setSetPaths(null);
    try {
      const images = await (listing ||
        scanFolder(fs.readDir, folder, { includeSubfolders: include, isCurrent: current }));
      if (!images || !current()) return;
      // The list is drawn in a task of its own: together with reading the
      // reply and sorting it, a large folder held the page past 50 ms.
      await nextTask();
      if (!current()) return;
      patchView({ folderImages: images, scanning: false });
      const selected = select && images.find((entry) => entry.fullPath === select);
      if (selected) selectImage(selected);
    } catch (failure) {
      if (!current()) return;
      setError(failureText(failure));
      patchView({ scanning: false, scanFailed: true });
    }
  }

  // `options.folder`: the path came from the folder dialog. From paths handed
  // to Kelvo: a folder's image to select, and whether its subfolders must be
  // listed to show it.
  async function openPath(path, options = {}) {
    if (busyNow.current) return;
    advance('open');
    const token = counters.current.open;
    const current = () => counters.current.open === token;
    try {
      // The folder dialog's answer is a folder: no need to ask again.
      const metadata = options.folder ? { isDirectory: true } : await fs.stat(path);
      if (!current()) return;
      if (metadata.isDirectory) {
        const include = includeNow.current || Boolean(options.includeSubfolders);
        // The folder is read while its workspace is prepared, so the list
        // waits for the slower of the two rather than both in turn. Once
        // handed to scan, only scan's own turn decides whether it is shown.
        let handed = false;
        const listing = scanFolder(fs.readDir, path, {
          includeSubfolders: include,
          isCurrent: () => handed || current(),
        });
        listing.catch(() => {}); // reported by scan, once the workspace is ready
        await invoke(COMMANDS.initWorkspace, { workspacePath: path }).catch((failure) => {
          // The bare "IO error: Read-only file system" named neither the
          // folder nor why Kelvo writes into it.
          throw workspaceFailureText(path, failure);
        });
        if (!current()) return;
        setBulkOpen(false);
        if (include !== includeNow.current) setIncludeSubfolders(include);
        handed = true;
        scan(path, include, options.select, listing);
        return;
      }
      if (!metadata.isFile || !isSupportedImage(lastComponent(path))) {
        throw new Error('Choose a folder or a PNG, JPG, JPEG, BMP, WebP, or GIF image.');
      }
      const data = await readImageData(path);
      if (!data) throw new Error('Could not read image: ' + path);
      if (!current()) return;
      advance('scan', 'select');
      setError(null);
      setBulkOpen(false);
      setSetPaths(null);
      setView({ ...INITIAL_VIEW, mode: QUICK_EDIT, currentImage: imageToOpen(path, lastComponent(path), data) });
    } catch (failure) {
      if (current()) setError('Could not open: ' + failureText(failure));
    }
  }

  async function chooseImage() {
    if (busyNow.current) return;
    try {
      const path = await dialog.open({ title: 'Open Image', filters: [IMAGE_FILTER] });
      if (path) openPath(path);
    } catch (failure) {
      setError('Could not open image: ' + failureText(failure));
    }
  }

  async function chooseFolder() {
    if (busyNow.current) return;
    try {
      const path = await dialog.open({ title: 'Open Folder', directory: true });
      if (path) openPath(path, { folder: true });
    } catch (failure) {
      setError('Could not open folder: ' + failureText(failure));
    }
  }

  useEffect(() => {
    let stop = null;
    try {
      stop = onDragDrop(({ type, paths }) => {
        if (type === 'enter' || type === 'over') {
          setHovering(true);
          return;
        }
        setHovering(false);
        if (type !== 'drop') return;
        if (busyNow.current) {
          setError(BUSY_OPEN_TEXT);
        } else if (paths.length !== 1) {
          setError('Drop one image or one folder at a time.');
        } else {
          openPath(paths[0]);
        }
      });
    } catch (failure) {
      setError('Drag and drop is unavailable: ' + failureText(failure));
    }
    return () => stop && stop();
  }, []);

  useHandedPaths((plan) => {
    if (plan.error) setError(plan.error);
    else if (busyNow.current) setError(BUSY_OPEN_TEXT);
    else openPath(plan.open, plan);
  });

  async function selectImage(entry) {
    if (busyNow.current) return;
    advance('select');
    const token = counters.current.select;
    setBulkOpen(false);
    setSetPaths(null);
    setSelection(singleSelection(entry.fullPath));
    const data = await readImageData(entry.fullPath);
    if (counters.current.select !== token || busyNow.current) return;
    patchView({ currentImage: imageToOpen(entry.fullPath, entry.relativePath, data) });
  }

  // Ctrl/Shift-click choose several images for "Clean as a set"; a plain
  // click opens the image.
  function clickImage(entry, event) {
    const modifiers = selectionModifiers(event);
    if (!modifiers.toggle && !modifiers.extend) {
      selectImage(entry);
      return;
    }
    setSelection((current) => clickSelection(current, viewNow.current.folderImages, entry.fullPath, modifiers));
  }

  function cleanAsSet(sliced = false) {
    setBulkOpen(false);
    setPackOpen(false);
    setSetSliced(sliced);
    setSetPaths(selection.paths);
  }

  // Page Up / Page Down step through the folder list, wherever the focus is
  // (text fields keep their own use of the keys).
  const selectNow = useRef(selectImage);
  selectNow.current = selectImage;
  useEffect(() => {
    const onKeyDown = (event) => {
      const step = listKeyStep(event);
      if (!step || busyNow.current) return;
      const tag = event.target && event.target.tagName;
      if (tag === 'TEXTAREA' || (tag === 'INPUT' && event.target.type !== 'checkbox')) return;
      const { mode: folder, folderImages: images, currentImage: current } = viewNow.current;
      if (folder === null || folder === QUICK_EDIT || images.length === 0) return;
      const at = current ? images.findIndex((entry) => entry.fullPath === current.path) : -1;
      const next = neighbourIndex(images.length, at, step);
      if (next < 0 || next === at) return;
      event.preventDefault();
      selectNow.current(images[next]);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  // An animated GIF or WebP opens as its frames in the set view.
  function imageToOpen(path, name, thumbnail) {
    return { path, name, thumbnail, animated: mayBeAnimation(path) && isAnimatedDataUrl(thumbnail) };
  }

  async function refreshThumbnail(path) {
    const folder = viewNow.current.mode;
    if (folder === null) return;
    // A quick edit has no list, but its editor starts over on the saved file
    // and shows it.
    const listed = folder !== QUICK_EDIT;
    try {
      const data = await readFileDataUrl(fs.readFile, path);
      if (viewNow.current.mode !== folder) return;
      if (listed) thumbnails.current.refresh(path);
      setView((state) => ({
        ...state,
        folderImages: listed ? withSavedFile(state.folderImages, path, folder) : state.folderImages,
        currentImage:
          state.currentImage && state.currentImage.path === path
            ? { ...state.currentImage, thumbnail: data }
            : state.currentImage,
      }));
    } catch (failure) {
      console.error('Failed to refresh thumbnail:', failure);
    }
  }

  function closeImage() {
    advance('select');
    setSelection(NO_SELECTION);
    patchView({ currentImage: null });
  }

  function closeWorkspace() {
    if (busyNow.current) return;
    advance('open', 'scan', 'select');
    thumbnails.current.reset();
    setBulkOpen(false);
    setError(null);
    setView(INITIAL_VIEW);
  }

  function toggleSubfolders(value) {
    if (busyNow.current) return;
    advance('open');
    setIncludeSubfolders(value);
    setBulkOpen(false);
    scan(viewNow.current.mode, value);
  }

  function openBulk() {
    advance('select');
    setBulkOpen(true);
  }

  const { mode, currentImage, folderImages, scanning } = view;
  const folderMode = mode !== null && mode !== QUICK_EDIT;
  const openButtons = (folderFirst) => (
    <>
      <button type="button" class={folderFirst ? 'btn btn-primary' : 'btn'} disabled={busy} onClick={chooseFolder}>
        Open Folder
      </button>
      <button type="button" class="btn" disabled={busy} onClick={chooseImage}>
        Open Image
      </button>
    </>
  );
  const setPanel = (paths, onClose, sliced = false) => (
    <SetPanel
      key={(sliced ? 'sliced\n' : '') + paths.join('\n')}
      paths={paths}
      slice={sliced ? 'auto' : null}
      title={
        sliced
          ? lastComponent(paths[0]) + ' sliced'
          : paths.length === 1
            ? lastComponent(paths[0]) + ' as a set'
            : 'Set of ' + paths.length + ' images'
      }
      setBusy={setBusy}
      onClose={onClose}
      onSaved={(path) => folderMode && insideFolder(path, mode) && refreshThumbnail(path)}
    />
  );
  const editor = (image, quickEdit) => (
    <ImageEditor
      key={image.path}
      imagePath={image.path}
      displayName={image.name}
      imageData={image.thumbnail}
      quickEdit={quickEdit}
      workspace={quickEdit ? null : mode}
      onClose={quickEdit ? closeWorkspace : closeImage}
      onSaved={refreshThumbnail}
      outlineColor={outline.color}
      setOutlineColor={outline.setColor}
    />
  );

  return (
    <div class="app">
      {warmUp && <FolderWarmUp onDone={() => setWarmUp(false)} />}
      <UpdateBanner />
      {hovering && (
        <div class="drop-overlay" aria-live="polite">
          <div class="drop-message">{busy ? 'Bulk operation in progress' : 'Drop an image or folder to open'}</div>
        </div>
      )}
      {(error || outline.error) && (
        <div class="error-bar" role="alert">
          {error && (
            <div class="error-line">
              <span class="error-text">{error}</span>
              <button type="button" class="btn btn-small" onClick={() => setError(null)}>
                Dismiss
              </button>
            </div>
          )}
          {outline.error && (
            <div class="error-line">
              <span class="error-text">{outline.error}</span>
            </div>
          )}
        </div>
      )}
      <header class="header">
        <h1 class="title">
          <img class="title-icon" src={icon} alt="" width="24" height="24" />
          Kelvo
        </h1>
        <div class="header-actions">{openButtons(false)}</div>
      </header>
      {mode === null && (
        <main class="body">
          <section class="empty-state">
            <img class="empty-picture" src={pixels} alt="" width="96" height="96" />
            <h2>No Workspace Open</h2>
            <p>Drop an image or folder anywhere here, or choose one below</p>
            <div class="empty-actions">{openButtons(true)}</div>
          </section>
        </main>
      )}
      {mode === QUICK_EDIT && currentImage && (
        <main class="body main-area">
          {currentImage.animated ? setPanel([currentImage.path], closeWorkspace) : editor(currentImage, true)}
        </main>
      )}
      {folderMode && (
        <div class="folder">
          <PathBar
            folder={mode}
            countText={scanning ? 'Scanning...' : imageCountText(folderImages.length)}
            includeSubfolders={includeSubfolders}
            busy={busy}
            canRun={!scanning && folderImages.length > 0}
            canCleanAsSet={!scanning && canCleanAsSet(selection.paths)}
            canSlice={!scanning && canSliceSheet(selection.paths)}
            onToggleSubfolders={toggleSubfolders}
            onBulk={openBulk}
            onPack={() => {
              setBulkOpen(false);
              setPackOpen(true);
            }}
            onCleanAsSet={() => cleanAsSet(false)}
            onSlice={() => cleanAsSet(true)}
            onClose={closeWorkspace}
          />
          <div class="body">
            <ImageList
              images={folderImages}
              thumbnails={thumbnails.current}
              loading={scanning}
              currentPath={currentImage && currentImage.path}
              selectedPaths={selection.paths}
              busy={busy}
              emptyText={emptyListText({ hasError: view.scanFailed, includeSubfolders })}
              onSelect={clickImage}
            />
            <main class="main-area">
              {bulkOpen ? (
                <BulkPanel
                  paths={folderImages.map((image) => image.fullPath)}
                  workspace={mode}
                  includeSubfolders={includeSubfolders}
                  outlineColor={outline.color}
                  setOutlineColor={outline.setColor}
                  setBusy={setBusy}
                  onClose={() => setBulkOpen(false)}
                  onComplete={() => scan(mode, includeNow.current)}
                />
              ) : packOpen ? (
                <PackSheetPanel
                  paths={folderImages.map((image) => image.fullPath)}
                  workspace={mode}
                  includeSubfolders={includeSubfolders}
                  setBusy={setBusy}
                  onClose={() => setPackOpen(false)}
                  onComplete={() => scan(mode, includeNow.current)}
                />
              ) : setPaths ? (
                setPanel(setPaths, () => setSetPaths(null), setSliced)
              ) : currentImage ? (
                currentImage.animated ? (
                  setPanel([currentImage.path], closeImage)
                ) : (
                  editor(currentImage, false)
                )
              ) : (
                <p class="placeholder">{NO_IMAGE_CHOSEN_TEXT}</p>
              )}
            </main>
          </div>
        </div>
      )}
    </div>
  );
}
