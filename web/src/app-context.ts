// The running main app as its parts see it (`AppContext`), and the shape of each part: focus
// time, memos, the Today panel, the settings page, the tray, the plan builder and the desktop
// bridge. Each part is a factory that gets the app's context and returns its operations;
// app-parts.ts lists the ones the app plugs in.

import type { WuggleDef } from "./cast";
import type { BridgeOptions, DesktopBridge } from "./bridge-types";
import type { PageElements } from "./ids";
import type { PlanItem, SavedState } from "./state";
import type { Clock, Timers } from "./engine/clock";
import type { Cards } from "./engine/cards";
import type { Engine } from "./engine/tick";

/** What every part may use of the running main app. */
export interface AppContext {
  S: SavedState;
  /** The page the app runs in. */
  doc: Document;
  /** The page's elements by id, each with its own element type. */
  $: PageElements;
  clock: Clock;
  timers: Timers;
  /** Art of a wuggle id or "memo" with the next page-unique clip id. */
  nextArt: (id: string) => string;
  persist: () => void;
  commit: () => void;
  render: () => void;
  cards: Cards;
  engine: Engine;
  bridge: DesktopBridge;
  /** Opens the settings page (building what it shows the first time) or goes back home. */
  showSettings: (open: boolean) => void;
  /** Focus time, as the tray's focus entry starts and ends it. */
  focus: Pick<FocusPart, "startFocus" | "endFocus">;
  sound: { unlockAudio(): void; chime(): void };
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
  /** Wires the memo form's controls, once, as the main app starts. */
  attach(): void;
  /** Fills the memo form, once, when the settings page first opens. */
  buildForm(): void;
  /** The tick's memo step; `occurrences` false looks at snoozed cards only (see `fireMemos`). */
  fireMemos(occurrences?: boolean): void;
  /** The next occurrence of any memo later than now, within eight days. */
  nextMemo(): { at: number } | null;
  renderMemoList(): void;
  /** A new draft nobody has started on takes the current day and time (Settings opens, the day turns). */
  freshenDraft(): void;
}

export interface TodayPart {
  renderToday(): void;
  /** The day roll of the tally and the streak, with today's history entry saved; nothing drawn. */
  rollDay(): void;
  fitStreakDigits(): void;
  clockSummary(def: WuggleDef): string;
  perfectWeekDue(): boolean;
}

export interface SettingsPart {
  /** The working hours and the page-wide click dispatcher, once, as the main app starts. */
  attach(): void;
  /** The wuggles' cards, built once, when the settings page first opens. */
  buildCards(): void;
  /** Wires the Settings and Back buttons and the general switches. */
  attachGeneral(): void;
  /**
   * Puts the state's working hours and schedules into their controls again (the state changed
   * under them: another device's change); a field being typed in keeps what is typed.
   */
  refill(): void;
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
