// Window drag regions: a press of the main button made directly on an element carrying the
// attribute data-pelliwig-drag-region (empty value) moves the window; a double press toggles
// maximise. Presses on children, or on interactive elements, do not count.
(function () {
  "use strict";
  const ATTR = "data-pelliwig-drag-region";
  const INTERACTIVE = new Set(["BUTTON", "A", "INPUT", "SELECT", "TEXTAREA", "LABEL", "OPTION", "SUMMARY"]);

  function isRegion(el) {
    if (!(el instanceof Element)) return false;
    if (el.getAttribute(ATTR) !== "") return false;
    if (INTERACTIVE.has(el.tagName) || el.isContentEditable) return false;
    return true;
  }

  document.addEventListener("mousedown", (e) => {
    // Only a real press moves the window: a script's made-up event has no button held.
    if (!e.isTrusted || e.button !== 0 || !isRegion(e.target)) return;
    const internals = window.__PELLIWIG__;
    if (!internals) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    internals.invoke(cmd, { label: internals.metadata.currentWindow.label }).catch(() => {});
  }, true);
})();
