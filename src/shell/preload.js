// Runs at document start in every page of Kelvo's window, before the page's
// own script: the message channel to the native side, the event fan-out, the
// native alert/confirm, and links that belong in the system's handler.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kelvo;
  if (!channel || window.__KELVO_INTERNAL__) return;

  // Every reply is one JSON envelope string: {"ok":true,"v":value} or
  // {"ok":false,"e":"error text"}. Rejections carry the bare error text.
  const unwrap = (text) => {
    const reply = JSON.parse(text);
    if (reply.ok) return reply.v;
    throw reply.e;
  };
  const failed = (error) => {
    throw error instanceof Error ? error.message : String(error);
  };
  const post = (message) => channel.postMessage(message).then(unwrap, failed);

  const listeners = new Map();
  const internal = {
    invoke: (cmd, args) => post({ cmd: String(cmd), args: args == null ? {} : args }),
    service: (name, args) => post({ service: String(name), args: args == null ? {} : args }),
    listen(event, callback) {
      if (typeof callback !== 'function') throw 'listen: the callback must be a function';
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      // A wrapper per subscription, so the same callback can be subscribed twice.
      const entry = (message) => callback(message);
      listeners.get(name).add(entry);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(entry);
      };
    },
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry({ event, payload });
        } catch (error) {
          console.error(`Listener of ${event} failed:`, error);
        }
      }
    },
  };
  Object.defineProperty(window, '__KELVO_INTERNAL__', { value: Object.freeze(internal) });

  window.alert = (message) => {
    internal.service('dialog.message', { message: String(message) }).catch(() => {});
  };
  window.confirm = (message) => internal.service('dialog.confirm', { message: String(message) });

  const external = /^(https?:|mailto:|tel:)/i;
  document.addEventListener(
    'click',
    (event) => {
      const link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
      if (!link) return;
      const wantsNewWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
      if (wantsNewWindow && external.test(link.href)) {
        event.preventDefault();
        internal.service('opener.open_url', { url: link.href }).catch((error) => {
          console.error('Could not open link:', error);
        });
      }
    },
    true,
  );
})();
