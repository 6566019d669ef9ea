// "Clean as a set": the chosen images (or the frames of one animation, or
// the sprites of one sheet) on one grid and one canvas, with a frame strip,
// playback, onion skin, the anchor that lines frames up, a cell size by hand,
// and saving as GIF, WebP or a sheet + JSON.
import { useState } from 'preact/hooks';
import {
  ANCHORS,
  cellFieldText,
  previewZoom,
  SAVE_FORMATS,
  savedText,
  setSummaryText,
  SPEEDS,
} from '../../lib/set-model.js';
import { Check, Field } from '../controls.jsx';
import { Spinner } from '../Spinner.jsx';
import { FramePlayer } from './FramePlayer.jsx';
import { FrameStrip } from './FrameStrip.jsx';
import { useSetSession } from './useSetSession.js';
import './sets.css';
import { useEscapeToClose } from '../useEscapeToClose.js';

const PLAYER_BOX = 320;
const STRIP_BOX = 64;

export function SetPanel({ paths, slice = null, title, setBusy, onClose, onSaved }) {
  const session = useSetSession(paths, { slice, setBusy, onSaved });
  const { state } = session;
  const [cellText, setCellText] = useState('');
  const [cellError, setCellError] = useState(null);
  const applyCell = () => setCellError(session.setCellText(cellText));
  useEscapeToClose(!state.saving, onClose);
  const { set } = state;
  const cleaning = state.status === 'cleaning';
  const disagreeing = set
    ? set.frames.map((frame, index) => ({ frame, index })).filter(({ frame }) => frame.disagrees)
    : [];

  return (
    <section class="set-view" aria-label="Set of frames">
      <div class="bulk-header">
        <h2 class="bulk-title">{title}</h2>
        <span class="path-spacer" />
        <button
          type="button"
          class="btn btn-small"
          title="Close the set (Escape)"
          disabled={Boolean(state.saving)}
          onClick={onClose}
        >
          Close
        </button>
      </div>
      <div class="set-controls">
        <Field label="Anchor">
          <select
            aria-label="Anchor"
            value={state.anchor}
            disabled={Boolean(state.saving)}
            onChange={(event) => session.setAnchor(event.currentTarget.value)}
          >
            {ANCHORS.map((anchor) => (
              <option key={anchor.value} value={anchor.value}>
                {anchor.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Cell">
          <input
            type="text"
            class="set-cell"
            aria-label="Cell size"
            placeholder={set && set.isUpscaled && !state.cell ? `auto (${cellFieldText(roundedCell(set))})` : 'auto'}
            title="Pixels per cell, e.g. 8 or 10.24x8; empty or auto: found from the frames"
            value={cellText}
            disabled={Boolean(state.saving)}
            onInput={(event) => setCellText(event.currentTarget.value)}
            onBlur={applyCell}
            onKeyDown={(event) => event.key === 'Enter' && applyCell()}
          />
        </Field>
        <button
          type="button"
          class="btn btn-small"
          disabled={!set || set.frames.length < 2}
          onClick={() => session.setPlaying(!state.playing)}
        >
          {state.playing ? 'Pause' : 'Play'}
        </button>
        <Field label="Speed">
          <select
            aria-label="Speed"
            value={String(state.speed)}
            onChange={(event) => session.setSpeed(Number(event.currentTarget.value))}
          >
            {SPEEDS.map((speed) => (
              <option key={speed} value={String(speed)}>
                {speed} ×
              </option>
            ))}
          </select>
        </Field>
        <Check label="Onion skin" checked={state.onion} onChange={session.setOnion} />
      </div>
      {cellError && (
        <p class="notice notice-warning" role="alert">
          {cellError}
        </p>
      )}
      {cleaning && (
        <p class="set-status" role="status">
          <Spinner small />{' '}
          {state.slice
            ? 'Slicing the sheet and cleaning its sprites as one set...'
            : `Cleaning ${paths.length === 1 ? 'the frames' : `${paths.length} images`} as one set...`}
        </p>
      )}
      {state.status === 'failed' && (
        <div class="notice notice-warning" role="alert">
          <p class="set-line">Could not clean the set: {state.error}</p>
          <button type="button" class="btn btn-small" onClick={session.retry}>
            Try again
          </button>
        </div>
      )}
      {set && (
        <>
          <p class={cleaning ? 'set-summary is-stale' : 'set-summary'}>{setSummaryText(set)}</p>
          <FramePlayer
            set={set}
            current={state.frame}
            zoom={previewZoom(set.width, set.height, PLAYER_BOX)}
            onion={state.onion}
          />
          <FrameStrip
            set={set}
            current={state.frame}
            zoom={previewZoom(set.width, set.height, STRIP_BOX)}
            onShow={session.showFrame}
          />
          {disagreeing.length > 0 && (
            <ul class="notice notice-warning set-disagreements" aria-label="Frames whose own grid disagrees">
              {disagreeing.map(({ frame, index }) => (
                <li key={index}>
                  Frame {index + 1} ({frame.name}): {frame.reason}
                </li>
              ))}
            </ul>
          )}
          <div class="set-save">
            <span class="field-label">Save as</span>
            {Object.entries(SAVE_FORMATS).map(([format, { label }]) => (
              <button
                key={format}
                type="button"
                class="btn btn-small"
                disabled={cleaning || Boolean(state.saving)}
                onClick={() => session.save(format)}
              >
                {state.saving === format ? 'Saving...' : `${label}…`}
              </button>
            ))}
          </div>
        </>
      )}
      {state.saved && (
        <p class="notice notice-success" role="status">
          {savedText(state.saved)}
        </p>
      )}
      {state.saveError && (
        <p class="notice notice-warning" role="alert">
          Could not save: {state.saveError}
        </p>
      )}
    </section>
  );
}

// The found cell as the field would show it, to two decimals.
function roundedCell(set) {
  const round = (value) => Math.round(value * 100) / 100;
  return { width: round(set.cellWidth), height: round(set.cellHeight) };
}
