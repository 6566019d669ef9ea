import { useEffect, useRef, useState } from 'preact/hooks';
import { process, updater } from '../bridge.js';
import { failureText } from '../lib/texts.js';

const FIRST_CHECK_DELAY_MS = 2000;

// Offers a newer release found by the updater; silent when there is none or
// the first check fails, so an offline start shows nothing. Once the user
// asked for the update, every outcome is shown here: a failure says why and
// leaves both buttons usable for another try.
export function UpdateBanner() {
  const [offer, setOffer] = useState(null);
  const [installing, setInstalling] = useState(false);
  const [failure, setFailure] = useState(null);
  const [dismissed, setDismissed] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    const timer = setTimeout(async () => {
      try {
        const update = await updater.check();
        if (alive.current && update && update.available) {
          setOffer({ version: update.version, notes: update.notes || '' });
        }
      } catch {
        // An unreachable update server is not the user's concern.
      }
    }, FIRST_CHECK_DELAY_MS);
    return () => {
      alive.current = false;
      clearTimeout(timer);
    };
  }, []);

  async function install() {
    setInstalling(true);
    setFailure(null);
    try {
      // The offer may have changed since the strip appeared: install what is
      // offered now, and say so when nothing is.
      const update = await updater.check();
      if (!update || !update.available) throw 'The update server no longer offers a newer version';
      if (alive.current) setOffer({ version: update.version, notes: update.notes || '' });
      await updater.downloadAndInstall();
      await process.restart();
    } catch (reason) {
      if (!alive.current) return;
      setFailure(failureText(reason));
      setInstalling(false);
    }
  }

  if (!offer || dismissed) return null;
  return (
    <div class="update-banner" role="status" title={offer.notes || undefined}>
      <span>Update available: v{offer.version}</span>
      {failure && <span class="update-failure">Update failed: {failure}</span>}
      <button type="button" class="btn btn-small" disabled={installing} onClick={install}>
        {installing ? 'Installing...' : 'Update Now'}
      </button>
      <button type="button" class="btn btn-small" onClick={() => setDismissed(true)}>
        Later
      </button>
    </div>
  );
}
