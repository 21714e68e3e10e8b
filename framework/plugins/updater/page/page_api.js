// Page API of the updater plugin. Update objects and downloaded bytes are native
// resources, released with the resources module's close command.
(() => {
  'use strict';
  const shell = window.__SHELL__;
  if (!shell) return;
  const { invoke, transformCallback, unregisterCallback } = shell.core;

  const close = (rid) => invoke('plugin:resources|close', { rid });

  function channel(onEvent) {
    const id = transformCallback((event) => { if (onEvent) onEvent(event); });
    return { id, dispose: () => unregisterCallback(id) };
  }

  function headerPairs(headers) {
    if (!headers) return undefined;
    if (headers instanceof Headers) return Array.from(headers.entries());
    if (Array.isArray(headers)) return headers;
    return Object.entries(headers);
  }

  class Update {
    constructor(metadata) {
      Object.assign(this, metadata);
      this.downloadedBytes = null;
    }

    async download(onEvent, options = {}) {
      const events = channel(onEvent);
      try {
        const bytesRid = await invoke('plugin:updater|download', { onEvent: events.id, rid: this.rid, ...options, headers: headerPairs(options.headers) });
        this.downloadedBytes = bytesRid;
      } finally {
        events.dispose();
      }
    }

    async install() {
      if (this.downloadedBytes === null) throw 'the update has not been downloaded';
      await invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.downloadedBytes });
      this.downloadedBytes = null;
    }

    async downloadAndInstall(onEvent, options = {}) {
      const events = channel(onEvent);
      try {
        await invoke('plugin:updater|download_and_install', { onEvent: events.id, rid: this.rid, ...options, headers: headerPairs(options.headers) });
      } finally {
        events.dispose();
      }
    }

    async close() {
      if (this.downloadedBytes !== null) await close(this.downloadedBytes);
      await close(this.rid);
    }
  }

  async function check(options = {}) {
    const metadata = await invoke('plugin:updater|check', { ...options, headers: headerPairs(options.headers) });
    return metadata ? new Update(metadata) : null;
  }

  Object.defineProperty(shell, 'updater', { value: Object.freeze({ check }), enumerable: true });
})();
