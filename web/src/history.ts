// Day history, weeks, the run of target days, the perfect week and the daily wuggle's summary.
// Pure: `now` is passed in, and days are stepped through the local calendar.

import { dayKey, localDayAt, localMidnight, weekdayNames, isTimeOfDay } from "./calendar";
import { countedWuggleIds } from "./cast";

/** The day history and target days reach back this many local days, today included. */
export const historyDays = 60;
/** The week bars are drawn this many pixels high. */
export const barHeight = 44;

/** The fields of the saved state read here (a `SavedState` fits). */
export interface HistoryState {
  work: { on: boolean; start: string; end: string; days: readonly number[] };
  b: Record<string, { on: boolean; at?: string; days?: readonly number[] }>;
  tally: { date: string; counts: Record<string, number>; skips: Record<string, number> };
  days: Record<string, Record<string, unknown>>;
  hit: Record<string, unknown>;
  weekParty: string;
}

/** Monday-first position of a weekday: Monday 0 .. Sunday 6. */
export const mondayFirst = (weekday: number) => (weekday + 6) % 7;

const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

function tallyCounts(S: HistoryState): Record<string, [number, number]> {
  const counts: Record<string, [number, number]> = {};
  for (const id of countedWuggleIds) counts[id] = [num(S.tally.counts[id]), num(S.tally.skips[id])];
  return counts;
}

/** Copies the tally into the history under its own date, as the day ends: its last answers stay. */
export function saveTallyDay(S: HistoryState): void {
  S.days[S.tally.date] = tallyCounts(S);
}

/** Copies today's tally into the history and drops every day older than the last 60. */
export function saveDay(S: HistoryState, now: number): void {
  S.days[dayKey(now)] = tallyCounts(S);
  const keep = new Set<string>();
  for (let h = 0; h < historyDays; h++) keep.add(dayKey(localMidnight(now, -h)));
  for (const k of Object.keys(S.days)) if (!keep.has(k)) delete S.days[k];
  for (const k of Object.keys(S.hit)) if (!keep.has(k)) delete S.hit[k];
}

/** Local midnight of the Monday of the week k weeks before the current one. */
export function weekStart(now: number, k = 0): Date {
  const back = mondayFirst(new Date(now).getDay()) + 7 * k;
  return localMidnight(now, -back);
}

/** The dates of a week that count: all seven, or only the working days while working hours say so. */
export function weekDays(work: HistoryState["work"], monday: Date): Date[] {
  const all = Array.from({ length: 7 }, (_, i) => localMidnight(monday.getTime(), i));
  if (!work.on || work.days.length === 0) return all;
  return all.filter((d) => work.days.includes(d.getDay()));
}

/** One column (0 done, 1 skipped) of a day's counts, summed over its wuggles. */
export function dayTotal(days: HistoryState["days"], date: Date | number, column: 0 | 1): number {
  const entry = days[dayKey(date)];
  if (!entry || typeof entry !== "object") return 0;
  let sum = 0;
  for (const pair of Object.values(entry)) if (Array.isArray(pair)) sum += num(pair[column]);
  return sum;
}

export function weekSum(S: HistoryState, now: number, k = 0, column: 0 | 1 = 0): number {
  return weekDays(S.work, weekStart(now, k)).reduce((sum, d) => sum + dayTotal(S.days, d, column), 0);
}

export function isWorkDay(work: HistoryState["work"], date: Date): boolean {
  return !work.on || work.days.length === 0 || work.days.includes(date.getDay());
}

export function hasActivity(days: HistoryState["days"], date: Date | number): boolean {
  return dayTotal(days, date, 0) + dayTotal(days, date, 1) > 0;
}

/** Working days in a row, back from today, on which the streak reached the target. */
export function targetDaysRun(S: HistoryState, now: number): number {
  let count = 0;
  for (let h = 0; h < historyDays; h++) {
    const day = localMidnight(now, -h);
    if (!isWorkDay(S.work, day)) continue;
    if (Object.hasOwn(S.hit, dayKey(day))) count++;
    else if (h > 0 && hasActivity(S.days, day)) break;
  }
  return count;
}

const clockDays = (S: HistoryState): readonly number[] => {
  const days = S.b.clock?.days;
  return Array.isArray(days) ? days : [];
};

/** Whether today is a listed day and no listed day comes later in the week. */
function lastListedDay(days: readonly number[], today: number): boolean {
  const pos = mondayFirst(today);
  return days.includes(today) && !days.some((d) => mondayFirst(d) > pos);
}

/**
 * True once a week, on the last party day after the party time, when every day of the week so
 * far that had answers reached the target. Records the week in `weekParty` (and persists) when true.
 */
export function perfectWeekDue(S: HistoryState, now: number, persist: () => void): boolean {
  const partyDays = S.work.on && S.work.days.length > 0 ? S.work.days : clockDays(S);
  const partyTime = S.work.on ? S.work.end : S.b.clock?.at;
  // Asked every second: the cheap questions first.
  if (!lastListedDay(partyDays, new Date(now).getDay())) return false;
  if (!isTimeOfDay(partyTime) || now < localDayAt(now, 0, partyTime)) return false;
  const monday = weekStart(now, 0);
  const M = dayKey(monday);
  if (S.weekParty === M) return false;
  const examined = weekDays(S.work, monday).filter((d) => d.getTime() <= now && hasActivity(S.days, d));
  if (examined.length === 0 || examined.some((d) => !Object.hasOwn(S.hit, dayKey(d)))) return false;
  S.weekParty = M;
  persist();
  return true;
}

/**
 * The sentences the daily wuggle's card and notification append: today's answers and, on the
 * last of its days, the week's. Each starts with a blank; empty for every other card.
 * `tally` is today's (already rolled).
 */
export function clockSummary(id: string, S: HistoryState, now: number): string {
  if (id !== "clock") return "";
  let D = 0;
  let K = 0;
  for (const w of countedWuggleIds) {
    D += num(S.tally.counts[w]);
    K += num(S.tally.skips[w]);
  }
  let text = D + K > 0 ? ` Today: ${D} complete, ${K} skipped.` : "";
  if (lastListedDay(clockDays(S), new Date(now).getDay())) {
    const done = weekSum(S, now, 0, 0);
    const skipped = weekSum(S, now, 0, 1);
    const earlier: number[] = [];
    for (let k = 1; k <= 7; k++) {
      const w = weekSum(S, now, k, 0);
      if (w > 0) earlier.push(w);
    }
    if (done + skipped > 0) {
      const best = earlier.length > 0 && earlier.every((w) => done > w);
      text += ` This week: ${done} complete, ${skipped} skipped.` + (best ? " Your best week yet!" : " Well done!");
    }
  }
  return text;
}

/** One bar of the week view. */
export interface WeekBar {
  label: string;
  done: number;
  skipped: number;
  future: boolean;
  today: boolean;
  /** inline heights, unrounded, e.g. "14.666666666666666px" */
  skipHeight: string;
  doneHeight: string;
}

export interface WeekView {
  total: string;
  bars: WeekBar[];
}

/** The week's bars, scaled to the busiest day (at least one answer high). */
export function weekView(S: HistoryState, now: number): WeekView {
  const today = dayKey(now);
  const rows = weekDays(S.work, weekStart(now, 0)).map((d) => ({
    d,
    n: dayTotal(S.days, d, 0),
    s: dayTotal(S.days, d, 1),
    today: dayKey(d) === today,
  }));
  const p = Math.max(1, ...rows.map((r) => r.n + r.s));
  let tn = 0;
  let ts = 0;
  const bars = rows.map((r) => {
    tn += r.n;
    ts += r.s;
    return {
      label: weekdayNames[r.d.getDay()].slice(0, 2),
      done: r.n,
      skipped: r.s,
      future: r.d.getTime() > now && !r.today,
      today: r.today,
      skipHeight: `${(r.s / p) * barHeight}px`,
      doneHeight: `${Math.max(3, (r.n / p) * barHeight)}px`,
    };
  });
  return { total: `${tn} complete, ${ts} skipped`, bars };
}

/** The line under the streak about the next target. */
export function streakGoalText(cur: number, target: number): string {
  const r = target - (cur % target);
  if (cur < target) return `${r} more to reach your target of ${target}`;
  if (cur % target === 0) return `Target of ${target} reached!`;
  return `${r} more to your next ${target}`;
}

export function targetDaysText(run: number): string {
  return `Target hit ${run}${run === 1 ? " day" : " days"} in a row`;
}

export function todaySumText(done: number, skipped: number): string {
  return done + skipped > 0 ? `Today: ${done} complete, ${skipped} skipped` : "Nothing answered yet today";
}
