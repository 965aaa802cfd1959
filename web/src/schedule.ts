// Due times and working hours. Pure: every rule takes the moment it is asked about, so the
// engine, the settings page and the plan builder can all be run on a fake clock.

import { localDayAt, localMidnight, weekdayNames, type TimeOfDay, type Weekday } from "./calendar";

/** One wuggle's schedule; `at` and `days` together make it the daily schedule. */
export interface WuggleSchedule {
  on: boolean;
  /** Minutes, within `everyBounds`. */
  every: number;
  /** Next due time, ms. */
  next: number;
  at?: TimeOfDay;
  days?: Weekday[];
}

export interface WorkingHours {
  on: boolean;
  /** Inclusive. */
  start: TimeOfDay;
  /** Exclusive; an end not after the start means no time is inside. */
  end: TimeOfDay;
  days: Weekday[];
}

/** Smallest and largest interval, in minutes. */
export const everyBounds: readonly [number, number] = [5, 240];

const minute = 60_000;
/** A candidate this close ahead counts as passed, so a card just answered doesn't come straight back. */
const dueMargin = 1_000;
/** The daily schedule with no days is put off this far: it never comes due. */
const never = 3650 * 86_400_000;

type DailySchedule = WuggleSchedule & { at: TimeOfDay; days: Weekday[] };

export function isDaily(s: WuggleSchedule): s is DailySchedule {
  return typeof s.at === "string" && Array.isArray(s.days);
}

/**
 * The next due time: an interval schedule is due `every` minutes from now; the daily one at its
 * time on the first of its days (today included) that lies more than a second ahead.
 */
export function nextDue(s: WuggleSchedule, now: number): number {
  if (!isDaily(s)) return now + s.every * minute;
  for (let offset = 0; offset <= 7; offset++) {
    const at = localDayAt(now, offset, s.at);
    if (at - now > dueMargin && s.days.includes(new Date(at).getDay())) return at;
  }
  return now + never;
}

/** A snoozed card comes back this much later. */
export const snoozeFor = 300_000;
/** A due time older than this is set anew rather than brought up late. */
export const overdueAfter = 900_000;
/** Focus time's end gives every interval wuggle at least this long before it comes due. */
export const focusGrace = 300_000;
/** A stored due time older than this is set anew when the state is loaded. */
export const storedDueKeptFor = 600_000;

/** The due time after its card closed: snoozed, answered, or a preview closed without a snooze (unchanged). */
export function dueAfterClose(s: WuggleSchedule, now: number, how: { snooze: boolean; preview: boolean }): number {
  if (how.snooze) return now + snoozeFor;
  return how.preview ? s.next : nextDue(s, now);
}

/** The due time when a pause ends: one that passed during it is set anew. */
export function dueAfterPause(s: WuggleSchedule, now: number): number {
  return s.next < now ? nextDue(s, now) : s.next;
}

/** An interval countdown stands still while reminders are held: its due time moves by the gap. */
export function dueAfterHeldGap(s: WuggleSchedule, gap: number): number {
  return s.next + gap;
}

/** A due time far in the past (a sleep, a late start) is set anew; any other stays. */
export function dueUnlessOverdue(s: WuggleSchedule, now: number): number {
  return s.next < now - overdueAfter ? nextDue(s, now) : s.next;
}

/** The due time as focus time ends: at least `focusGrace` from now. */
export function dueAfterFocus(s: WuggleSchedule, now: number): number {
  return Math.max(s.next, now + focusGrace);
}

/** A due time read from storage: kept unless missing or older than `storedDueKeptFor`. */
export function dueFromStorage(s: WuggleSchedule, stored: number | undefined, now: number): number {
  return stored !== undefined && stored > now - storedDueKeptFor ? stored : nextDue(s, now);
}

/** A whole number of minutes within `everyBounds`; halves round up, 0 or no number gives 5. */
export function clampEvery(value: unknown): number {
  const n = typeof value === "number" || typeof value === "string" ? Math.round(Number(value)) : NaN;
  const [lo, hi] = everyBounds;
  if (!n) return lo;
  return Math.min(hi, Math.max(lo, n));
}

/** Minutes since midnight of a time of day ("24:00" gives 1440). */
export function minutesOf(time: TimeOfDay): number {
  // Read every second by the tick: no arrays, unlike splitTime.
  const colon = time.indexOf(":");
  if (colon < 0) return NaN;
  const end = time.indexOf(":", colon + 1);
  return Number(time.slice(0, colon)) * 60 + Number(time.slice(colon + 1, end < 0 ? undefined : end));
}

/**
 * Whether interval reminders may run at `t`. Always true while working hours are off; the start
 * is inclusive, the end exclusive, seconds are ignored; hours cannot cross midnight.
 */
export function inWorkHours(work: WorkingHours, t: number): boolean {
  if (!work.on) return true;
  const d = new Date(t);
  const minuteOfDay = d.getHours() * 60 + d.getMinutes();
  return work.days.includes(d.getDay()) && minutesOf(work.start) <= minuteOfDay && minuteOfDay < minutesOf(work.end);
}

/** The next start of working hours strictly after `now`, or 0 when they never begin. */
export function nextWorkStart(work: WorkingHours, now: number): number {
  if (work.days.length === 0 || minutesOf(work.end) <= minutesOf(work.start)) return 0;
  for (let offset = 0; offset <= 7; offset++) {
    const at = localDayAt(now, offset, work.start);
    if (at > now && work.days.includes(new Date(at).getDay())) return at;
  }
  return 0;
}

/** "today", "tomorrow" or the short weekday name of `t`, as seen from `now`. */
export function dayWord(t: number, now: number): string {
  const day = localMidnight(t).getTime();
  if (day === localMidnight(now).getTime()) return "today";
  if (day === localMidnight(now, 1).getTime()) return "tomorrow";
  return weekdayNames[new Date(t).getDay()];
}

/** Today's date at a time of day; may lie in the past. */
export function todayAt(time: TimeOfDay, now: number): number {
  return localDayAt(now, 0, time);
}
