// The desktop bridge and the tray as the main app plugs them in: the bridge built on the
// page's own window, and `trayUpdate`, which hands the tray model to it.

import type { CastId } from "../cast";
import type { AppContext, TrayPart } from "../app-context";
import { quietBridge, type BridgeOptions, type DesktopBridge } from "../bridge-types";
import { nextDue } from "../schedule";
import { isMac, pageNotifications } from "./alerts";
import { createDesktopBridge } from "./desktop";
import { hasShell, shellOf, takeMainWindow } from "./shell";
import { trayIconPng } from "./trayicon";
import { trayModel } from "./traymodel";

/** The bridge on this page's window; throws outside the program. */
export function desktopBridge({ $, S, current }: BridgeOptions): DesktopBridge {
  const doc = $.pop.ownerDocument;
  const win = doc.defaultView ?? window;
  return createDesktopBridge({
    S,
    current,
    els: $,
    doc,
    shell: shellOf(win),
    win: takeMainWindow(win),
    delay: (ms) => new Promise((ok) => win.setTimeout(ok, ms)),
    storage: () => win.localStorage,
    notifications: pageNotifications,
    isMac,
    trayImage: (template) => trayIconPng(template, doc),
    warn: (text, error) => console.warn(text, error),
  });
}

/** The bridge on this page's window inside the program; the quiet stand-in in a page without the shell (tests). */
export function pageBridge(options: BridgeOptions): DesktopBridge {
  const win = options.$.pop.ownerDocument.defaultView;
  return win && hasShell(win) ? desktopBridge(options) : quietBridge();
}

/** The main app's `trayUpdate`: the tray model from the live state, handed to the bridge. */
export function trayPart(app: AppContext): TrayPart {
  const { S, engine } = app;

  function toggleWuggle(id: CastId): void {
    const b = S.b[id];
    b.on = !b.on;
    b.next = nextDue(b, app.clock.now());
    // The settings card's switch is built with the settings page, not part of the fixed markup.
    const sw = app.doc.getElementById("on-" + id) as HTMLInputElement | null;
    if (sw) sw.checked = b.on;
    app.commit();
  }

  function trayUpdate(): void {
    const now = app.clock.now();
    const model = trayModel(
      S,
      now,
      { focusing: engine.isFocusing(now), held: engine.isHolding(now) },
      {
        showApp: () => void app.bridge.showApp(),
        toggleWuggle,
        startFocus: () => app.focus.startFocus(),
        endFocus: () => app.focus.endFocus(false),
        pause: () => engine.pause(),
        resume: () => engine.resume(),
      },
    );
    void app.bridge.setTray(model);
  }

  return { trayUpdate };
}
