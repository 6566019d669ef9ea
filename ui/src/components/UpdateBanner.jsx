import { useEffect, useRef, useState } from 'preact/hooks';
import { process, updater } from '../bridge.js';

const FIRST_CHECK_DELAY_MS = 2000;

// Offers a newer release found by the updater; silent when there is none or
// the check fails, so an offline start shows nothing.
export function UpdateBanner() {
  const [offer, setOffer] = useState(null);
  const [installing, setInstalling] = useState(false);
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
    try {
      const update = await updater.check();
      if (!update || !update.available) return;
      await updater.downloadAndInstall();
      await process.restart();
    } catch (failure) {
      console.error('Update failed:', failure);
      if (alive.current) setInstalling(false);
    }
  }

  if (!offer || dismissed) return null;
  return (
    <div class="update-banner" role="status" title={offer.notes || undefined}>
      <span>Update available: v{offer.version}</span>
      <button type="button" class="btn btn-small" disabled={installing} onClick={install}>
        {installing ? 'Installing...' : 'Update Now'}
      </button>
      <button type="button" class="btn btn-small" onClick={() => setDismissed(true)}>
        Later
      </button>
    </div>
  );
}
