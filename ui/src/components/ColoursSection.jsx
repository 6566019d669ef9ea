// Step 2's "Colours" section: the preview's colour count and palette as
// swatches (most frequent first; hover for hex and count, click to highlight
// that colour's pixels in the preview), a colour limit (slider and field, or
// the automatic count), a fixed palette read from a file, and Clear.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dialog, invoke } from '../bridge.js';
import { COMMANDS } from '../lib/commands.js';
import { Check } from './controls.jsx';
import {
  DEFAULT_LIMIT,
  MAX_COLORS,
  MIN_COLORS,
  PALETTE_FILTERS,
  choiceText,
  countText,
  highlightPixels,
  limitChoice,
  parseCount,
  settledCount,
  readPaletteChoice,
  sortedSwatches,
  swatchTitle,
} from '../lib/palette.js';
import { failureText } from '../lib/texts.js';
import './colours.css';

const PALETTE_DELAY_MS = 200;
const SWATCHES_SHOWN = 256;

// The preview with only one colour's pixels at full strength, as a data URL.
async function highlightedUrl(src, rgb) {
  const image = new Image();
  image.src = src;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  pixels.data.set(highlightPixels(pixels.data, rgb));
  context.putImageData(pixels, 0, 0);
  return canvas.toDataURL('image/png');
}

function LimitControls({ choice, onChoice }) {
  const limited = choice?.mode === 'count' || choice?.mode === 'auto';
  const count = choice?.mode === 'count' ? choice.colors : DEFAULT_LIMIT;
  const [typed, setTyped] = useState(String(count));
  useEffect(() => setTyped(String(count)), [count]);
  const setCount = (n) => onChoice({ ...limitChoice(n), dither: choice?.dither });
  return (
    <div class="colours-limit">
      <Check label="Limit to N colours" checked={limited} onChange={(on) => onChoice(on ? limitChoice(count) : null)} />
      {limited && (
        <>
          <input
            type="range"
            class="range"
            aria-label="Colour limit"
            min={MIN_COLORS}
            max={64}
            step={1}
            disabled={choice.mode === 'auto'}
            value={Math.min(count, 64)}
            onInput={(event) => setCount(Number(event.currentTarget.value))}
          />
          <input
            type="number"
            class="number-field"
            aria-label="Colour count"
            min={MIN_COLORS}
            max={MAX_COLORS}
            disabled={choice.mode === 'auto'}
            value={typed}
            onInput={(event) => {
              setTyped(event.currentTarget.value);
              const n = parseCount(event.currentTarget.value);
              if (n !== null) setCount(n);
            }}
            onChange={(event) => {
              const n = settledCount(event.currentTarget.value, count);
              setTyped(String(n));
              if (n !== count) setCount(n);
            }}
          />
          <Check
            label="Auto"
            checked={choice.mode === 'auto'}
            onChange={(on) =>
              onChoice(on ? { mode: 'auto', dither: choice.dither } : { ...limitChoice(count), dither: choice.dither })
            }
          />
        </>
      )}
    </div>
  );
}

export function ColoursSection({ imagePath, processingArgs, previewSrc, choice, onChoice, onHighlight }) {
  const [palette, setPalette] = useState(null);
  const [error, setError] = useState('');
  const [selected, setSelected] = useState(null);
  const sent = useRef(0);
  const alive = useRef(true);
  useEffect(() => () => (alive.current = false), []);

  // The palette of what the preview shows: the chain with the same settings.
  const key = JSON.stringify(processingArgs);
  useEffect(() => {
    const id = ++sent.current;
    const timer = setTimeout(() => {
      invoke(COMMANDS.imagePalette, { inputPath: imagePath, limit: SWATCHES_SHOWN, ...processingArgs })
        .then((result) => alive.current && id === sent.current && setPalette(result))
        .catch((failure) => console.error('Palette failed:', failure));
    }, PALETTE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [imagePath, key]);

  // A new preview may no longer hold the highlighted colour.
  useEffect(() => {
    setSelected(null);
    onHighlight(null);
  }, [previewSrc]);

  async function toggleHighlight(entry) {
    if (selected === entry.hex || !previewSrc) {
      setSelected(null);
      onHighlight(null);
      return;
    }
    setSelected(entry.hex);
    try {
      const url = await highlightedUrl(previewSrc, entry.color);
      if (alive.current) onHighlight(url);
    } catch (failure) {
      console.error('Highlight failed:', failure);
    }
  }

  async function usePalette() {
    setError('');
    try {
      const path = await dialog.open({ title: 'Use Palette', filters: PALETTE_FILTERS });
      if (!path) return;
      onChoice({ ...(await readPaletteChoice(path, invoke)), dither: choice?.dither });
    } catch (failure) {
      setError('Could not read the palette: ' + failureText(failure));
    }
  }

  const swatches = palette ? sortedSwatches(palette.colors) : [];
  return (
    <div class="colours" aria-label="Colours">
      <div class="colours-header">
        <span class="colours-title">Colours</span>
        <span class="colours-count" role="status">
          {palette ? countText(palette.total_colors) : '…'}
        </span>
        <span class="colours-choice">{choiceText(choice)}</span>
      </div>
      <div class="colours-swatches" role="list">
        {swatches.map((entry) => (
          <button
            type="button"
            role="listitem"
            key={entry.hex}
            class={selected === entry.hex ? 'colour-swatch is-selected' : 'colour-swatch'}
            style={{ background: entry.hex }}
            title={swatchTitle(entry, palette.total_pixels)}
            aria-label={swatchTitle(entry, palette.total_pixels)}
            aria-pressed={selected === entry.hex}
            data-hex={entry.hex}
            data-count={entry.count}
            onClick={() => toggleHighlight(entry)}
          />
        ))}
        {palette && palette.total_colors > swatches.length && (
          <span class="colours-more">+{palette.total_colors - swatches.length} more</span>
        )}
      </div>
      <div class="colours-controls">
        <LimitControls choice={choice} onChoice={onChoice} />
        <button type="button" class="btn btn-small" onClick={usePalette}>
          Use palette…
        </button>
        {choice && (
          <Check
            label="Dither"
            checked={Boolean(choice.dither)}
            onChange={(on) => onChoice({ ...choice, dither: on })}
          />
        )}
        <button type="button" class="btn btn-small" disabled={!choice} onClick={() => onChoice(null)}>
          Clear
        </button>
      </div>
      {error && (
        <p class="colours-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
