import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ROW_HEIGHT, ThumbnailCache, ThumbnailLoader, rowsInView, scrollToShow } from '../src/lib/thumbnails.js';

test('rows in view: the viewport over the list, with overscan, clamped to the list', () => {
  const cases = [
    // scrollTop, viewportHeight, listTop, count, overscan -> [start, end)
    [{ scrollTop: 0, viewportHeight: 440, listTop: 0, count: 500, overscan: 0 }, [0, 10]],
    [{ scrollTop: 0, viewportHeight: 441, listTop: 0, count: 500, overscan: 0 }, [0, 11]],
    [{ scrollTop: 0, viewportHeight: 440, listTop: 30, count: 500, overscan: 0 }, [0, 10]],
    [{ scrollTop: 30 + 44 * 100 + 20, viewportHeight: 440, listTop: 30, count: 500, overscan: 0 }, [100, 111]],
    [{ scrollTop: 30 + 44 * 100, viewportHeight: 440, listTop: 30, count: 500, overscan: 5 }, [95, 115]],
    [{ scrollTop: 44 * 495, viewportHeight: 440, listTop: 0, count: 500, overscan: 5 }, [490, 500]],
    [{ scrollTop: 0, viewportHeight: 440, listTop: 0, count: 3, overscan: 5 }, [0, 3]],
    [{ scrollTop: 0, viewportHeight: 440, listTop: 0, count: 0, overscan: 5 }, [0, 0]],
    // A list scrolled past its end (it just shrank) still draws its last rows.
    [{ scrollTop: 44 * 400, viewportHeight: 440, listTop: 0, count: 20, overscan: 2 }, [20, 20]],
  ];
  for (const [view, [start, end]] of cases) {
    assert.deepEqual(rowsInView({ rowHeight: ROW_HEIGHT, ...view }), { start, end }, JSON.stringify(view));
  }
});

test('scroll to show: only when the row is cut off, by the least movement', () => {
  const view = { scrollTop: 440, viewportHeight: 440, listTop: 20 };
  assert.equal(scrollToShow({ ...view, index: 12 }), null);
  assert.equal(scrollToShow({ ...view, index: 3 }), 20 + 3 * 44);
  assert.equal(scrollToShow({ ...view, index: 30 }), 20 + 31 * 44 - 440);
});

test('cache: least recently used entries leave first, reads count as use', () => {
  const cache = new ThumbnailCache(2);
  cache.set('a', 1);
  cache.set('b', 2);
  cache.get('a');
  cache.set('c', 3);
  assert.deepEqual([cache.has('a'), cache.has('b'), cache.has('c')], [true, false, true]);
  cache.set('a', false); // an unreadable file is remembered as such
  assert.equal(cache.peek('a'), false);
  assert.equal(cache.size, 2);
});

// A back end whose calls wait until the test answers them.
function fakeBackEnd() {
  const calls = [];
  const fetchBatch = (paths) => new Promise((resolve, reject) => calls.push({ paths, resolve, reject }));
  const answer = (call, picture = (path) => 'url:' + path) => call.resolve(call.paths.map(picture));
  return { calls, fetchBatch, answer };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const rows = (from, to) => Array.from({ length: to - from }, (_, i) => '/f/' + (from + i) + '.png');

test('loader: only rows in view are fetched, in small batches, two calls at a time', async () => {
  const back = fakeBackEnd();
  const loader = new ThumbnailLoader({ fetchBatch: back.fetchBatch, batchSize: 4, parallel: 2 });
  let changes = 0;
  loader.subscribe(() => (changes += 1));
  loader.show(rows(0, 10));
  assert.deepEqual(
    back.calls.map((c) => c.paths),
    [rows(0, 4), rows(4, 8)],
  );
  assert.equal(loader.loading, true);

  back.answer(back.calls[0]);
  await settle();
  assert.equal(loader.thumbnail('/f/0.png'), 'url:/f/0.png');
  assert.equal(loader.thumbnail('/f/9.png'), undefined);
  assert.deepEqual(back.calls[2].paths, rows(8, 10));
  assert.ok(changes >= 1);

  // Scrolled far down: rows that left the view before being asked for are not.
  loader.show(rows(300, 306));
  back.answer(back.calls[1]);
  back.answer(back.calls[2]);
  await settle();
  const asked = back.calls.slice(3).flatMap((c) => c.paths);
  assert.deepEqual(asked, rows(300, 306));
  back.calls.slice(3).forEach((c) => back.answer(c));
  await settle();
  assert.equal(loader.loading, false);

  // Scrolling back finds the pictures kept: nothing is fetched again.
  const before = back.calls.length;
  loader.show(rows(0, 10));
  assert.equal(back.calls.length, before);
  assert.equal(loader.loading, false);
});

test('loader: an unreadable file or a failed call leaves the placeholder mark, never a retry loop', async () => {
  const back = fakeBackEnd();
  const loader = new ThumbnailLoader({ fetchBatch: back.fetchBatch, batchSize: 2, parallel: 1 });
  loader.show(['/f/ok.png', '/f/broken.png', '/f/a.png', '/f/b.png']);
  back.answer(back.calls[0], (path) => (path.includes('broken') ? null : 'url:' + path));
  await settle();
  back.calls[1].reject('Command thumbnails_command not found');
  await settle();
  assert.deepEqual(
    ['/f/ok.png', '/f/broken.png', '/f/a.png', '/f/b.png'].map((p) => loader.thumbnail(p)),
    ['url:/f/ok.png', false, false, false],
  );
  assert.equal(back.calls.length, 2);
  assert.equal(loader.loading, false);
});

test('loader: a newer folder drops answers meant for the old one', async () => {
  const back = fakeBackEnd();
  const loader = new ThumbnailLoader({ fetchBatch: back.fetchBatch });
  loader.show(['/old/a.png']);
  loader.reset();
  loader.show(['/new/a.png']);
  back.answer(back.calls[0]);
  back.answer(back.calls[1]);
  await settle();
  assert.equal(loader.thumbnail('/old/a.png'), undefined);
  assert.equal(loader.thumbnail('/new/a.png'), 'url:/new/a.png');
});

test('loader: a written file gets a new picture, the old one shown until it arrives', async () => {
  const back = fakeBackEnd();
  const loader = new ThumbnailLoader({ fetchBatch: back.fetchBatch });
  loader.show(['/f/hero.png']);
  back.answer(back.calls[0], () => 'first');
  await settle();
  loader.refresh('/f/hero.png');
  assert.equal(back.calls.length, 2);
  assert.equal(loader.thumbnail('/f/hero.png'), 'first');
  // Written again while the new picture was on the way: that answer is old too.
  loader.refresh('/f/hero.png');
  back.answer(back.calls[1], () => 'second');
  await settle();
  assert.equal(loader.thumbnail('/f/hero.png'), 'first');
  assert.equal(back.calls.length, 3);
  back.answer(back.calls[2], () => 'third');
  await settle();
  assert.equal(loader.thumbnail('/f/hero.png'), 'third');

  // A row out of view is fetched again only when it comes back into view.
  loader.show(['/f/other.png']);
  back.answer(back.calls[3]);
  await settle();
  loader.refresh('/f/hero.png');
  assert.equal(back.calls.length, 4);
  loader.show(['/f/hero.png']);
  assert.deepEqual(back.calls[4].paths, ['/f/hero.png']);
});

test('loader: rows in view never push each other out of a small cache', async () => {
  const back = fakeBackEnd();
  const loader = new ThumbnailLoader({ fetchBatch: back.fetchBatch, capacity: 4, batchSize: 10, parallel: 1 });
  loader.show(rows(0, 10));
  back.answer(back.calls[0]);
  await settle();
  assert.equal(back.calls.length, 1);
  assert.ok(rows(0, 10).every((p) => loader.thumbnail(p)));
});

test('loader: answers that arrive within one frame redraw the list once', async () => {
  const back = fakeBackEnd();
  const frames = [];
  const loader = new ThumbnailLoader({
    fetchBatch: back.fetchBatch,
    batchSize: 2,
    parallel: 3,
    schedule: (callback) => frames.push(callback),
  });
  let changes = 0;
  loader.subscribe(() => (changes += 1));
  loader.show(rows(0, 6));
  back.calls.forEach((call) => back.answer(call));
  await settle();
  assert.equal(changes, 0);
  assert.equal(frames.length, 1);
  frames.shift()();
  assert.equal(changes, 1);
  assert.ok(rows(0, 6).every((p) => loader.thumbnail(p)));
  // The next answer waits for a frame of its own.
  loader.show(rows(6, 8));
  back.answer(back.calls[3]);
  await settle();
  assert.equal(frames.length, 1);
  frames.shift()();
  assert.equal(changes, 2);
});
