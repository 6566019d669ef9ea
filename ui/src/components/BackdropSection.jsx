// Step 1's backdrop line: the backdrop model found, the "Remove backdrop"
// switch, and under "Advanced" the tolerance and the size of the detached
// bits that go. Asks the back end again when the image or the advanced
// settings change; the switch alone changes nothing it has to measure.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { COMMANDS } from '../lib/commands.js';
import { Check, Slider } from './controls.jsx';
import './backdrop.css';
import {
  BACKDROP_TOLERANCE_MAX,
  BACKDROP_TOLERANCE_MIN,
  backdropDetails,
  backdropEnabled,
  backdropLine,
  detectionSettings,
  shownTolerance,
} from '../lib/backdrop.js';

const DETECT_DELAY_MS = 250;

export function BackdropSection({ imagePath, value, onChange }) {
  const [advanced, setAdvanced] = useState(false);
  const update = (patch) => onChange((current) => ({ ...current, ...patch }));
  const asked = JSON.stringify(detectionSettings(value));

  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      invoke(COMMANDS.detectBackdrop, { inputPath: imagePath, settings: JSON.parse(asked) })
        .then((report) => current && update({ report }))
        .catch((failure) => {
          console.error('Backdrop detection failed:', failure);
          if (current) update({ report: { has_backdrop: false } });
        });
    }, DETECT_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [imagePath, asked]);

  const report = value.report;
  const enabled = backdropEnabled(value);
  const details = enabled ? backdropDetails(report) : '';
  return (
    <div class="backdrop-section">
      <p class="backdrop-line" role="status">
        {report?.has_backdrop && report.color && (
          <span class="swatch" aria-hidden="true" style={{ background: `rgb(${report.color.join(',')})` }} />
        )}
        <span>{backdropLine(value)}</span>
        {details && <span class="backdrop-details"> ({details})</span>}
      </p>
      {report?.has_backdrop && (
        <div class="option-row">
          <Check label="Remove backdrop" checked={enabled} onChange={(v) => update({ enabled: v })} />
          <button type="button" class="btn btn-small" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
            {advanced ? 'Hide advanced' : 'Advanced'}
          </button>
        </div>
      )}
      {report?.has_backdrop && advanced && (
        <div class="option-row backdrop-advanced">
          <span>Tolerance</span>
          <Slider
            label="Backdrop tolerance"
            narrow
            min={BACKDROP_TOLERANCE_MIN}
            max={BACKDROP_TOLERANCE_MAX}
            step={1}
            value={shownTolerance(value)}
            text={value.tolerance === null ? `${shownTolerance(value)} (auto)` : String(value.tolerance)}
            onChange={(v) => update({ tolerance: v })}
          />
          {value.tolerance !== null && (
            <button type="button" class="btn btn-small" onClick={() => update({ tolerance: null })}>
              Auto
            </button>
          )}
          <span>Remove bits under</span>
          <Slider
            label="Detached bits under, in cells"
            narrow
            min={0}
            max={16}
            step={1}
            value={value.minPieceCells}
            text={`${value.minPieceCells} cells`}
            onChange={(v) => update({ minPieceCells: v })}
          />
        </div>
      )}
    </div>
  );
}
