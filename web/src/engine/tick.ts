// The engine's one-second tick, the pause, and the two questions other parts ask: whether
// focus time runs and whether reminders are held. The steps of a tick run in a fixed order,
// each seeing what the steps before it changed.

import { cast, countedWuggles, isCountedId } from "../cast";
import { focusRunning } from "../focus";
import { dueAfterHeldGap, dueAfterPause, dueUnlessOverdue, inWorkHours, nextDue } from "../schedule";
import type { SavedState } from "../state";
import type { Cards } from "./cards";
import type { Clock } from "./clock";

export const tickPeriod = 1_000;

/**
 * When the tick after `now` runs: at the next whole second, so times on the minute (a daily card,
 * a memo) are seen the moment they come, or at `soonestDue` when a wuggle falls due before that.
 */
export function nextTickAt(now: number, soonestDue: number): number {
  const second = (Math.floor(now / tickPeriod) + 1) * tickPeriod;
  return soonestDue > now && soonestDue < second ? soonestDue : second;
}
/** Gaps shorter than this move held interval countdowns forward; longer ones (sleep) do not. */
export const longestHeldGap = 300_000;
export const pauseFor = 3_600_000;
/**
 * While reminders are held the countdowns move every second; they are saved this often, not every
 * second, since each save writes the device copy (hours of writes a night otherwise). Everything
 * else is saved at once.
 */
export const heldSaveEvery = 60_000;

export interface EngineDeps {
  S: SavedState;
  clock: Clock;
  cards: Cards;
  persist: () => void;
  commit: () => void;
  render: () => void;
  endFocus: (preview: boolean) => void;
  collectMissed: () => void;
  /** `occurrences` false: only snoozed memo cards can have come due (see `fireMemos`). */
  fireMemos: (occurrences: boolean) => void;
  perfectWeekDue: () => boolean;
  /** Whether the page is hidden (the window is away). */
  isHidden: () => boolean;
  /** How many times the state has been saved: every change of it is saved, so a new count means a change. */
  saves: () => number;
}

export interface Engine {
  engineTick(): void;
  isFocusing(now?: number): boolean;
  isHolding(now?: number): boolean;
  /** The earliest due time later than `now` of a wuggle that is on; Infinity when there is none. */
  soonestDue(now: number): number;
  /** Ends a pause. */
  resume(): void;
  /** The tray's "Pause for 1 hour". */
  pause(): void;
  /** Forgets whether the last tick was on duty, so an edit of the working hours is never their start. */
  workHoursChanged(): void;
  /** Whether the previous tick was inside working hours; null before the first look. */
  readonly lastOnDuty: boolean | null;
}

export function createEngine(d: EngineDeps): Engine {
  const { S, cards } = d;
  let lastOnDuty: boolean | null = null;
  let lastTick = d.clock.now();
  let heldUnsaved = 0;

  // The steps that read the local time (working hours, memos, the week's party) answer the same
  // within one wall-clock minute of an unchanged state, and the engine drops its time zone cache
  // at every entry into script: the first local-time question of each tick costs a time zone
  // lookup, many times the rest of the tick. Each step runs again once the minute or the state
  // has changed (a time zone changed meanwhile shows at the next minute).
  const dutyRan = { minute: NaN, saves: NaN };
  const memosRan = { minute: NaN, saves: NaN };
  const weekRan = { minute: NaN, saves: NaN };
  let onDuty = true;

  function isFocusing(now = d.clock.now()): boolean {
    return focusRunning(S.focus, now);
  }

  function isHolding(now = d.clock.now()): boolean {
    return S.pausedUntil > now || isFocusing(now);
  }

  function soonestDue(now: number): number {
    let soonest = Number.POSITIVE_INFINITY;
    for (const m of cast) {
      const b = S.b[m.id];
      if (b.on && b.next > now && b.next < soonest) soonest = b.next;
    }
    return soonest;
  }

  function resume(): void {
    const now = d.clock.now();
    S.pausedUntil = 0;
    for (const m of cast) {
      const b = S.b[m.id];
      b.next = dueAfterPause(b, now);
    }
    d.commit();
  }

  function pause(): void {
    S.pausedUntil = d.clock.now() + pauseFor;
    d.commit();
  }

  /** Working hours have just begun: a whole new interval for everyone, no backlog. */
  function freshStart(now: number): void {
    for (const m of countedWuggles) {
      const b = S.b[m.id];
      b.next = nextDue(b, now);
    }
    cards.drop(isCountedId);
    d.persist();
  }

  /** Whether a local-time step must run: not yet in this minute of this state. Marks it as run. */
  function due(step: { minute: number; saves: number }, now: number): boolean {
    const minute = Math.floor(now / 60_000);
    const saves = d.saves();
    if (step.minute === minute && step.saves === saves) return false;
    step.minute = minute;
    step.saves = saves;
    return true;
  }

  function engineTick(): void {
    const now = d.clock.now();

    // The start of working hours.
    if (due(dutyRan, now)) onDuty = inWorkHours(S.work, now);
    if (onDuty && lastOnDuty === false) freshStart(now);
    lastOnDuty = onDuty;

    // The gap since the previous tick.
    const gap = now - lastTick;
    lastTick = now;

    // Focus time: its end, and what it holds back.
    if (S.focus.on && S.focus.end !== 0 && now >= S.focus.end) d.endFocus(false);
    if (isFocusing(now)) d.collectMissed();

    // Held or off duty: interval countdowns stand still.
    if ((isHolding(now) || !onDuty) && gap > 0 && gap < longestHeldGap) {
      for (const m of countedWuggles) {
        const b = S.b[m.id];
        b.next = dueAfterHeldGap(b, gap);
      }
      heldUnsaved += gap;
      if (heldUnsaved >= heldSaveEvery) {
        heldUnsaved = 0;
        d.persist();
      }
    }

    // Due times far in the past (a sleep, a late start) are set anew.
    for (const m of cast) {
      const b = S.b[m.id];
      const next = dueUnlessOverdue(b, now);
      if (next !== b.next && !cards.isQueuedOrShowing(m.id)) {
        b.next = next;
        d.persist();
      }
    }

    // A pause that has run out.
    if (S.pausedUntil !== 0 && S.pausedUntil <= now) resume();

    // A counted wuggle's card that nobody answered closes by itself, uncounted.
    cards.closeIfStale(now);

    // What has fallen due, unless reminders are held.
    if (!isHolding(now)) {
      for (const m of cast) {
        const b = S.b[m.id];
        if (!b.on || !(m.daily !== undefined || onDuty) || b.next > now) continue;
        if (!cards.isQueuedOrShowing(m.id)) cards.markDue(m.id, now);
      }
      d.fireMemos(due(memosRan, now));
      if (cards.queue.current === null && due(weekRan, now) && d.perfectWeekDue()) cards.showCard("week");
    }

    // The window is away: remind again about the card that waits.
    if (d.isHidden()) cards.renotifyIfWaiting(now);

    // Last, the screens.
    d.render();
  }

  return {
    engineTick,
    soonestDue,
    isFocusing,
    isHolding,
    resume,
    pause,
    workHoursChanged: () => {
      lastOnDuty = null;
      dutyRan.minute = NaN;
    },
    get lastOnDuty() {
      return lastOnDuty;
    },
  };
}
