// Form controls shared by the editor and the bulk panel.

export function Check({ label, checked, onChange, children }) {
  return (
    <label class="check">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      <span>{label}</span>
      {children}
    </label>
  );
}

// A range input with its value beside it; `text` overrides the shown value.
export function Slider({ label, min, max, step, value, onChange, text, narrow }) {
  return (
    <span class="slider">
      <input
        type="range"
        class={narrow ? 'range range-narrow' : 'range'}
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        onInput={(event) => onChange(Number(event.currentTarget.value))}
      />
      <span class="slider-value">{text ?? value}</span>
    </span>
  );
}

export function Field({ label, children }) {
  return (
    <div class="field">
      <span class="field-label">{label}</span>
      {children}
    </div>
  );
}

// Every outline colour picker sets the one remembered colour.
export function OutlineColorPicker({ color, setColor }) {
  return (
    <input
      type="color"
      class="color-picker"
      aria-label="Outline color"
      title="Outline color"
      value={color}
      onInput={(event) => setColor(event.currentTarget.value)}
    />
  );
}
