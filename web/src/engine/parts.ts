// The main app's seams to the parts built beside the engine: focus time, memos, the Today
// panel, the settings page, the tray, the plan builder and the desktop bridge. Each part is a
// factory that gets the app's context and returns its operations; until a part is plugged in,
// the main app uses the quiet stand-in below, which does nothing and shows nothing.

import type { WuggleDef } from "../cast";
import type { PlanItem, SavedState } from "../state";
import type { Clock, Timers } from "./clock";
import type { Cards } from "./cards";
import type { Engine } from "./tick";
import type { DesktopBridge } from "../bridge/desktop";

/** What every part may use of the running main app. */
export interface AppContext {
  S: SavedState;
  /** The page the app runs in. */
  doc: Document;
  clock: Clock;
  timers: Timers;
  /** Element lookup by id. */
  $: (id: string) => HTMLElement | null;
  /** Art of a wuggle id or "memo" with the next page-unique clip id. */
  nextArt: (id: string) => string;
  persist: () => void;
  commit: () => void;
  render: () => void;
  cards: Cards;
  engine: Engine;
  bridge: DesktopBridge;
  /** Focus time, as the tray's focus entry starts and ends it. */
  focus: Pick<FocusPart, "startFocus" | "endFocus">;
  sound: { unlockAudio(): void; chime(): void };
}

/** The notification side of the desktop bridge: all that a card needs to announce itself. */
export interface Notifier {
  notify(title: string, body: string): Promise<void> | void;
}

export type { TrayModel } from "../bridge/traymodel";
export type { DesktopBridge } from "../bridge/desktop";

export interface BridgeOptions {
  $: (id: string) => HTMLElement | null;
  S: SavedState;
  current: () => string | null;
}

export interface FocusPart {
  /** Wires the focus card's controls, once, as the main app starts. */
  attach(): void;
  startFocus(): void;
  endFocus(preview: boolean): void;
  collectMissed(): void;
  renderFocus(): void;
}

export interface MemoPart {
  /** Wires the memo form and fills it, once, as the main app starts. */
  attach(): void;
  fireMemos(): void;
  /** The next occurrence of any memo later than now, within eight days. */
  nextMemo(): { at: number } | null;
  renderMemoList(): void;
}

export interface TodayPart {
  renderToday(): void;
  fitStreakDigits(): void;
  clockSummary(def: WuggleDef): string;
  perfectWeekDue(): boolean;
}

export interface SettingsPart {
  /** Working-day buttons, the settings cards and the page-wide click dispatcher, built once. */
  build(): void;
  /** Wires the Settings and Back buttons and the general switches. */
  attachGeneral(): void;
}

export interface TrayPart {
  trayUpdate(): void;
}

export interface PlanPart {
  plan(): PlanItem[];
}

export interface Parts {
  focus: (app: AppContext) => FocusPart;
  memos: (app: AppContext) => MemoPart;
  today: (app: AppContext) => TodayPart;
  settings: (app: AppContext) => SettingsPart;
  tray: (app: AppContext) => TrayPart;
  plan: (app: AppContext) => PlanPart;
  bridge: (options: BridgeOptions) => DesktopBridge;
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

export const quietParts: Parts = {
  focus: () => ({
    attach() {},
    startFocus() {},
    endFocus() {},
    collectMissed() {},
    renderFocus() {},
  }),
  memos: () => ({ attach() {}, fireMemos() {}, nextMemo: () => null, renderMemoList() {} }),
  today: () => ({
    renderToday() {},
    fitStreakDigits() {},
    clockSummary: () => "",
    perfectWeekDue: () => false,
  }),
  // Until the settings page lands, the shelf's buttons still show their previews.
  settings: (app) => ({
    build() {
      app.doc.addEventListener("click", (e) => {
        const target = (e.target as Element | null)?.closest?.("[data-try]");
        if (!target) return;
        app.sound.unlockAudio();
        app.cards.showCard(target.getAttribute("data-try") ?? "", true);
      });
    },
    attachGeneral() {},
  }),
  tray: () => ({ trayUpdate() {} }),
  plan: () => ({ plan: () => [] }),
  bridge: quietBridge,
};
