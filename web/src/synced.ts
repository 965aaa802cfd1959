// Another device's change taken into the running app, in place: the synced fields of a state laid
// over the live one, while what only this device keeps (due times, the pause, focus time, the memo
// marks, keep-in-front) stays as it is. A wuggle whose schedule changed starts afresh, as after
// an edit here; a card nobody wants any more (its wuggle switched off, its memo removed or
// switched off) can be told, so none comes up.

import { cast } from "./cast";
import { memoShowKey } from "./memos";
import { nextDue, type WuggleSchedule } from "./schedule";
import { sameJson } from "./stable-json";
import type { MemoEntry, SavedState } from "./state";

/** What taking a state changed in the live one. */
export interface Taken {
  changed: boolean;
  /** The working hours changed. */
  work: boolean;
  /** A card of this key is no longer wanted: its wuggle was switched off, its memo removed or switched off. */
  unwanted(key: string): boolean;
}

/** The synced fields taken whole; `work` and the schedules in `b` go their own way. */
const wholeFields = ["target", "sound", "hats", "memos", "days", "hit", "streak", "weekParty", "tally"] as const;

const scheduleOf = (s: WuggleSchedule) => [s.on, s.every, s.at, s.days];

const memosOn = (memos: readonly MemoEntry[]) => new Set(memos.filter((m) => m.on).map((m) => m.id));

/** One field taken whole when it differs; whether it did. */
function takeField<K extends (typeof wholeFields)[number]>(S: SavedState, from: SavedState, key: K): boolean {
  if (sameJson(S[key], from[key])) return false;
  S[key] = from[key];
  return true;
}

/**
 * Lays the synced fields of `from` (a normalised state) over the live `S`, in place. The live
 * objects that stay (`S` itself, each schedule in `b`) keep their identity.
 */
export function takeSynced(S: SavedState, from: SavedState, now: number): Taken {
  let changed = false;
  const switchedOff = new Set<string>();

  const work = !sameJson(S.work, from.work);
  if (work) S.work = from.work;

  for (const { id } of cast) {
    const mine = S.b[id];
    const theirs = from.b[id];
    if (sameJson(scheduleOf(mine), scheduleOf(theirs))) continue;
    if (mine.on && !theirs.on) switchedOff.add(id);
    mine.on = theirs.on;
    mine.every = theirs.every;
    if (theirs.at !== undefined) mine.at = theirs.at;
    if (theirs.days !== undefined) mine.days = theirs.days;
    mine.next = nextDue(mine, now);
    changed = true;
  }

  const memosBefore = memosOn(S.memos);
  const memosAfter = memosOn(from.memos);
  const memosGone = [...memosBefore].filter((id) => !memosAfter.has(id)).map((id) => memoShowKey(id, ""));

  for (const field of wholeFields) if (takeField(S, from, field)) changed = true;

  const unwanted = (key: string) => switchedOff.has(key) || memosGone.some((head) => key.startsWith(head));
  for (const key of Object.keys(S.memoSnooze)) {
    if (!unwanted(key)) continue;
    delete S.memoSnooze[key];
    changed = true;
  }
  return { changed: changed || work, work, unwanted };
}
