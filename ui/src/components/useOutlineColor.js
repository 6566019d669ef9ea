import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { createOutlineColorStore } from '../lib/outlineColor.js';

// The remembered outline colour: loaded once, every change written in order.
export function useOutlineColor() {
  const [state, setState] = useState({ color: '#110602', error: null });
  const store = useRef(null);
  if (!store.current) store.current = createOutlineColorStore(invoke, setState);
  useEffect(() => {
    store.current.load();
    return () => store.current.dispose();
  }, []);
  return { color: state.color, error: state.error, setColor: store.current.setColor };
}
