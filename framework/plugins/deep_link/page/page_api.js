// Page API of the deep-link plugin.
(() => {
  'use strict';
  const shell = window.__SHELL__;
  if (!shell) return;
  const { invoke } = shell.core;

  const deepLink = Object.freeze({
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol }),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol }),
    onOpenUrl: (handler) => shell.event.listen('deep-link://new-url', (event) => handler(event.payload)),
  });
  Object.defineProperty(shell, 'deepLink', { value: deepLink, enumerable: true });
})();
