// Builds the page into one folder: index.html, app.js, app.css and the two
// images. The shell compiles that folder into the program as GResources.
//
// The window's first paint waits for nothing but index.html: the style sheet
// is written into it, the page's two small pictures travel inside it and the
// script as data URLs, and index.html draws the first screen itself until the
// script has run (each request is served by the window's main thread, which
// is busiest while the window starts).
//
//   node build.mjs [--outdir DIR] [--dev]
import { build } from 'esbuild';
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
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
  loader: { '.svg': 'dataurl', '.png': 'file' },
  assetNames: '[name]',
  logLevel: 'warning',
});
// The window's icon is drawn from icon.svg; both pictures stay served by name.
for (const file of ['icon.svg', 'pixels.svg']) await copyFile(join(here, 'public', file), join(outdir, file));
await writeFile(join(outdir, 'index.html'), await inlinedPage(join(here, 'index.html'), outdir));

// index.html with its style sheet and pictures inside it.
async function inlinedPage(page, built) {
  let html = await readFile(page, 'utf8');
  const css = await readFile(join(built, 'app.css'), 'utf8');
  const sheet = '<link rel="stylesheet" href="app.css" />';
  if (!html.includes(sheet) || css.includes('</style')) throw new Error('index.html: cannot inline app.css');
  html = html.replace(sheet, () => '<style>' + css.trim() + '</style>');
  for (const picture of ['icon.svg', 'pixels.svg']) {
    const svg = await readFile(join(here, 'public', picture));
    const url = 'data:image/svg+xml;base64,' + svg.toString('base64');
    html = html.replaceAll('src="' + picture + '"', () => 'src="' + url + '"');
  }
  return html;
}
