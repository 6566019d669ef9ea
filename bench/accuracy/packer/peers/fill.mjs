// The free packers' fill on the sets kelvo-packer-fill wrote: one line per
// set, padding and packer, in kelvo-packer-fill's columns. Rotation off,
// trimming and duplicate search off (the sets are trimmed and distinct),
// sheets up to 4096 px, not rounded to powers of two.
//
//   node fill.mjs SETS_DIR
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
import { MaxRectsPacker } from 'maxrects-packer/dist/maxrects-packer.mjs';
const { packAsync } = require('free-tex-packer-core');

// Width and height from a PNG's IHDR.
function pngSize(bytes) {
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

function maxrectsFill(sizes, padding) {
  let best = 0;
  // Its three logics: largest area first, longest edge first, fill the width.
  for (const logic of [0, 1, 2]) {
    const packer = new MaxRectsPacker(4096, 4096, padding, {
      smart: true, pot: false, square: false, allowRotation: false, border: 0, logic,
    });
    packer.addArray(sizes.map((s) => ({ width: s.width, height: s.height })));
    const sheet = packer.bins.reduce((sum, bin) => sum + bin.width * bin.height, 0);
    best = Math.max(best, area(sizes) / sheet);
  }
  return best;
}

async function freeTexFill(files, sizes, padding) {
  const out = await packAsync(files, {
    textureName: 'sheet', width: 4096, height: 4096, fixedSize: false, powerOfTwo: false, padding,
    extrude: 0, allowRotation: false, detectIdentical: false, allowTrim: false, exporter: 'JsonHash',
    packer: 'OptimalPacker', removeFileExtension: true,
  });
  let sheet = 0;
  for (const file of out) {
    if (!file.name.endsWith('.json')) continue;
    const size = JSON.parse(file.buffer.toString()).meta.size;
    sheet += size.w * size.h;
  }
  return area(sizes) / sheet;
}

function area(sizes) {
  return sizes.reduce((sum, s) => sum + s.width * s.height, 0);
}

const root = process.argv[2];
for (const seedDir of fs.readdirSync(root).sort()) {
  const seed = seedDir.replace('seed', '');
  for (const set of fs.readdirSync(path.join(root, seedDir)).sort()) {
    const folder = path.join(root, seedDir, set);
    const names = fs.readdirSync(folder).filter((n) => n.endsWith('.png')).sort();
    const files = names.map((n) => ({ path: n, contents: fs.readFileSync(path.join(folder, n)) }));
    const sizes = files.map((f) => pngSize(f.contents));
    for (const padding of [0, 2]) {
      const row = (packer, fill) =>
        console.log([seed, set, names.length, padding, packer, fill.toFixed(4), ''].join('\t'));
      row('maxrects-packer', maxrectsFill(sizes, padding));
      row('free-tex-packer-core', await freeTexFill(files, sizes, padding));
    }
  }
}
