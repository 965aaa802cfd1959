// The page's notification object, shown through the shell's notification service. Like the
// Windows variant, it reports the permission "granted" once the page has loaded.
(function () {
  "use strict";
  const internals = window.__PELLIWIG__;
  if (!internals) return;
  let permission = "default";

  class Notification {
    constructor(title, options) {
      const opts = Object.assign({}, options || {}, { title: String(title) });
      Object.freeze(opts);
      this.title = opts.title;
      this.body = opts.body;
      internals.invoke("plugin:notification|notify", { options: opts }).catch(() => {});
    }
    static get permission() {
      return permission;
    }
    static async requestPermission() {
      const answer = await internals.invoke("plugin:notification|request_permission");
      permission = answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
      return answer;
    }
    close() {}
    addEventListener() {}
    removeEventListener() {}
  }

  Object.defineProperty(window, "Notification", { value: Notification, configurable: true, writable: true });
  const grant = () => {
    permission = "granted";
  };
  if (document.readyState === "complete") grant();
  else window.addEventListener("load", grant, { once: true });
})();
