import { useEffect, useRef } from 'preact/hooks';
import { launch, listen } from '../bridge.js';
import { launchPlan } from '../lib/launch.js';
import { failureText } from '../lib/texts.js';

// Paths handed to Kelvo (its command line, a file manager's "Open With", or
// another start of `kelvo FILE`) wait in the window until the page takes
// them: once when the page starts listening, and again at every
// "open-paths" event. `onPlan` gets what launchPlan makes of them.
export function useHandedPaths(onPlan) {
  const handler = useRef(onPlan);
  handler.current = onPlan;

  useEffect(() => {
    let stop = null;
    let alive = true;
    const take = async () => {
      try {
        const plan = launchPlan(await launch.takePaths());
        if (plan && alive) handler.current(plan);
      } catch (failure) {
        if (alive) handler.current({ error: 'Could not open: ' + failureText(failure) });
      }
    };
    try {
      stop = listen('open-paths', take);
    } catch {
      // Outside Kelvo's window nothing is handed over.
      return undefined;
    }
    take();
    return () => {
      alive = false;
      stop();
    };
  }, []);
}
