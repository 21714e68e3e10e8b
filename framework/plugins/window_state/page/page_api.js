// Page API of the window-state plugin.
(() => {
  'use strict';
  const shell = window.__SHELL__;
  if (!shell) return;
  const { invoke } = shell.core;

  const StateFlags = Object.freeze({
    SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63,
  });

  const windowState = Object.freeze({
    StateFlags,
    filename: () => invoke('plugin:window-state|filename'),
    saveWindowState: (flags) => invoke('plugin:window-state|save_window_state', { flags }),
    restoreState: (label, flags) => invoke('plugin:window-state|restore_state', { label, flags }),
    restoreStateCurrent: (flags) => invoke('plugin:window-state|restore_state', { label: shell.metadata.windowLabel, flags }),
  });
  Object.defineProperty(shell, 'windowState', { value: windowState, enumerable: true });
})();
