// Runs in every page before the page's own scripts. Defines window.__vocadra__, the one door from page
// script to the backend: commands, and events shared by all windows. Needs QWebChannel, prepended by the
// shell, and VOCADRA_WINDOW_LABEL, set by the shell for this window.
(function (label) {
  'use strict';
  if (window.__vocadra__) return;

  const pending = new Map();
  const listeners = new Map();
  let nextCallId = 1;

  const parse = (text) => {
    try {
      return JSON.parse(text);
    } catch (e) {
      return text;
    }
  };
  const serialise = (value) => JSON.stringify(value === undefined ? null : value);

  function dispatch(name, payload) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of Array.from(handlers)) {
      try {
        handler(payload, name);
      } catch (e) {
        console.error('listener of "' + name + '" failed', e);
      }
    }
  }

  const channel = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (ch) => {
      const bridge = ch.objects.bridge;
      bridge.resolved.connect((id, ok, text) => {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        const value = parse(text);
        if (ok) call.resolve(value);
        else call.reject(value);
      });
      bridge.event.connect((name, text) => dispatch(name, parse(text)));
      resolve(bridge);
    });
  });

  function invoke(command, args) {
    const text = serialise(args === undefined || args === null ? {} : args);
    return channel.then(
      (bridge) =>
        new Promise((resolve, reject) => {
          const id = nextCallId++;
          pending.set(id, { resolve, reject });
          bridge.invoke(id, String(command), text);
        }),
    );
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    handlers.add(handler);
    return () => unlisten(event, handler);
  }

  function unlisten(event, handler) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    handlers.delete(handler);
    if (handlers.size === 0) listeners.delete(event);
  }

  function emit(event, payload) {
    const text = serialise(payload);
    channel.then((bridge) => bridge.emitEvent(String(event), text));
  }

  function emitTo(target, event, payload) {
    const text = serialise(payload);
    channel.then((bridge) => bridge.emitTo(String(target), String(event), text));
  }

  // Links meant for the outside world open in the desktop's own application, never in this webview: a
  // primary-button click on a link with target "_blank", or a Ctrl- or Shift-click on any link.
  const externalSchemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const origin = event.target instanceof Element ? event.target : null;
    const link = origin && origin.closest('a[href]');
    if (!link) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (e) {
      return;
    }
    if (!externalSchemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke('shell:opener.open_url', { url: url.href }).catch((e) => console.error('could not open ' + url.href, e));
  });

  Object.defineProperty(window, '__vocadra__', {
    value: Object.freeze({ label, invoke, listen, unlisten, emit, emitTo, isShell: () => true }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})(VOCADRA_WINDOW_LABEL);
