// Done, Skip and the streak. Only the four counted wuggles keep score; every other card id
// (the daily wuggle, memos, the special cards) leaves the tallies alone.
//
// These functions change the state in place and never save on their own, except for the
// day rolls, which hand the state to `persist` when they reset something: the callers that
// close a card end in `commit` anyway.

import { isCountedId } from "./cast";
import type { SavedState } from "./state";

/** The parts of the saved state that scoring reads and writes. */
export type ScoreState = Pick<SavedState, "tally" | "streak" | "hit" | "target">;

export interface ScoreContext {
  /** The `DayKey` of the current local date. */
  today: string;
  /** Hands the state to the save callback. */
  persist: () => void;
}

/** Starts a new tally when the local day has changed. */
export function rollTally(S: ScoreState, ctx: ScoreContext): void {
  if (S.tally.date === ctx.today) return;
  S.tally = { date: ctx.today, counts: {}, skips: {} };
  ctx.persist();
}

/** Moves the streak to today; a streak left from an earlier day starts again from 0. */
export function rollStreakDay(S: ScoreState, ctx: ScoreContext): void {
  if (S.streak.day === ctx.today) return;
  S.streak.day = ctx.today;
  // A change of the day alone goes out with the next save.
  if (S.streak.cur !== 0) {
    S.streak.cur = 0;
    ctx.persist();
  }
}

function bump(map: Record<string, number>, id: string): void {
  const was = Number(map[id]);
  map[id] = (Number.isFinite(was) ? was : 0) + 1;
}

export function countDone(S: ScoreState, id: string, ctx: ScoreContext): void {
  if (!isCountedId(id)) return;
  rollTally(S, ctx);
  bump(S.tally.counts, id);
  rollStreakDay(S, ctx);
  S.streak.cur += 1;
  if (S.streak.cur > S.streak.best) S.streak.best = S.streak.cur;
  if (S.streak.cur >= S.target) S.hit[ctx.today] = 1;
}

export function countSkip(S: ScoreState, id: string, ctx: ScoreContext): void {
  if (!isCountedId(id)) return;
  rollTally(S, ctx);
  bump(S.tally.skips, id);
  rollStreakDay(S, ctx);
  S.streak.cur = 0;
}

/** Whether a Done now would make the streak a whole multiple of the target. */
export function celebrates(S: ScoreState, id: string, ctx: ScoreContext): boolean {
  if (!isCountedId(id)) return false;
  rollStreakDay(S, ctx);
  return (S.streak.cur + 1) % S.target === 0;
}

/** The "Target reached!" text for the streak that the coming Done makes. */
export function celebrationText(S: ScoreState): string {
  const n = S.streak.cur + 1;
  const multiple = n / S.target;
  const tail =
    multiple === 1
      ? "You hit your target. Brilliant!"
      : multiple === 2
        ? "That’s double your target!"
        : multiple === 3
          ? "That’s triple your target!"
          : "That’s " + multiple + " times your target!";
  return n + " happy wuggles in a row. " + tail;
}
