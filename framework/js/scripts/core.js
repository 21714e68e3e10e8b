// Core page API: defines window.__SHELL__ with the command bridge and the event module.
// Calls travel through the "shell_ipc" script-message handler; the native side answers
// every call with { ok, value }, which settles the promise.
(() => {
  'use strict';
  if (window.__SHELL__) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.shell_ipc;
  // The backend's token for this page: kept here and removed from the window, so only
  // calls made through this API carry it (frames of other origins cannot read it).
  const ipc = window.__SHELL_IPC__ || {};
  const token = ipc.token;
  delete window.__SHELL_IPC__;
  const callbacks = new Map();
  let nextCallbackId = 1;

  function transformCallback(callback, once = false) {
    const id = nextCallbackId++;
    callbacks.set(id, { callback, once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the native side to deliver events and channel messages.
  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(data);
  }

  function invoke(cmd, args = {}) {
    if (!channel) return Promise.reject('the native command bridge is not available');
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { cmd, bytes: Array.from(view), token };
    } else {
      message = { cmd, args, token };
    }
    return Promise.resolve(channel.postMessage(message)).then((reply) => {
      if (reply && reply.ok === true) return reply.value;
      return Promise.reject(reply && 'value' in reply ? reply.value : 'the command got no answer');
    });
  }

  async function listen(event, handler, options = {}) {
    const target = typeof options.target === 'string'
      ? { kind: 'AnyLabel', label: options.target }
      : (options.target || { kind: 'Any' });
    const handlerId = transformCallback(handler);
    const eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId });
    return () => {
      unregisterCallback(handlerId);
      return invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  async function once(event, handler, options = {}) {
    const unlisten = await listen(event, (e) => {
      unlisten();
      handler(e);
    }, options);
    return unlisten;
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload });
  }

  function emitTo(target, event, payload) {
    const resolved = typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
    return invoke('plugin:event|emit_to', { target: resolved, event, payload });
  }

  // Labels of the calling window and web view, set by the framework before this script.
  const metadata = Object.freeze({ ...(window.__SHELL_METADATA__ || {}) });

  const api = {
    metadata,
    core: Object.freeze({ invoke, transformCallback, unregisterCallback }),
    event: Object.freeze({ listen, once, emit, emitTo }),
  };
  Object.defineProperty(api, '__runCallback', { value: runCallback });
  Object.defineProperty(window, '__SHELL__', { value: api, enumerable: false, configurable: false, writable: false });
})();
