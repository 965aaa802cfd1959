// Focus time: holds every reminder while the user concentrates, lists what it held back, and
// ends with the welcome-back card. The rules here are pure (`now` passed in); the focus card's
// DOM side is in focuscard.ts.

import { cast, countedWuggles } from "./cast";
import { isTimeOfDay } from "./calendar";
import { takeOccurrences, type MemoLike } from "./memos";
import { dueAfterFocus, minutesOf, nextDue, todayAt, type WuggleSchedule } from "./schedule";
import { clampFocusMins, missedLimit, type FocusState } from "./state";

export type FocusMode = FocusState["mode"];

/** The fields of `SavedState` focus time reads and writes. */
export interface FocusHolder {
  focus: {
    on: boolean;
    start: number;
    end: number;
    mode: FocusMode;
    mins: number;
    from: string;
    to: string;
    missed: string[];
  };
  b: Record<string, WuggleSchedule>;
  memos: readonly MemoLike[];
  memoFired: Record<string, unknown>;
}

export const refusedOrder = "Pick a finish time that is after the start time.";
export const refusedPassed = "That finish time has already passed today.";

/** Running: switched on, started, and not yet at its end. */
export function focusRunning(f: FocusHolder["focus"], now: number): boolean {
  return f.on && now >= f.start && (f.end === 0 || now < f.end);
}

/**
 * Starts focus time in the current mode. Returns the refusal text when a range cannot start
 * (focus time then stays off and nothing is saved), or null once started and committed.
 */
export function startFocus(S: FocusHolder, now: number, commit: () => void): string | null {
  const f = S.focus;
  if (f.mode === "range") {
    if (!isTimeOfDay(f.from) || !isTimeOfDay(f.to) || minutesOf(f.to) <= minutesOf(f.from)) {
      return refusedOrder;
    }
    f.start = Math.max(now, todayAt(f.from, now));
    f.end = todayAt(f.to, now);
    if (f.end <= now) return refusedPassed;
  } else if (f.mode === "timer") {
    f.start = now;
    f.end = now + f.mins * 60_000;
  } else {
    f.start = now;
    f.end = 0;
  }
  f.on = true;
  f.missed = [];
  commit();
  return null;
}

export interface EndFocusHooks {
  commit(): void;
  persist(): void;
  /** Shows the welcome-back card with what was held back. */
  welcome(missed: string[], preview: boolean): void;
}

/**
 * Switches focus time off. When it had begun, every switched-on interval wuggle gets at least
 * five minutes and the welcome-back card comes (a preview when the user switched it off).
 */
export function endFocus(S: FocusHolder, now: number, preview: boolean, hooks: EndFocusHooks): void {
  const f = S.focus;
  const begun = f.on && now >= f.start;
  f.on = false;
  f.end = 0;
  hooks.commit();
  if (!begun) return;
  for (const w of countedWuggles) {
    const b = S.b[w.id];
    if (!b?.on) continue;
    b.next = dueAfterFocus(b, now);
  }
  const missed = f.missed.slice();
  f.missed = [];
  hooks.persist();
  hooks.welcome(missed, preview);
}

/**
 * Run every tick while focusing: memo occurrences that have come today and the daily wuggle
 * when due are listed (and marked, so they never come up later); the list keeps the last ten.
 */
export function collectMissed(S: FocusHolder, now: number, persist: () => void): void {
  const f = S.focus;
  takeOccurrences(S, now, Infinity, (memo) => {
    f.missed.push("Memo: " + memo.text);
    persist();
  });
  for (const w of cast) {
    const b = S.b[w.id];
    if (!w.daily || !b?.on || b.next > now) continue;
    f.missed.push(`${w.name}: ${w.title}`);
    b.next = nextDue(b, now);
    persist();
  }
  if (f.missed.length > missedLimit) f.missed.splice(0, f.missed.length - missedLimit);
}

/** The minutes field: a multiple of five, 45 for nothing or 0, within 5 to 480. */
export function focusMinutes(value: unknown): number {
  const n = Math.round(Number(value) / 5) * 5;
  return n ? clampFocusMins(n) : 45;
}

export type FocusPhase = "off" | "waiting" | "running";

export function focusPhase(f: FocusHolder["focus"], now: number): FocusPhase {
  if (focusRunning(f, now)) return "running";
  return f.on ? "waiting" : "off";
}

/** The status line beside the switch. */
export function focusStatusText(f: FocusHolder["focus"], now: number, formatTime: (ms: number) => string): string {
  const phase = focusPhase(f, now);
  if (phase === "running") return f.end ? "On until " + formatTime(f.end) : "On until you switch it off";
  if (phase === "waiting") return "Starts at " + formatTime(f.start) + ", ends " + formatTime(f.end);
  return "";
}

export const noteRunning = "Shh, the wuggles are holding their reminders. Switch off when you’re done.";
export const noteOff = "Wuggles hold their reminders while you focus. Switch it on to start.";

/** The note under the card; a refusal stays while focus time is off. */
export function focusNoteText(
  f: FocusHolder["focus"],
  now: number,
  current: string,
  formatTime: (ms: number) => string,
): string {
  const phase = focusPhase(f, now);
  if (phase === "running") return noteRunning;
  if (phase === "waiting") return "The wuggles will hold their reminders from " + formatTime(f.start) + ".";
  return current === refusedOrder || current === refusedPassed ? current : noteOff;
}
