import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareRelativePaths, scanFolder, withSavedFile } from '../src/lib/scan.js';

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

test('the list keeps the order of localeCompare: case, accents, digits and punctuation', () => {
  const names = ['b.png', 'B.png', 'a10.png', 'a2.png', 'é.png', 'e.png', 'z.png', '_x.png', 'A b.png', 'ab.png'];
  const entries = names.map((relativePath) => ({ relativePath }));
  const sorted = [...entries].sort(compareRelativePaths).map((e) => e.relativePath);
  assert.deepEqual(
    sorted,
    [...names].sort((x, y) => x.localeCompare(y)),
  );
});
