// Builds the page into one folder: index.html, app.js, app.css and the two
// images. The shell compiles that folder into the program as GResources.
//
//   node build.mjs [--outdir DIR] [--dev]
import { build } from 'esbuild';
import { copyFile, mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const flag = (name) => argv.includes(name);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 && argv[i + 1] ? argv[i + 1] : fallback;
};

const outdir = option('--outdir', join(here, 'dist'));
const dev = flag('--dev');

await mkdir(outdir, { recursive: true });
await build({
  entryPoints: { app: join(here, 'src', 'main.jsx') },
  outdir,
  bundle: true,
  format: 'esm',
  // WebKitGTK 2.40 is the oldest engine the window runs on.
  target: ['safari16'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  minify: !dev,
  sourcemap: dev ? 'inline' : false,
  legalComments: 'none',
  loader: { '.svg': 'file', '.png': 'file' },
  assetNames: '[name]',
  logLevel: 'warning',
});
for (const file of ['index.html', 'icon.svg', 'pixels.svg']) {
  const from = file === 'index.html' ? join(here, file) : join(here, 'public', file);
  await copyFile(from, join(outdir, file));
}
