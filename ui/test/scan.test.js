import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareNatural, compareRelativePaths, scanFolder, withSavedFile } from '../src/lib/scan.js';

// A fake folder tree: folder path → entries.
function fakeFs(tree) {
  const listed = [];
  const readDir = async (path) => {
    listed.push(path);
    if (!(path in tree)) throw 'No such file or directory (os error 2)';
    return tree[path].map((entry) =>
      typeof entry === 'string' ? { name: entry, isFile: true, isDirectory: false, isSymlink: false } : entry,
    );
  };
  return { readDir, listed };
}
const dir = (name) => ({ name, isFile: false, isDirectory: true, isSymlink: false });
const link = (name, isDirectory) => ({ name, isFile: !isDirectory, isDirectory, isSymlink: true });

const tree = {
  '/art': [
    'b.png',
    'notes.txt',
    'A.PNG',
    dir('.KELVO'),
    dir('sub'),
    dir('z'),
    link('loop', true),
    link('l.png', false),
  ],
  '/art/sub': ['c.webp', dir('.kelvo'), dir('deep')],
  '/art/sub/deep': ['d.jpeg'],
  '/art/z': ['e.bmp'],
};

test('top folder only: images of the folder itself, sorted, metadata and links skipped', async () => {
  const { readDir, listed } = fakeFs(tree);
  const images = await scanFolder(readDir, '/art', { includeSubfolders: false });
  assert.deepEqual(
    images.map((i) => [i.name, i.relativePath, i.fullPath]),
    [
      ['A.PNG', 'A.PNG', '/art/A.PNG'],
      ['b.png', 'b.png', '/art/b.png'],
    ],
  );
  assert.deepEqual(listed, ['/art']);
});

test('with subfolders: depth first, relative paths with slashes, never into links or .kelvo', async () => {
  // A trailing separator on the opened folder is not doubled.
  const { readDir, listed } = fakeFs({ ...tree, '/art/': tree['/art'] });
  const images = await scanFolder(readDir, '/art/', { includeSubfolders: true });
  assert.deepEqual(
    images.map((i) => [i.relativePath, i.fullPath]),
    [
      ['A.PNG', '/art/A.PNG'],
      ['b.png', '/art/b.png'],
      ['sub/c.webp', '/art/sub/c.webp'],
      ['sub/deep/d.jpeg', '/art/sub/deep/d.jpeg'],
      ['z/e.bmp', '/art/z/e.bmp'],
    ],
  );
  // last pushed is listed first
  assert.deepEqual(listed, ['/art/', '/art/z', '/art/sub', '/art/sub/deep']);
});

test('a path with backslashes joins entries with backslashes', async () => {
  const { readDir } = fakeFs({ 'C:\\art\\': ['a.png', dir('s')], 'C:\\art\\s': ['b.png'] });
  const images = await scanFolder(readDir, 'C:\\art\\', { includeSubfolders: true });
  assert.deepEqual(
    images.map((i) => [i.relativePath, i.fullPath]),
    [
      ['a.png', 'C:\\art\\a.png'],
      ['s/b.png', 'C:\\art\\s\\b.png'],
    ],
  );
});

test('an unreadable folder stops the scan with its path and the service text', async () => {
  const { readDir } = fakeFs({ '/art': [dir('gone')] });
  await assert.rejects(scanFolder(readDir, '/art', { includeSubfolders: true }), {
    message: 'Could not read /art/gone: No such file or directory (os error 2)',
  });
});

test('a scan that is no longer current stops and yields nothing', async () => {
  const { readDir, listed } = fakeFs(tree);
  let current = true;
  const slowRead = async (path) => {
    const entries = await readDir(path);
    current = false; // a newer scan started meanwhile
    return entries;
  };
  const images = await scanFolder(slowRead, '/art', { includeSubfolders: true, isCurrent: () => current });
  assert.equal(images, null);
  assert.deepEqual(listed, ['/art']);
});

test('a PNG a save wrote beside a JPEG joins the list in its sorted place, once', () => {
  const images = [
    { name: 'a.png', relativePath: 'a.png', fullPath: '/art/a.png' },
    { name: 'c.jpg', relativePath: 'sub/c.jpg', fullPath: '/art/sub/c.jpg' },
  ];
  const after = withSavedFile(images, '/art/sub/c.png', '/art');
  assert.deepEqual(
    after.map((entry) => entry.relativePath),
    ['a.png', 'sub/c.jpg', 'sub/c.png'],
  );
  assert.deepEqual(after[2], { name: 'c.png', relativePath: 'sub/c.png', fullPath: '/art/sub/c.png' });
  assert.equal(withSavedFile(after, '/art/sub/c.png', '/art'), after);
});

test('the list is in natural order: digit runs as numbers, letters as localeCompare, ties made total', () => {
  const cases = [
    // Frames numbered without padding, as pixel artists name them.
    [
      ['walk_10.png', 'walk_2.png', 'walk_12.png', 'walk_1.png'],
      ['walk_1.png', 'walk_2.png', 'walk_10.png', 'walk_12.png'],
    ],
    [
      ['frame10', 'frame1', 'frame2'],
      ['frame1', 'frame2', 'frame10'],
    ],
    // Several runs, each compared on its own; a run longer than any integer.
    [
      ['a10b2', 'a9b10', 'a9b9', 'a10b1'],
      ['a9b9', 'a9b10', 'a10b1', 'a10b2'],
    ],
    [
      ['x100000000000000000000', 'x99999999999999999999'],
      ['x99999999999999999999', 'x100000000000000000000'],
    ],
    // Folders too: the relative path's runs.
    [
      ['run10/a.png', 'run2/b.png', 'run2/a.png'],
      ['run2/a.png', 'run2/b.png', 'run10/a.png'],
    ],
    // Equal as numbers: the plain comparison decides, whatever the input order.
    [
      ['walk_1', 'walk_01', 'walk_001'],
      ['walk_001', 'walk_01', 'walk_1'],
    ],
    [
      ['walk_001', 'walk_1', 'walk_01'],
      ['walk_001', 'walk_01', 'walk_1'],
    ],
  ];
  for (const [given, expected] of cases) {
    const sorted = given.map((relativePath) => ({ relativePath })).sort(compareRelativePaths);
    assert.deepEqual(
      sorted.map((e) => e.relativePath),
      expected,
    );
  }
  // Without digits the order stays the default locale's: case, accents, punctuation.
  const names = ['b.png', 'B.png', 'é.png', 'e.png', 'z.png', '_x.png', 'A b.png', 'ab.png'];
  assert.deepEqual(
    [...names].sort(compareNatural),
    [...names].sort((x, y) => x.localeCompare(y)),
  );
});

test('a file saved into the list takes its natural place', () => {
  const images = ['walk_1.png', 'walk_2.png', 'walk_10.png'].map((name) => ({
    name,
    relativePath: name,
    fullPath: '/art/' + name,
  }));
  const after = withSavedFile(images, '/art/walk_3.png', '/art');
  assert.deepEqual(
    after.map((entry) => entry.name),
    ['walk_1.png', 'walk_2.png', 'walk_3.png', 'walk_10.png'],
  );
});
