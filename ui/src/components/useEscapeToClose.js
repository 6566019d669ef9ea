import { useEffect, useRef } from 'preact/hooks';
import { editorKeyAction } from '../lib/keys.js';

// Escape closes a panel as it closes the editor, wherever the focus is in
// the page; not while `canClose` is false (a run or a pack under way, whose
// Close button is disabled too).
export function useEscapeToClose(canClose, onClose) {
  const now = useRef(null);
  now.current = { canClose, onClose };
  useEffect(() => {
    const onKeyDown = (event) => {
      if (editorKeyAction(event) !== 'close' || !now.current.canClose) return;
      event.preventDefault();
      now.current.onClose();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
