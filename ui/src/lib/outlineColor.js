// The outline colour the user last picked, kept in the settings store under
// "outline_color". Writes are chained so they reach the store in the order
// of the changes; only the latest change may report a failed write.
import { DEFAULT_OUTLINE_COLOR, isValidColor } from './color.js';
import { failureText } from './texts.js';
import { COMMANDS } from './commands.js';

export const OUTLINE_COLOR_KEY = 'outline_color';

export function createOutlineColorStore(invoke, onChange) {
  const state = { color: DEFAULT_OUTLINE_COLOR, error: null };
  let changes = 0;
  let writes = Promise.resolve();
  let alive = true;

  const publish = (patch) => {
    Object.assign(state, patch);
    if (alive) onChange({ ...state });
  };

  async function load() {
    try {
      const stored = await invoke(COMMANDS.getAppSetting, { key: OUTLINE_COLOR_KEY });
      // A colour picked while the load was on its way wins over the stored one.
      if (alive && changes === 0 && isValidColor(stored)) publish({ color: stored });
    } catch (failure) {
      if (alive && changes === 0) {
        publish({ error: 'Could not load the saved outline color: ' + failureText(failure) });
      }
    }
  }

  function setColor(value) {
    if (!isValidColor(value)) return writes;
    changes += 1;
    const change = changes;
    publish({ color: value, error: null });
    writes = writes.then(async () => {
      try {
        await invoke(COMMANDS.setAppSetting, { key: OUTLINE_COLOR_KEY, value });
      } catch (failure) {
        if (change === changes) {
          publish({ error: 'Could not remember the outline color: ' + failureText(failure) });
        }
      }
    });
    return writes;
  }

  return {
    get: () => ({ ...state }),
    load,
    setColor,
    dispose: () => {
      alive = false;
    },
  };
}
