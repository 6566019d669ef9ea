import { useEffect, useRef, useState } from 'preact/hooks';
import { contrastColor, overlayLines } from '../lib/cells.js';

// Translucent, so the art under a dense grid stays readable.
const LINE_COLORS = { dark: 'rgba(0, 0, 0, 0.6)', light: 'rgba(255, 255, 255, 0.6)' };

// The picture's own pixels, read once per picture, so each stretch of a line
// can take the colour that stands out from the pixels under it.
function usePixels(src) {
  const [pixels, setPixels] = useState(null);
  useEffect(() => {
    let current = true;
    const image = new Image();
    image.onload = () => {
      if (!current) return;
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(image, 0, 0);
      setPixels({
        width: canvas.width,
        height: canvas.height,
        data: context.getImageData(0, 0, canvas.width, canvas.height).data,
      });
    };
    image.src = src;
    return () => (current = false);
  }, [src]);
  return pixels;
}

function toneAt(pixels, x, y) {
  if (!pixels) return 'light';
  const cx = Math.min(pixels.width - 1, Math.max(0, x));
  const cy = Math.min(pixels.height - 1, Math.max(0, y));
  const at = (cy * pixels.width + cx) * 4;
  const d = pixels.data;
  return contrastColor(d[at], d[at + 1], d[at + 2], d[at + 3]);
}

// Draws one line as runs of one tone: `pixelAt(screen)` gives the image pixel
// under each screen pixel along it.
function drawLine(context, pixels, { vertical, at, screen, from, to, pixelAt }) {
  let runStart = from;
  let runTone = null;
  const flush = (end) => {
    if (runTone === null || end <= runStart) return;
    context.fillStyle = LINE_COLORS[runTone];
    if (vertical) context.fillRect(screen, runStart, 1, end - runStart);
    else context.fillRect(runStart, screen, end - runStart, 1);
  };
  for (let s = from; s < to; s++) {
    const along = pixelAt(s);
    const tone = vertical ? toneAt(pixels, at, along) : toneAt(pixels, along, at);
    if (tone !== runTone) {
      flush(s);
      runStart = s;
      runTone = tone;
    }
  }
  flush(to);
}

// The "Cells" overlay: one thin line on every cell boundary of the grid,
// over the picture as it is drawn (same scale and pan).
export function CellsOverlay({ src, grid, image, scale, origin, box }) {
  const canvas = useRef(null);
  const pixels = usePixels(src);
  useEffect(() => {
    const element = canvas.current;
    if (!element) return;
    element.width = box.width;
    element.height = box.height;
    const context = element.getContext('2d');
    context.clearRect(0, 0, box.width, box.height);
    const lines = overlayLines({ grid, image, scale, origin, box });
    const top = Math.max(0, Math.floor(origin.y));
    const bottom = Math.min(box.height, Math.ceil(origin.y + image.height * scale));
    const left = Math.max(0, Math.floor(origin.x));
    const right = Math.min(box.width, Math.ceil(origin.x + image.width * scale));
    const imageY = (s) => Math.floor((s + 0.5 - origin.y) / scale);
    const imageX = (s) => Math.floor((s + 0.5 - origin.x) / scale);
    for (const line of lines.x) {
      const screen = Math.min(box.width - 1, Math.round(line.screen));
      drawLine(context, pixels, { vertical: true, at: line.at, screen, from: top, to: bottom, pixelAt: imageY });
    }
    for (const line of lines.y) {
      const screen = Math.min(box.height - 1, Math.round(line.screen));
      drawLine(context, pixels, { vertical: false, at: line.at, screen, from: left, to: right, pixelAt: imageX });
    }
  }, [pixels, grid, image.width, image.height, scale, origin.x, origin.y, box.width, box.height]);
  return <canvas ref={canvas} class="cells-overlay" aria-hidden="true" />;
}
