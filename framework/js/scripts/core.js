// Core page API: defines window.__SHELL__ with the command bridge and the event module.
// Calls travel through the script-message handler; the native side answers every call
// with the reply envelope { ok, value }, which settles the promise.
(() => {
  'use strict';
  // The wire names, filled in from the native side's one definition when this script is
  // embedded (framework/page_protocol.h).
  const protocol = Object.freeze({
    handler: '@kPageMessageHandler@',
    command: '@kMessageCommandKey@',
    args: '@kMessageArgsKey@',
    bytes: '@kMessageBytesKey@',
    token: '@kMessageTokenKey@',
    resolved: '@kReplyResolvedKey@',
    value: '@kReplyValueKey@',
    api: '@kPageApiObject@',
    runCallback: '@kPageRunCallback@',
    unanswered: '@kUnansweredRejection@',
  });
  if (window[protocol.api]) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[protocol.handler];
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

  // Nesting the native side reads: the message object itself takes one level.
  const maxNesting = 127;

  // An object literal's kind (of any frame): what the handler carries as a map.
  function plainObject(item) {
    const prototype = Object.getPrototypeOf(item);
    return prototype === null || Object.getPrototypeOf(prototype) === null;
  }

  // Why `value` cannot travel as command arguments, or null when it can: the message
  // handler carries plain data only (it drops the rest without a word), and a call that
  // cannot be posted must still settle.
  function unpostable(value) {
    const open = new Set();
    function visit(item, depth) {
      const kind = typeof item;
      if (kind === 'function') return 'the command arguments hold a function, which cannot be sent';
      if (kind === 'symbol' || kind === 'bigint') return `the command arguments hold a ${kind}, which cannot be sent`;
      if (item === null || kind !== 'object') return null;
      if (!Array.isArray(item) && !plainObject(item)) {
        const name = (item.constructor && item.constructor.name) || 'object';
        return `the command arguments hold a ${name}, which cannot be sent`;
      }
      if (depth > maxNesting) return 'the command arguments are nested too deeply';
      if (open.has(item)) return 'the command arguments refer to themselves';
      open.add(item);
      for (const key of Object.keys(item)) {
        const reason = visit(item[key], depth + 1);
        if (reason) return reason;
      }
      open.delete(item);
      return null;
    }
    return visit(value, 1);
  }

  function invoke(cmd, args = {}) {
    if (!channel) return Promise.reject('the native command bridge is not available');
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { [protocol.command]: cmd, [protocol.bytes]: Array.from(view), [protocol.token]: token };
    } else {
      const reason = unpostable(args);
      if (reason) return Promise.reject(reason);
      message = { [protocol.command]: cmd, [protocol.args]: args, [protocol.token]: token };
    }
    let posted;
    try {
      posted = channel.postMessage(message);
    } catch (error) {
      return Promise.reject(`the command could not be sent: ${error && error.message ? error.message : error}`);
    }
    return Promise.resolve(posted).then((reply) => {
      if (reply && reply[protocol.resolved] === true) return reply[protocol.value];
      return Promise.reject(reply && protocol.value in reply ? reply[protocol.value] : protocol.unanswered);
    }, (error) => Promise.reject(error && error.message ? error.message : String(error)));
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
  Object.defineProperty(api, protocol.runCallback, { value: runCallback });
  Object.defineProperty(window, protocol.api, { value: api, enumerable: false, configurable: false, writable: false });
})();
