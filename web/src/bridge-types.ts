// What the page asks of the desktop around it: notifications, the card's pop-up window, the
// tray menu and keeping the window in front. The bridge to the program implements it; a page
// with no desktop around it (a plain browser, a test) gets `quietBridge`, which does nothing.

import type { PageElements } from "./ids";
import type { SavedState } from "./state";

/** The notification side of the desktop bridge: all that a card needs to announce itself. */
export interface Notifier {
  notify(title: string, body: string): Promise<void> | void;
}

/** One tray menu entry: a separator, or an item that has a check mark when it has `checked`. */
export type TrayEntry = "separator" | { label: string; checked?: boolean; onClick: () => void };

export interface TrayModel {
  title: string;
  toolTip: string;
  items: TrayEntry[];
}

export interface DesktopBridge extends Notifier {
  init(): Promise<void>;
  popUp(card: HTMLElement): Promise<void>;
  restore(): Promise<void>;
  setTray(model: TrayModel): Promise<void>;
  showApp(): Promise<void>;
  setOnTop(on?: boolean): Promise<void>;
}

export interface BridgeOptions {
  $: PageElements;
  S: SavedState;
  /** The key of the card on screen, or null. */
  current: () => string | null;
}

const done = (): Promise<void> => Promise.resolve();

export const quietBridge = (): DesktopBridge => ({
  init: done,
  notify: done,
  popUp: done,
  restore: done,
  setTray: done,
  showApp: done,
  setOnTop: done,
});
