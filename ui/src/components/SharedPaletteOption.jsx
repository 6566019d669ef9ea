// The bulk panel's "One palette for all": every image of the run on one
// palette, either N colours (or the automatic count) chosen over all of them
// before the run, or a palette file's colours.
import { useState } from 'preact/hooks';
import { dialog, invoke } from '../bridge.js';
import { Check, Field } from './controls.jsx';
import {
  DEFAULT_LIMIT,
  MAX_COLORS,
  MIN_COLORS,
  PALETTE_FILTERS,
  choiceText,
  limitChoice,
  parseCount,
  settledCount,
  readPaletteChoice,
} from '../lib/palette.js';
import { failureText } from '../lib/texts.js';

export function SharedPaletteOption({ choice, onChoice }) {
  const [error, setError] = useState('');
  const [typed, setTyped] = useState(String(DEFAULT_LIMIT));

  async function useFile() {
    setError('');
    try {
      const path = await dialog.open({ title: 'Use Palette', filters: PALETTE_FILTERS });
      if (path) onChoice(await readPaletteChoice(path, invoke));
    } catch (failure) {
      setError('Could not read the palette: ' + failureText(failure));
    }
  }

  return (
    <div class="shared-palette">
      <Check
        label="One palette for all"
        checked={Boolean(choice)}
        onChange={(on) => onChoice(on ? limitChoice(parseCount(typed) ?? DEFAULT_LIMIT) : null)}
      />
      {choice && (
        <>
          <Field label="Colours">
            <input
              type="number"
              class="number-field"
              aria-label="Shared colour count"
              min={MIN_COLORS}
              max={MAX_COLORS}
              disabled={choice.mode !== 'count'}
              value={typed}
              onInput={(event) => {
                setTyped(event.currentTarget.value);
                const n = parseCount(event.currentTarget.value);
                if (n !== null) onChoice(limitChoice(n));
              }}
              onChange={(event) => {
                const n = settledCount(event.currentTarget.value, choice.colors);
                setTyped(String(n));
                if (n !== choice.colors) onChoice(limitChoice(n));
              }}
            />
            <Check
              label="Auto"
              checked={choice.mode === 'auto'}
              onChange={(on) => onChoice(on ? { mode: 'auto' } : limitChoice(parseCount(typed) ?? DEFAULT_LIMIT))}
            />
          </Field>
          <button type="button" class="btn btn-small" onClick={useFile}>
            Use palette…
          </button>
          <p class="hint">{choiceText(choice)}</p>
        </>
      )}
      {error && (
        <p class="colours-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
