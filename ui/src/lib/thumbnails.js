// The folder list's thumbnails, fetched only for the rows on screen.
//
// A folder of hundreds of images lists at once; its rows ask for their
// pictures as they scroll into view, a few files per back-end call, and the
// answers are kept in a small cache so scrolling back costs nothing. Rows that
// leave the view before their call is sent are never fetched.

// Each row of the list is this many pixels tall (its button and the gap below).
export const ROW_HEIGHT = 44;

// The rows to draw: those inside the scrolled viewport plus `overscan` rows on
// each side, as [start, end) indices. `listTop` is where the first row starts
// inside the scrolled content (the heading sits above it).
export function rowsInView({ scrollTop, viewportHeight, listTop = 0, rowHeight = ROW_HEIGHT, count, overscan = 0 }) {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const top = Math.max(0, scrollTop - listTop);
  const bottom = Math.max(0, scrollTop + viewportHeight - listTop);
  const start = Math.max(0, Math.min(count, Math.floor(top / rowHeight) - overscan));
  const end = Math.max(start, Math.min(count, Math.ceil(bottom / rowHeight) + overscan));
  return { start, end };
}

// The scroll position that brings row `index` fully into view, or null when it
// already is.
export function scrollToShow({ index, scrollTop, viewportHeight, listTop = 0, rowHeight = ROW_HEIGHT }) {
  const rowTop = listTop + index * rowHeight;
  const rowBottom = rowTop + rowHeight;
  if (rowTop < scrollTop) return rowTop;
  if (rowBottom > scrollTop + viewportHeight) return Math.max(0, rowBottom - viewportHeight);
  return null;
}

// Least recently used entries leave first once `capacity` is reached.
export class ThumbnailCache {
  constructor(capacity) {
    this.capacity = capacity;
    this.entries = new Map();
  }
  has(key) {
    return this.entries.has(key);
  }
  // Reading an entry marks it as recently used.
  get(key) {
    if (!this.entries.has(key)) return undefined;
    const value = this.entries.get(key);
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }
  peek(key) {
    return this.entries.get(key);
  }
  set(key, value) {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.capacity) this.entries.delete(this.entries.keys().next().value);
  }
  delete(key) {
    this.entries.delete(key);
  }
  clear() {
    this.entries.clear();
  }
  get size() {
    return this.entries.size;
  }
}

// The next frame where there is one (the page), at once elsewhere (node).
function nextFrame(callback) {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(callback);
  else callback();
}

// Fetches thumbnails for the rows in view. `fetchBatch(paths)` resolves to one
// value per path: the picture (a data URL) or null when the file could not be
// shown; the cache then holds false for it so the row shows its placeholder.
// Listeners hear of new pictures once per `schedule` turn (a frame in the
// page): answers arrive in bursts, and a redraw of the list for each of them
// held the page's thread for longer than a frame.
export class ThumbnailLoader {
  constructor({ fetchBatch, capacity = 200, batchSize = 8, parallel = 2, schedule = nextFrame }) {
    this.fetchBatch = fetchBatch;
    this.schedule = schedule;
    this.notifyPending = false;
    this.cache = new ThumbnailCache(capacity);
    this.batchSize = batchSize;
    this.parallel = parallel;
    this.wanted = [];
    this.inFlight = new Set();
    // Paths written while their call was out: that answer is already old.
    this.stale = new Set();
    // Paths written since their picture was made: it is shown until the new
    // one arrives, so a saved row never blinks empty.
    this.outdated = new Set();
    this.running = 0;
    this.generation = 0;
    this.listeners = new Set();
  }

  // The picture for a row: a data URL, false for an unreadable file, or
  // undefined while it is not loaded.
  thumbnail(path) {
    return this.cache.peek(path);
  }

  // True while a row in view still waits for its picture.
  get loading() {
    return this.wanted.some((path) => !this.cache.has(path));
  }

  subscribe(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The rows in view now, replacing the previous ones: what is missing is
  // fetched, what scrolled away before its call was sent is not.
  show(paths) {
    this.wanted = paths;
    // Rows in view must all fit, or they would push each other out and be
    // fetched again without end.
    this.cache.capacity = Math.max(this.cache.capacity, 2 * paths.length);
    for (const path of paths) this.cache.get(path);
    this.pump();
  }

  // Fetches one picture again (its file was just written) once its row is in
  // view; the old one stays until then.
  refresh(path) {
    this.outdated.add(path);
    if (this.inFlight.has(path)) this.stale.add(path);
    this.pump();
  }

  // A new folder or a closed one: answers still on their way are dropped and
  // the cache starts empty, so a file changed meanwhile is never shown stale.
  reset() {
    this.generation += 1;
    this.wanted = [];
    this.inFlight.clear();
    this.stale.clear();
    this.outdated.clear();
    this.running = 0;
    this.cache.clear();
    this.notify();
  }

  pump() {
    while (this.running < this.parallel) {
      const batch = this.wanted
        .filter((path) => (!this.cache.has(path) || this.outdated.has(path)) && !this.inFlight.has(path))
        .slice(0, this.batchSize);
      if (batch.length === 0) return;
      this.run(batch);
    }
  }

  async run(batch) {
    const generation = this.generation;
    batch.forEach((path) => this.inFlight.add(path));
    this.running += 1;
    let values;
    try {
      values = await this.fetchBatch(batch);
    } catch {
      values = [];
    }
    if (generation !== this.generation) return;
    this.running -= 1;
    batch.forEach((path, i) => {
      this.inFlight.delete(path);
      if (this.stale.delete(path)) return;
      this.outdated.delete(path);
      this.cache.set(path, (values && values[i]) || false);
    });
    this.notifySoon();
    this.pump();
  }

  notifySoon() {
    if (this.notifyPending) return;
    this.notifyPending = true;
    this.schedule(() => {
      this.notifyPending = false;
      this.notify();
    });
  }

  notify() {
    this.listeners.forEach((listener) => listener());
  }
}
