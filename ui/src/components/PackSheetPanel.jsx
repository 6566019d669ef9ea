// "Pack sheet…" on the folder view: packs the listed images into a sprite
// sheet with pack_sheet_command, then shows the sheet it wrote.
import { useState } from 'preact/hooks';
import { dialog, fs, invoke } from '../bridge.js';
import { COMMANDS } from '../lib/commands.js';
import { readFileDataUrl } from '../lib/media.js';
import {
  defaultSheetPath,
  INITIAL_PACK_OPTIONS,
  PACK_LIMITS,
  packNumber,
  packResultText,
  packSheetArgs,
  skippedHeading,
  skippedLines,
} from '../lib/pack.js';
import { relativeDisplay } from '../lib/paths.js';
import { failureText, plural, scopeText } from '../lib/texts.js';
import { Check, Field } from './controls.jsx';
import { useEscapeToClose } from './useEscapeToClose.js';

// Typing is kept as it is ("1" on the way to "12"); once the field loses the
// focus it shows the number the sheet is packed with.
function NumberField({ label, name, value, onChange }) {
  const { min, max } = PACK_LIMITS[name];
  return (
    <Field label={label}>
      <input
        type="number"
        class="number-field pack-number"
        aria-label={label}
        min={min}
        max={max}
        value={value}
        onInput={(event) => onChange(event.currentTarget.value)}
        onChange={(event) => {
          const settled = packNumber(name, event.currentTarget.value);
          event.currentTarget.value = String(settled);
          onChange(settled);
        }}
      />
    </Field>
  );
}

// Small sheets are shown enlarged by a whole factor, so their pixels stay crisp.
function sheetZoom(width) {
  return Math.max(1, Math.min(4, Math.floor(640 / Math.max(1, width))));
}

export function PackSheetPanel({ paths, workspace, includeSubfolders, setBusy, onClose, onComplete }) {
  const [options, setOptions] = useState(INITIAL_PACK_OPTIONS);
  const [packing, setPacking] = useState(false);
  useEscapeToClose(!packing, onClose);
  const [result, setResult] = useState(null);
  const [sheetUrl, setSheetUrl] = useState(null);
  const [error, setError] = useState(null);
  const option = (patch) => setOptions((current) => ({ ...current, ...patch }));
  const count = paths.length;

  async function pack() {
    const outputPath = await dialog
      .save({
        title: 'Save sprite sheet',
        defaultPath: defaultSheetPath(workspace),
        filters: [{ name: 'PNG image', extensions: ['png'] }],
      })
      .catch((failure) => {
        setError(failureText(failure));
        return null;
      });
    if (!outputPath) return;
    setBusy(true);
    setPacking(true);
    setError(null);
    setResult(null);
    setSheetUrl(null);
    try {
      const packed = await invoke(COMMANDS.packSheet, packSheetArgs(paths, outputPath, options));
      setResult(packed);
      setSheetUrl(await readFileDataUrl(fs.readFile, packed.pages[0].image));
      onComplete();
    } catch (failure) {
      console.error('Packing failed:', failure);
      setError(failureText(failure));
    } finally {
      setPacking(false);
      setBusy(false);
    }
  }

  return (
    <section class="bulk pack" aria-label="Pack sheet">
      <div class="bulk-header">
        <h2 class="bulk-title">Pack Sheet</h2>
        <span class="path-spacer" />
        <button
          type="button"
          class="btn btn-small"
          title="Close the panel (Escape)"
          disabled={packing}
          onClick={onClose}
        >
          Close
        </button>
      </div>
      <div class="bulk-options">
        <Check label="Trim transparent borders" checked={options.trim} onChange={(v) => option({ trim: v })} />
        <NumberField label="Padding" name="padding" value={options.padding} onChange={(v) => option({ padding: v })} />
        <NumberField label="Extrude" name="extrude" value={options.extrude} onChange={(v) => option({ extrude: v })} />
        <NumberField
          label="Largest page"
          name="maxSize"
          value={options.maxSize}
          onChange={(v) => option({ maxSize: v })}
        />
        <Check label="Power-of-two sides" checked={options.powerOfTwo} onChange={(v) => option({ powerOfTwo: v })} />
        <Check label="Square" checked={options.square} onChange={(v) => option({ square: v })} />
        <Check label="Allow rotation" checked={options.allowRotation} onChange={(v) => option({ allowRotation: v })} />
        <Field label="Description">
          <select
            aria-label="Description"
            value={options.format}
            onChange={(event) => option({ format: event.currentTarget.value })}
          >
            <option value="hash">JSON hash</option>
            <option value="array">JSON array</option>
            <option value="kelvo">Kelvo</option>
          </select>
        </Field>
        <hr class="divider" />
        <p class="summary">
          Packing <b>{count}</b> {plural(count, 'image')}
        </p>
        <p class="hint">{scopeText(includeSubfolders)}</p>
        <button type="button" class="btn btn-primary" disabled={packing || count === 0} onClick={pack}>
          {packing ? 'Packing...' : 'Pack…'}
        </button>
      </div>
      {error && (
        <p class="notice notice-warning" role="alert">
          {error}
        </p>
      )}
      {result && (
        <div class="bulk-result">
          <p class="notice notice-success" role="status">
            {packResultText(result)}
          </p>
          {skippedHeading(result.skipped) && (
            <div class="notice notice-warning pack-skipped" role="alert">
              <p>{skippedHeading(result.skipped)}</p>
              <ul class="error-list">
                {skippedLines(result.skipped, workspace).map((line) => (
                  <li key={line.name}>
                    <b>{line.name}</b>: {line.message}
                  </li>
                ))}
              </ul>
            </div>
          )}
          <ul class="pack-pages">
            {result.pages.map((page) => (
              <li key={page.image}>{relativeDisplay(page.image, workspace)}</li>
            ))}
          </ul>
          {sheetUrl && (
            <img
              class="pack-sheet"
              src={sheetUrl}
              alt="The packed sprite sheet"
              style={{ width: `${sheetZoom(result.pages[0].width) * result.pages[0].width}px` }}
            />
          )}
        </div>
      )}
    </section>
  );
}
