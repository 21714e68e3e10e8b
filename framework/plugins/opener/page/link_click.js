// The opener's link-click rule: links that would open a new window, or that are
// clicked with Ctrl or Shift held, go to "plugin:opener|open_url" instead of
// navigating. The plugin calls this with the protocols (such as "https:") it sends.
((protocols) => {
  'use strict';
  const shell = window.__SHELL__;
  const sent = new Set(protocols);

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof Node && node.nodeName.toUpperCase() === 'A');
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (!sent.has(url.protocol)) return;
    event.preventDefault();
    if (shell) shell.core.invoke('plugin:opener|open_url', { url: url.toString() }).catch(() => {});
  });
})
