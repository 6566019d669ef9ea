import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bytesToBase64, isAnimatedDataUrl, isAnimatedImage } from '../src/lib/media.js';

const ascii = (text) => [...text].map((c) => c.charCodeAt(0));

// A 1 × 1 GIF with a global colour table, a loop extension and `frames`
// images, each behind a graphic control extension; `localTable` gives the
// images a colour table of their own, which the walk must step over.
function gif(frames, { localTable = false } = {}) {
  const bytes = [...ascii('GIF89a'), 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255];
  bytes.push(0x21, 0xff, 11, ...ascii('NETSCAPE2.0'), 3, 1, 0, 0, 0);
  for (let i = 0; i < frames; i += 1) {
    bytes.push(0x21, 0xf9, 4, 0, 10, 0, 0, 0);
    bytes.push(0x2c, 0, 0, 0, 0, 1, 0, 1, 0, localTable ? 0x80 : 0);
    if (localTable) bytes.push(0, 0, 0, 9, 9, 9);
    bytes.push(2, 2, 0x44, 0x01, 0);
  }
  bytes.push(0x3b);
  return Uint8Array.from(bytes);
}

function webp(chunk, flags = 0) {
  const body =
    chunk === 'VP8X'
      ? [...ascii('VP8X'), 10, 0, 0, 0, flags, 0, 0, 0, 0, 0, 0, 0, 0, 0]
      : [...ascii(chunk), 0, 0, 0, 0];
  return Uint8Array.from([...ascii('RIFF'), 0, 0, 0, 0, ...ascii('WEBP'), ...body]);
}

test('GIF and WebP animations are told from still files by their bytes', () => {
  for (const [label, bytes, animated] of [
    ['one-frame GIF', gif(1), false],
    ['two-frame GIF', gif(2), true],
    ['frames with local colour tables', gif(3, { localTable: true }), true],
    ['GIF cut short after its first image', gif(2).slice(0, 60), false],
    ['header only', gif(0).slice(0, 8), false],
    ['animated WebP', webp('VP8X', 0x02), true],
    ['extended still WebP with alpha', webp('VP8X', 0x10), false],
    ['lossless still WebP', webp('VP8L'), false],
    ['PNG', Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10]), false],
  ]) {
    assert.equal(isAnimatedImage(bytes), animated, label);
  }
});

test('the list thumbnails (data URLs) are read the same way', () => {
  assert.equal(isAnimatedDataUrl('data:image/gif;base64,' + bytesToBase64(gif(2))), true);
  assert.equal(isAnimatedDataUrl('data:image/gif;base64,' + bytesToBase64(gif(1))), false);
  for (const bad of [null, false, '', 'data:image/gif,GIF89a', 'data:image/gif;base64,@@@']) {
    assert.equal(isAnimatedDataUrl(bad), false, String(bad));
  }
});
