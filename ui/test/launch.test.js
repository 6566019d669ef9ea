import { test } from 'node:test';
import assert from 'node:assert/strict';
import { commonFolder, launchPlan, MIXED_PATHS_TEXT } from '../src/lib/launch.js';

test('one path opens as a drop; several images open their common folder with the first selected', () => {
  const cases = [
    [[], null],
    [['/art/hero.png'], { open: '/art/hero.png' }],
    [['/art'], { open: '/art' }],
    [['/art/notes.txt'], { open: '/art/notes.txt' }],
    [['/art/b.png', '/art/a.PNG'], { open: '/art', select: '/art/b.png', includeSubfolders: false }],
    [
      ['/art/walk/1.png', '/art/run/1.webp', '/art/idle.jpg'],
      { open: '/art', select: '/art/walk/1.png', includeSubfolders: true },
    ],
    [['/a.png', '/b/c.png'], { open: '/', select: '/a.png', includeSubfolders: true }],
    [['/art/hero.png', '/art/more'], { error: MIXED_PATHS_TEXT }],
  ];
  for (const [paths, plan] of cases) assert.deepEqual(launchPlan(paths), plan, paths.join(' '));
});

test('the common folder stops at whole names, not shared prefixes', () => {
  assert.equal(commonFolder(['/art/sprites/a.png', '/art/sprites2/b.png']), '/art');
  assert.equal(commonFolder(['/x/a.png', '/y/b.png']), '/');
});
