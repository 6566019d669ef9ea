export function Spinner({ small }) {
  return <span class={small ? 'spinner spinner-small' : 'spinner'} aria-hidden="true" />;
}
