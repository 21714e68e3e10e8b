// Page API of the opener plugin.
(() => {
  'use strict';
  const shell = window.__SHELL__;
  if (!shell) return;
  const { invoke } = shell.core;

  const opener = Object.freeze({
    openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url: String(url), with: openWith }),
    openPath: (path, openWith) => invoke('plugin:opener|open_path', { path, with: openWith }),
    revealItemInDir: (paths) => invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] }),
  });
  Object.defineProperty(shell, 'opener', { value: opener, enumerable: true });
})();
