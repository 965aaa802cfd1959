// The page's notification object, shown through the shell's notification service. Nobody is
// asked: the permission reads "granted" while the desktop has a notification server to show
// them, else "default" (there is no "denied" here).
(function () {
  "use strict";
  const internals = window.__PELLIWIG__;
  if (!internals) return;
  let permission = "default";
  internals.invoke("plugin:notification|is_permission_granted").then(
    (granted) => (permission = granted === true ? "granted" : "default"),
    () => {},
  );
  // A lone surrogate can't be sent as JSON the shell reads; it shows as U+FFFD instead.
  const wellFormed = (v) => (typeof v === "string" && v.toWellFormed ? v.toWellFormed() : v);

  class Notification {
    constructor(title, options) {
      const opts = Object.assign({}, options || {}, { title: wellFormed(String(title)) });
      if (typeof opts.body === "string") opts.body = wellFormed(opts.body);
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
})();
