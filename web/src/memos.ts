// Memo occurrences and firing: when a memo comes up, the next time it will, and the once-a-second
// firing step. Pure apart from the hooks passed in; `now` is always given.

import { atTimeOn, isoDate, isoDayStart, localMidnight, weekOrder } from "./calendar";

/** The memo fields read here (a `MemoEntry` fits). Stored data may be odd, so nothing is trusted. */
export interface MemoLike {
  id: string;
  text: string;
  mode: string;
  date: string;
  days: readonly number[];
  times: readonly string[];
  on: boolean;
}

/** One occurrence of a memo on a date. */
export interface MemoOccurrence {
  /** the `TimeOfDay` text from the memo's `times` */
  t: string;
  /** that time on that local date, ms */
  at: number;
}

export interface NextMemo<M extends MemoLike = MemoLike> {
  m: M;
  at: number;
}

/** How long after its time an occurrence may still come up. */
export const memoFreshFor = 900_000;

function weekdaysOf(memo: MemoLike): readonly unknown[] {
  return Array.isArray(memo.days) ? memo.days : [];
}

function timesOf(memo: MemoLike): readonly unknown[] {
  return Array.isArray(memo.times) ? memo.times : [];
}

/** The memo's occurrences on the local calendar date of `date`, in stored order of its times. */
export function memoOccurrences(memo: MemoLike, date: Date | number): MemoOccurrence[] {
  if (!memo || memo.on === false || typeof memo.text !== "string" || memo.text === "") return [];
  const d = typeof date === "number" ? new Date(date) : date;
  if (Number.isNaN(d.getTime())) return [];
  const occurs = memo.mode === "weekly" ? weekdaysOf(memo).includes(d.getDay()) : isoDate(d) === memo.date;
  if (!occurs) return [];
  const out: MemoOccurrence[] = [];
  for (const t of timesOf(memo)) {
    const at = atTimeOn(d, t);
    if (at !== null) out.push({ t: t as string, at });
  }
  return out;
}

/**
 * The next occurrence strictly later than now, within today and the next seven days; for one
 * memo asked for by itself, a one-off further ahead is found too.
 */
export function nextMemo<M extends MemoLike>(memos: readonly M[], now: number, only?: M): NextMemo<M> | null {
  const list = only ? [only] : memos;
  if (list.length === 0) return null;
  let best: NextMemo<M> | null = null;
  const consider = (m: M, day: Date): void => {
    for (const o of memoOccurrences(m, day)) {
      if (o.at > now && (best === null || o.at < best.at)) best = { m, at: o.at };
    }
  };
  for (let k = 0; k <= 7; k++) {
    const day = localMidnight(now, k);
    for (const m of list) consider(m, day);
  }
  if (best === null && only && only.mode !== "weekly") {
    const day = isoDayStart(only.date);
    if (day) consider(only, day);
  }
  return best;
}

/** Every show key of a user memo's card starts with this. */
const memoKeyPrefix = "memo:";

export function isMemoKey(key: string): boolean {
  return key.startsWith(memoKeyPrefix);
}

/** The key under which a shown occurrence is remembered. */
export function memoFiredKey(id: string, day: string, t: string): string {
  return `${id}|${day}|${t}`;
}

/** The show key of a memo occurrence (or "preview" for the list's "Try it"). */
export function memoShowKey(id: string, t: string): string {
  return `${memoKeyPrefix}${id}@${t}`;
}

/** The memo a show key names ("memo:" + id + "@..."), or undefined when none has that id any more. */
export function memoForKey<M extends MemoLike>(memos: readonly M[], key: string): M | undefined {
  const at = key.indexOf("@");
  const head = at < 0 ? key : key.slice(0, at);
  return memos.find((m) => m && memoKeyPrefix + m.id === head);
}

/** What the firing step reads and writes of the live state. */
export interface MemoFiringState {
  memos: readonly MemoLike[];
  memoFired: Record<string, unknown>;
  memoSnooze: Record<string, unknown>;
  /** Memo cards up or waiting, not answered yet (kept by the cards). */
  memoOpen: readonly string[];
}

export interface MemoFiringHooks {
  persist(): void;
  /** show (or queue) a real card */
  show(key: string): void;
  /** the key is on screen or waits in the card queue */
  isWaiting(key: string): boolean;
}

/**
 * Marks as shown, and hands to `take`, each of today's occurrences whose time has come (no longer
 * than `freshFor` ago) and that is not marked yet. The firing step and focus time share the
 * marks, so an occurrence is taken once, by one of them.
 */
export function takeOccurrences(
  S: Pick<MemoFiringState, "memos" | "memoFired">,
  now: number,
  freshFor: number,
  take: (memo: MemoLike, t: string) => void,
): void {
  let today = "";
  for (const memo of Array.isArray(S.memos) ? S.memos : []) {
    for (const o of memoOccurrences(memo, now)) {
      today ||= isoDate(now);
      const key = memoFiredKey(String(memo.id), today, o.t);
      if (now >= o.at && now - o.at < freshFor && !(key in S.memoFired)) {
        S.memoFired[key] = 1;
        take(memo, o.t);
      }
    }
  }
}

/**
 * The firing step, run by the tick while reminders are not held: brings back the cards left open
 * by an earlier load of the page, forgets earlier days' marks, shows each occurrence of the last
 * 15 minutes once, and brings back snoozed memo cards.
 * `occurrences` false skips the first two, which read the local time: the caller knows that
 * neither the wall-clock minute nor the memos have changed since they last ran, so no
 * occurrence can have come.
 */
export function fireMemos(S: MemoFiringState, now: number, hooks: MemoFiringHooks, occurrences = true): void {
  // Cards that an earlier load of the page showed and nobody answered come up again first.
  for (const key of [...S.memoOpen]) if (!hooks.isWaiting(key)) hooks.show(key);

  // Run every second: no lists are made while there is nothing to look at.
  if (occurrences) {
    let mark = "";
    for (const k in S.memoFired) {
      mark ||= `|${isoDate(now)}|`;
      if (!k.includes(mark)) delete S.memoFired[k];
    }

    takeOccurrences(S, now, memoFreshFor, (memo, t) => {
      hooks.persist();
      hooks.show(memoShowKey(String(memo.id), t));
    });
  }

  for (const key in S.memoSnooze) {
    const back = Number(S.memoSnooze[key]);
    if (Number.isFinite(back) && now < back) continue;
    delete S.memoSnooze[key];
    hooks.persist();
    // A stored entry without a time is junk: drop it rather than keep it forever.
    if (Number.isFinite(back) && !hooks.isWaiting(key)) hooks.show(key);
  }
}

/** Text made safe for markup and attribute values. */
export function escapeHtml(value: unknown): string {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

/**
 * The schedule sentence of a memo. `formatTime` shows a moment's time of day, `names` are the
 * short weekday names indexed by weekday.
 */
export function describeMemo(
  memo: MemoLike,
  now: number,
  formatTime: (ms: number) => string,
  names: readonly string[],
): string {
  const times = timesOf(memo)
    .filter((t): t is string => typeof t === "string")
    .slice()
    .sort()
    .map((t) => {
      const at = atTimeOn(now, t);
      return at === null ? t : formatTime(at);
    })
    .join(", ");
  if (memo.mode === "weekly") {
    const chosen = new Set(weekdaysOf(memo));
    const days =
      chosen.size === 7 && weekOrder.every((d) => chosen.has(d))
        ? "day"
        : chosen.size === 5 && !chosen.has(0) && !chosen.has(6) && [1, 2, 3, 4, 5].every((d) => chosen.has(d))
          ? "weekday"
          : weekOrder
              .filter((d) => chosen.has(d))
              .map((d) => names[d])
              .join(", ");
    return `Every ${days} at ${times}`;
  }
  const day = isoDayStart(memo.date);
  // Only stored data can lack a date; the form never saves such a memo.
  if (!day) return `One-off with no date, at ${times}`;
  const on = day.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" });
  return `One-off on ${on} at ${times}`;
}
