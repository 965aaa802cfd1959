// The desktop bridge: the page's side of its window (floating chrome, the pop-up around a card,
// restore), the tray icon and its menu, system notifications and launch at login. One per page,
// built by the main app; none of its operations rejects.

import type { PageElements } from "../ids";
import type { SavedState } from "../state";
import { alertsBlockedText, alertsChangeEvent, permissionState, type NotificationApi } from "./alerts";
import { markDragRegion, type Channel, type MainWindow, type Shell } from "./shell";
import type { DesktopBridge, TrayEntry, TrayModel } from "../bridge-types";
import {
  cardHeight,
  placementWaits,
  popUpHeight,
  popUpPosition,
  popUpRoom,
  popUpWidth,
  type Monitor,
  type Point,
  type Size,
} from "./popup-place";

export type BridgeElements = Pick<
  PageElements,
  "titlebar" | "hideBtn" | "frontRow" | "frontNote" | "frontOn" | "perm" | "permText" | "permBtn" | "pop"
>;

export interface BridgeDeps {
  /** The live state; the bridge reads `front`. */
  S: Pick<SavedState, "front">;
  /** The showKey of the card on screen, or null. */
  current: () => string | null;
  els: BridgeElements;
  doc: Document;
  shell: Shell;
  win: MainWindow;
  delay: (ms: number) => Promise<void>;
  /** The page's local storage (its use may throw). */
  storage: () => Pick<Storage, "getItem" | "setItem">;
  notifications: () => NotificationApi | undefined;
  isMac: boolean;
  /** The tray image's PNG bytes. */
  trayImage: (template: boolean) => Promise<number[]>;
  warn: (text: string, error: unknown) => void;
}

export const trayId = "pelliwig";
export const autostartKey = "pelliwig-autostart-set";
export const frontNoteText = "The Pelliwig window stays above your other windows, so pop-ups are never hidden.";
type Kind = "Predefined" | "Check" | "MenuItem";
/** One item of the menu the tray shows: what it shows now and the entry its click runs. */
interface Slot {
  entry: TrayEntry;
  kind: Kind;
  label: string;
  checked?: boolean;
}
interface Made extends Slot {
  rid: number;
  channel: Channel;
}
interface TrayMenu {
  rid: number;
  items: Made[];
}

function kindOf(entry: TrayEntry): Kind {
  if (entry === "separator") return "Predefined";
  return entry.checked !== undefined ? "Check" : "MenuItem";
}

/** Runs a step, ignoring its failure. */
async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // ignored: the next step still runs
  }
}

export function createDesktopBridge(d: BridgeDeps): DesktopBridge {
  const { els, doc, shell, win } = d;
  let savedGeometry: { pos: Point; size: Size } | null = null;
  let wasHidden = false;
  let trayIcon: { rid: number } | null = null;
  let trayMenu: TrayMenu | null = null;
  let lastTrayModel: TrayModel | null = null;
  // The tooltip and title the icon shows, so that only a change is sent.
  let shownTip: string | null = null;
  let shownTitle: string | null = null;
  let trayChain: Promise<void> = Promise.resolve();
  let launchAtLogin = false;

  const onTop = (on: boolean) => win.call("set_always_on_top", on);

  async function setupChrome(): Promise<void> {
    doc.documentElement.classList.add("fl");
    els.titlebar.hidden = false;
    markDragRegion(els.titlebar);
    markDragRegion(els.titlebar.querySelector("span"));
    els.hideBtn.addEventListener("click", () => void quietly(() => win.call("hide")));
    els.frontRow.hidden = false;
    els.frontNote.hidden = false;
    els.frontNote.textContent = frontNoteText;
    els.frontOn.checked = d.S.front;
    await quietly(() => onTop(d.S.front));
    await quietly(() => win.call("set_visible_on_all_workspaces", true));
  }

  // The window calls of pop-ups and restores run one after another, never interleaved: a
  // placement still on its way when its card was answered would otherwise land after the
  // restore and leave the window at the pop-up's size. Each pop-up or restore starts a new turn,
  // and a placement of an earlier turn is dropped.
  let windowChain: Promise<void> = Promise.resolve();
  let turn = 0;
  function onWindow(step: () => Promise<void>): Promise<void> {
    const run = windowChain.then(step);
    windowChain = run.catch(() => {});
    return run;
  }

  async function popUp(el: HTMLElement): Promise<void> {
    const mine = ++turn;
    doc.body.classList.add("compact");
    el.style.width = "360px";
    await onWindow(async () => {
      if (!savedGeometry) {
        try {
          const visible = await win.call<boolean>("is_visible");
          wasHidden = !visible || (await win.call<boolean>("is_minimized"));
        } catch {
          wasHidden = false;
        }
        try {
          const pos = await win.call<Point>("outer_position");
          const size = await win.call<Size>("outer_size");
          savedGeometry = { pos, size };
        } catch {
          // read again at the next pop-up
        }
      }
      await quietly(() => onTop(true));
      await quietly(() => win.call("unminimize"));
      await quietly(() => win.call("show"));
    });
    const stillUp = () => d.current() !== null && turn === mine;
    for (const wait of placementWaits) {
      await d.delay(wait);
      if (!stillUp()) return;
      await onWindow(async () => {
        if (!stillUp()) return;
        let monitor: Monitor | null = null;
        try {
          monitor = await shell.invoke<Monitor | null>("plugin:window|current_monitor");
        } catch {
          // sized to the card alone, and left where it is
        }
        room = monitor ? popUpRoom(monitor) : Number.POSITIVE_INFINITY;
        await quietly(async () => {
          await setHeight(popUpHeight(cardHeight(el), room));
          if (monitor) await win.call("set_position", { Physical: popUpPosition(monitor) });
        });
        placed = mine;
        watchCard(el);
      });
    }
  }

  // Once placed, the window follows the card's height as it changes (the eye-rest card losing
  // its Start button, a card taking the next one's text): a window left taller than its card would
  // keep, on a desktop without a compositor, a stale picture of the card's old edge below it.
  let room = Number.POSITIVE_INFINITY;
  let placed = 0;
  let askedHeight = 0;
  let watcher: ResizeObserver | null = null;
  let watched: HTMLElement | null = null;

  async function setHeight(height: number): Promise<void> {
    askedHeight = 0;
    await win.call("set_size", { Logical: { width: popUpWidth, height } });
    askedHeight = height;
  }

  function refit(el: HTMLElement): void {
    const mine = turn;
    if (placed !== mine || d.current() === null) return;
    if (popUpHeight(cardHeight(el), room) === askedHeight) return;
    void onWindow(async () => {
      if (placed !== mine || turn !== mine || d.current() === null) return;
      const height = popUpHeight(cardHeight(el), room);
      if (height !== askedHeight) await quietly(() => setHeight(height));
    });
  }

  /** Watches the card and each of its parts: a part that shows, hides or changes size changes the card's height. */
  function watchCard(el: HTMLElement): void {
    const Observer = doc.defaultView?.ResizeObserver;
    if (watched === el || !Observer) return;
    watcher?.disconnect();
    watched = el;
    watcher = new Observer(() => refit(el));
    watcher.observe(el);
    for (const part of el.children) watcher.observe(part);
  }

  function unwatchCard(): void {
    watcher?.disconnect();
    watcher = null;
    watched = null;
  }

  async function restore(): Promise<void> {
    ++turn;
    unwatchCard();
    doc.body.classList.remove("compact");
    els.pop.style.width = "";
    await onWindow(async () => {
      await quietly(() => onTop(d.S.front));
      if (!savedGeometry) return;
      const { pos, size } = savedGeometry;
      savedGeometry = null;
      await quietly(async () => {
        await win.call("set_size", { Physical: { width: size.width, height: size.height } });
        await win.call("set_position", { Physical: { x: pos.x, y: pos.y } });
      });
      if (wasHidden) await quietly(() => win.call("hide"));
    });
  }

  async function showApp(): Promise<void> {
    await quietly(async () => {
      await win.call("unminimize");
      await win.call("show");
      await win.call("set_focus");
    });
  }

  async function setOnTop(on?: boolean): Promise<void> {
    await quietly(() => onTop(on ?? d.S.front));
  }

  // ---- tray -------------------------------------------------------------------------------

  /** Gives back a menu and its items (or what a failed rebuild made), with their click channels. */
  function release(rids: number[], channels: Channel[]): void {
    for (const c of channels) c.release();
    for (const rid of rids) void shell.invoke("plugin:resources|close", { rid }).catch(() => {});
  }

  /** Makes the slot's shell item; the slot becomes the item, so its channel sees later updates. */
  async function makeItem(slot: Slot, channel: Channel): Promise<Made> {
    const { kind } = slot;
    let options: Record<string, unknown> = { item: "Separator" };
    if (kind === "Check") options = { text: slot.label, checked: slot.checked };
    else if (kind === "MenuItem") options = { text: slot.label };
    const [rid] = await shell.invoke<[number, string]>("plugin:menu|new", { kind, options, handler: channel.handler });
    return Object.assign(slot, { rid, channel });
  }

  function slotOf(entry: TrayEntry): Slot {
    if (entry === "separator") return { entry, kind: "Predefined", label: "" };
    return { entry, kind: kindOf(entry), label: entry.label, checked: entry.checked };
  }

  function quit(): void {
    void shell.invoke("quit_app").catch(() => {});
  }

  async function showTipAndTitle(rid: number, model: TrayModel): Promise<void> {
    if (shownTip !== model.toolTip) {
      await shell.invoke("plugin:tray|set_tooltip", { rid, tooltip: model.toolTip });
      shownTip = model.toolTip;
    }
    if (d.isMac && shownTitle !== model.title) {
      await shell.invoke("plugin:tray|set_title", { rid, title: model.title });
      shownTitle = model.title;
    }
  }

  /**
   * The menu shown keeps its items while their kinds stay where they are: only the labels and
   * checks that differ are set, so an unchanged model costs no call and the panel's item ids
   * (which a click read a moment ago carries) stay valid.
   */
  async function updateInPlace(menu: TrayMenu, entries: TrayEntry[]): Promise<void> {
    for (const [i, item] of menu.items.entries()) {
      const entry = entries[i];
      item.entry = entry;
      if (entry === "separator") continue;
      if (item.label !== entry.label) {
        await shell.invoke("plugin:menu|set_text", { rid: item.rid, text: entry.label });
        item.label = entry.label;
      }
      if (entry.checked !== undefined && item.checked !== entry.checked) {
        await shell.invoke("plugin:menu|set_checked", { rid: item.rid, checked: entry.checked });
        item.checked = entry.checked;
      }
    }
  }

  const sameKinds = (menu: TrayMenu, entries: TrayEntry[]) =>
    menu.items.length === entries.length && menu.items.every((item, i) => item.kind === kindOf(entries[i]));

  async function rebuildTray(): Promise<void> {
    const model = lastTrayModel;
    if (!model) return;
    const entries: TrayEntry[] = [
      ...model.items,
      "separator",
      { label: "Open when I log in", checked: launchAtLogin, onClick: () => void toggleAutostart() },
      { label: "Quit Pelliwig", onClick: quit },
    ];
    if (trayIcon && trayMenu && sameKinds(trayMenu, entries)) {
      await updateInPlace(trayMenu, entries);
      await showTipAndTitle(trayIcon.rid, model);
      return;
    }
    const slots = entries.map(slotOf);
    const channels = slots.map((slot) =>
      shell.channel(() => {
        // The panel toggles a check item itself before it reports the click.
        if (slot.checked !== undefined) slot.checked = !slot.checked;
        if (slot.entry !== "separator") slot.entry.onClick();
      }),
    );
    const settled = await Promise.allSettled(slots.map((slot, i) => makeItem(slot, channels[i])));
    const items = settled.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
    const failed = settled.find((s): s is PromiseRejectedResult => s.status === "rejected");
    const menuRids: number[] = [];
    try {
      // A rebuild that fails half way gives back what it made, so failures never pile up.
      if (failed) throw failed.reason;
      const [menuRid] = await shell.invoke<[number, string]>("plugin:menu|new", {
        kind: "Menu",
        options: { items: items.map((m) => [m.rid, m.kind]) },
      });
      menuRids.push(menuRid);
      const menuRef = [menuRid, "Menu"];
      if (trayIcon) {
        const rid = trayIcon.rid;
        await shell.invoke("plugin:tray|set_menu", { rid, menu: menuRef });
        await showTipAndTitle(rid, model);
      } else {
        const events = shell.channel(() => {});
        try {
          const options: Record<string, unknown> = {
            id: trayId,
            icon: await d.trayImage(d.isMac),
            iconAsTemplate: d.isMac,
            menu: menuRef,
            showMenuOnLeftClick: true,
            tooltip: model.toolTip,
          };
          if (d.isMac) options.title = model.title;
          const [rid] = await shell.invoke<[number, string]>("plugin:tray|new", { options, handler: events.handler });
          trayIcon = { rid };
          shownTip = model.toolTip;
          shownTitle = d.isMac ? model.title : null;
        } catch (e) {
          events.release();
          throw e;
        }
      }
    } catch (e) {
      release([...items.map((m) => m.rid), ...menuRids], channels);
      throw e;
    }
    const before = trayMenu;
    trayMenu = { rid: menuRids[0], items };
    if (before)
      release(
        [before.rid, ...before.items.map((m) => m.rid)],
        before.items.map((m) => m.channel),
      );
  }

  function setTray(model: TrayModel): Promise<void> {
    lastTrayModel = model;
    trayChain = trayChain.then(rebuildTray).catch((e: unknown) => d.warn("Tray update failed", e));
    return trayChain;
  }

  // ---- alerts and launch at login --------------------------------------------------------------

  async function alertsGranted(): Promise<boolean> {
    try {
      const api = d.notifications();
      if (!api) return false;
      if (api.permission !== "default") return api.permission === "granted";
      return await shell.invoke<boolean>("plugin:notification|is_permission_granted");
    } catch {
      return false;
    }
  }

  async function notify(title: string, body: string): Promise<void> {
    try {
      if (!(await alertsGranted())) return;
      const Api = d.notifications()!;
      new Api(title, { title, body });
    } catch {
      // that one notification is lost
    }
  }

  function alertsChanged(): void {
    doc.dispatchEvent(new (doc.defaultView?.Event ?? Event)(alertsChangeEvent));
  }

  async function permNotice(): Promise<void> {
    const granted = await alertsGranted();
    els.perm.hidden = granted;
    if (granted) return;
    els.permText.textContent =
      "Let the wuggles show alerts on your " +
      (d.isMac ? "Mac" : "PC") +
      ", so you notice them even when you are busy in another app.";
    els.permBtn.textContent = "Turn on alerts";
    let blocked = false;
    const showBlocked = () => {
      blocked = true;
      els.permText.textContent = alertsBlockedText(d.isMac);
      els.permBtn.textContent = "Got it";
    };
    els.permBtn.addEventListener("click", async () => {
      if (blocked) {
        els.perm.hidden = true;
        return;
      }
      let answer = "default";
      try {
        answer = await d.notifications()!.requestPermission();
      } catch {
        // stays "default"
      }
      if (answer === "denied") showBlocked();
      else els.perm.hidden = true;
      alertsChanged();
    });
    // Alerts turned on or blocked elsewhere (the Settings row): the notice says what now holds.
    // One that was put away stays away.
    doc.addEventListener(alertsChangeEvent, () => {
      if (els.perm.hidden) return;
      const now = permissionState(d.notifications());
      if (now === "granted") els.perm.hidden = true;
      else if (now === "denied" && !blocked) showBlocked();
    });
  }

  async function init(): Promise<void> {
    await setupChrome();
    try {
      launchAtLogin = await shell.invoke<boolean>("plugin:autostart|is_enabled");
      const storage = d.storage();
      if (storage.getItem(autostartKey) === null) {
        await shell.invoke("plugin:autostart|enable");
        launchAtLogin = true;
        storage.setItem(autostartKey, "1");
      }
    } catch {
      // tried again at the next page load
    }
    await permNotice();
    if (lastTrayModel) await setTray(lastTrayModel);
  }

  async function toggleAutostart(): Promise<void> {
    try {
      const enabled = await shell.invoke<boolean>("plugin:autostart|is_enabled");
      await shell.invoke(enabled ? "plugin:autostart|disable" : "plugin:autostart|enable");
      launchAtLogin = await shell.invoke<boolean>("plugin:autostart|is_enabled");
    } catch {
      // the check item keeps the state it had
    }
    if (lastTrayModel) void setTray(lastTrayModel);
  }

  return {
    init: () => init().catch(() => {}),
    notify,
    popUp: (el) => popUp(el).catch(() => {}),
    restore: () => restore().catch(() => {}),
    setTray,
    showApp,
    setOnTop,
  };
}
