import { useEffect } from 'preact/hooks';
import { ImageList } from './ImageList.jsx';
import { PathBar } from './PathBar.jsx';
import { NO_IMAGE_CHOSEN_TEXT } from '../lib/texts.js';
import { scanFolder } from '../lib/scan.js';

// Made-up rows: more than a window holds, so that the list scrolls (its
// scroll bar is made on first use too), with every digit in their names.
const SAMPLE_IMAGES = Array.from(
  { length: 60 },
  (_, i) => 'walk/frame-' + String(i * 1234567).padStart(9, '0') + '.png',
).map((relativePath) => ({ name: relativePath.split('/').pop(), relativePath, fullPath: '/' + relativePath }));

// A folder's entries as the fs service lists them, for a warm-up listing.
const SAMPLE_ENTRIES = Array.from({ length: 300 }, (_, i) => ({
  name: 'sprite' + ((i * 7919) % 300) + (i % 3 ? '.png' : '.txt'),
  isFile: true,
  isDirectory: false,
  isSymlink: false,
}));

// The folder view drawn once, unseen, while the page is idle after start-up
// and removed two frames later, and a made-up folder listed and sorted. The
// first folder's opening otherwise paid for everything done there for the
// first time (compiling the list's and the listing's code, resolving the
// list's styles, loading its fonts) in one task of about 100 ms while its
// list came in; later openings cost a third of that.
export function FolderWarmUp({ onDone }) {
  useEffect(() => {
    scanFolder(async () => SAMPLE_ENTRIES, '/warm-up', { includeSubfolders: false }).catch(() => {});
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(onDone);
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div class="folder warm-up" aria-hidden="true" inert>
      <PathBar folder="/sprites" countText="(2 images)" includeSubfolders={false} busy canRun />
      <div class="body">
        <ImageList images={SAMPLE_IMAGES} thumbnails={null} loading={false} busy emptyText="" onSelect={() => {}} />
        <main class="main-area">
          <p class="placeholder">{NO_IMAGE_CHOSEN_TEXT}</p>
        </main>
      </div>
    </div>
  );
}
