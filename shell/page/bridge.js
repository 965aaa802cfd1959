// The command bridge, placed in the page before the page's own script. The shell appends the
// call `(config)`: { label, token }.
(function (config) {
  "use strict";
  const post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelliwig;
  const callbacks = new Map();
  // The shell refuses larger messages; no command needs one.
  const MAX_MESSAGE = 1 << 20;
  let nextCallback = 1;

  function invoke(cmd, args) {
    if (!post) return Promise.reject("the shell's command bridge is not available");
    let message;
    try {
      // Sent as JSON text: cheaper to carry across than an object, and what cannot be sent as
      // JSON fails here, in the page, with a clear text.
      message = JSON.stringify({ token: config.token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("arguments of " + cmd + " are not JSON: " + e);
    }
    if (message.length > MAX_MESSAGE) return Promise.reject("arguments of " + cmd + " are too large");
    return post.postMessage(message).then(
      (text) => {
        const answer = typeof text === "string" ? JSON.parse(text) : text;
        if (answer && answer.ok === true) return answer.value === undefined ? null : answer.value;
        throw answer && typeof answer.error === "string" ? answer.error : "malformed answer from the shell";
      },
      (err) => {
        throw err && err.message !== undefined ? String(err.message) : String(err);
      },
    );
  }

  // A page function the shell can call back later (channel messages); the id goes in the
  // arguments of a command, e.g. { handler: "__CHANNEL__:" + id }.
  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(payload);
    } catch (e) {
      console.error(e);
    }
  }

  const internals = Object.freeze({
    invoke,
    transformCallback,
    unregisterCallback,
    deliver,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: config.label }),
      currentWebview: Object.freeze({ label: config.label, windowLabel: config.label }),
    }),
  });
  Object.defineProperty(window, "__PELLIWIG__", { value: internals, enumerable: false, configurable: false, writable: false });
})
