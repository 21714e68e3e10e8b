// Page API of the dialog plugin. ask and confirm are built on the message command.
(() => {
  'use strict';
  const shell = window.__SHELL__;
  if (!shell) return;
  const { invoke } = shell.core;

  const options = (value) => (typeof value === 'string' ? { title: value } : (value || {}));

  function message(text, opts) {
    const o = options(opts);
    const buttons = o.buttons || (o.okLabel ? { OkCustom: o.okLabel } : undefined);
    return invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind, buttons });
  }

  async function ask(text, opts) {
    const o = options(opts);
    const custom = o.okLabel || o.cancelLabel;
    const ok = o.okLabel || 'Yes';
    const buttons = custom ? { OkCancelCustom: [ok, o.cancelLabel || 'No'] } : 'YesNo';
    const answer = await invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind, buttons });
    return answer === ok;
  }

  async function confirm(text, opts) {
    const o = options(opts);
    const custom = o.okLabel || o.cancelLabel;
    const ok = o.okLabel || 'Ok';
    const buttons = custom ? { OkCancelCustom: [ok, o.cancelLabel || 'Cancel'] } : 'OkCancel';
    const answer = await invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind, buttons });
    return answer === ok;
  }

  const dialog = Object.freeze({
    message,
    ask,
    confirm,
    open: (opts = {}) => invoke('plugin:dialog|open', { options: opts }),
    save: (opts = {}) => invoke('plugin:dialog|save', { options: opts }),
  });
  Object.defineProperty(shell, 'dialog', { value: dialog, enumerable: true });
})();
