// Pieces every editor screen shares: the header with the badge, a labelled
// picture box, and a number field that lets a person type freely.
import { useEffect, useRef, useState } from 'preact/hooks';

export function EditorHeader({ name, badge, accent, onClose, onRestore }) {
  return (
    <div class="editor-header">
      <h2 class="editor-title" title={name}>
        {name}
      </h2>
      {badge && <span class={accent ? 'badge badge-accent' : 'badge'}>{badge}</span>}
      {onRestore && (
        <button
          type="button"
          class="btn btn-small editor-restore"
          title="Put the untouched original from the workspace back"
          onClick={onRestore}
        >
          Restore original
        </button>
      )}
      <button type="button" class="btn editor-close" title="Close the editor (Escape)" onClick={onClose}>
        Close
      </button>
    </div>
  );
}

export function Box({ label, children, narrow }) {
  return (
    <figure class={narrow ? 'box box-narrow' : 'box'}>
      <figcaption class="box-label">{label}</figcaption>
      {children}
    </figure>
  );
}

// A number input that keeps what is being typed ("5.", "10.2") and reports
// each value that parses and lies in range; it shows the model's value again
// once it loses focus.
export function NumberField({ label, value, onChange, step = 1, min, max, integer = false, disabled }) {
  const [text, setText] = useState(String(value ?? ''));
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(value === null || value === undefined ? '' : String(value));
  }, [value]);
  const parse = integer ? (raw) => parseInt(raw, 10) : (raw) => parseFloat(raw);
  return (
    <input
      type="number"
      class="number-field"
      aria-label={label}
      title={label}
      step={step}
      min={min}
      max={max}
      value={text}
      disabled={disabled}
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        setText(value === null || value === undefined ? '' : String(value));
      }}
      onInput={(event) => {
        const raw = event.currentTarget.value;
        setText(raw);
        const number = parse(raw);
        if (Number.isFinite(number) && (min === undefined || number >= min) && (max === undefined || number <= max)) {
          onChange(number);
        }
      }}
    />
  );
}
