// index.html draws the first screen until the page's script has run
// (src/main.jsx then replaces it): its texts and classes must be those the
// page draws with no workspace open, or the window changes under the user's
// eyes as it starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const read = (path) => readFileSync(new URL(path, import.meta.url), 'utf8');
const page = read('../index.html');
const workspace = read('../src/components/Workspace.jsx');

function firstScreen(html) {
  const start = html.indexOf('<div id="first-screen"');
  const end = html.indexOf('<div id="app">');
  assert.ok(start >= 0 && end > start, 'index.html has its first screen before #app');
  return html.slice(start, end).replace(/<!--[\s\S]*?-->/g, '');
}

test("index.html's first screen shows what the page first draws", () => {
  const screen = firstScreen(page);
  const texts = screen
    .split(/<[^>]+>/)
    .map((text) => text.trim())
    .filter(Boolean);
  assert.deepEqual(texts, [
    'Kelvo',
    'Open Folder',
    'Open Image',
    'No Workspace Open',
    'Drop an image or folder anywhere here, or choose one below',
    'Open Folder',
    'Open Image',
  ]);
  for (const text of new Set(texts)) assert.ok(workspace.includes(text), `Workspace.jsx draws "${text}"`);
  const classes = [...screen.matchAll(/class="([^"]+)"/g)].map((match) => match[1]);
  for (const name of new Set(classes)) {
    const drawn = workspace.includes(`class="${name}"`) || workspace.includes(`'${name}'`);
    assert.ok(drawn, `Workspace.jsx draws class "${name}"`);
  }
});
