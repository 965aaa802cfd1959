// The reminder plan: what will fall due in the next seven days if nothing changes, with the
// title and text each reminder would show. Pure: it reads the state and the moment given and
// changes nothing. The backend is sent it over and over, so every loop here is bounded.

import { localDayAt, localMidnight } from "./calendar";
import { cast, isCountedId, memoCharacter, type CastMember } from "./cast";
import type { AppContext, PlanPart } from "./app-context";
import { staleAfter } from "./engine/card-queue";
import { memoOccurrences } from "./memos";
import { inWorkHours, isDaily, type WorkingHours, type WuggleSchedule } from "./schedule";
import type { PlanItem, SavedState } from "./state";
import { formatTime } from "./ui";

export const planHorizon = 7 * 86_400_000;
export const planLimit = 200;
/** Items of one interval wuggle, at most. */
export const memberLimit = 60;
/** Calendar days one interval wuggle's items may cover. */
const memberDays = 2;
const minute = 60_000;

/** [from, to): reminders are held back in it; `to` 0 means it has no end. */
interface HeldWindow {
  from: number;
  to: number;
}

export type PlanState = Pick<SavedState, "b" | "memos" | "work" | "pausedUntil" | "focus">;

export function heldWindows(S: Pick<SavedState, "pausedUntil" | "focus">, now: number): HeldWindow[] {
  const out: HeldWindow[] = [];
  if (S.pausedUntil > now) out.push({ from: now, to: S.pausedUntil });
  if (S.focus.on) out.push({ from: S.focus.start ? Math.max(now, S.focus.start) : now, to: S.focus.end });
  return out;
}

function heldBy(windows: readonly HeldWindow[], t: number): HeldWindow | undefined {
  return windows.find((w) => w.from <= t && (w.to === 0 || t < w.to));
}

/** A plan item before its time is written out: the time as a number sorts faster than its text. */
interface Candidate {
  t: number;
  wuggle: string;
  title: string;
  body: string;
}

/** The plan at `now`: at most 200 items, ascending by `due_at`. */
export function buildPlan(S: PlanState, now: number): PlanItem[] {
  const horizon = now + planHorizon;
  const held = heldWindows(S, now);
  const found: Candidate[] = [];
  const add = (wuggle: string, t: number, title: string, body: string): boolean => {
    if (!(t > now && t < horizon) || heldBy(held, t)) return false;
    found.push({ t, wuggle, title, body });
    return true;
  };

  for (const m of cast) {
    const s = S.b[m.id];
    if (!s?.on) continue;
    const title = m.notifyTitle ?? `${m.name} says: ${m.title}`;
    if (isDaily(s)) dailyItems(m, s, now, title, add);
    else intervalItems(m, s, S.work, held, now, horizon, title, add);
  }

  // Memos day by day: once 200 items lie before the next day begins, no later occurrence can
  // be among the 200 earliest, so the days after it are not looked at.
  for (let k = 0; k <= 7 && S.memos.length > 0; k++) {
    const day = localMidnight(now, k);
    for (const memo of S.memos) {
      for (const o of memoOccurrences(memo, day)) add("memo", o.at, memoCharacter.title, memo.text);
    }
    const dayEnd = localMidnight(now, k + 1).getTime();
    if (found.length >= planLimit && found.filter((c) => c.t < dayEnd).length >= planLimit) break;
  }

  // Times within the calendar's range write out as ISO texts of one length, so time order is
  // text order. The sort is stable: ties keep cast, then memo, order.
  found.sort((a, b) => a.t - b.t);
  if (found.length > planLimit) found.length = planLimit;
  return found.map((c) => ({ wuggle: c.wuggle, due_at: new Date(c.t).toISOString(), title: c.title, body: c.body }));
}

type Add = (wuggle: string, t: number, title: string, body: string) => boolean;

function dailyItems(
  m: CastMember,
  s: WuggleSchedule & { at: string; days: number[] },
  now: number,
  title: string,
  add: Add,
): void {
  for (let k = 0; k <= 7; k++) {
    const t = localDayAt(now, k, s.at);
    if (Number.isNaN(t) || !s.days.includes(new Date(t).getDay())) continue;
    add(m.id, t, title, m.texts[0].replace("{time}", formatTime(t)));
  }
}

function intervalItems(
  m: CastMember,
  s: WuggleSchedule,
  work: WorkingHours,
  held: readonly HeldWindow[],
  now: number,
  horizon: number,
  title: string,
  add: Add,
): void {
  const every = s.every * minute;
  // A counted wuggle's unanswered card stays up this much longer before its next interval.
  const period = every + (isCountedId(m.id) ? staleAfter : 0);
  if (!(every > 0) || !Number.isFinite(s.next)) return;
  let t = s.next;
  if (t <= now) t += Math.ceil((now - t + 1) / period) * period;
  const days = new Set<number>();
  let n = 0;
  while (t < horizon && n < memberLimit) {
    const w = heldBy(held, t);
    if (w) {
      if (w.to === 0) return;
      t = w.to + every;
      continue;
    }
    if (!inWorkHours(work, t)) {
      const start = nextStartAfter(work, t);
      if (start === 0) return;
      t = start + every;
      continue;
    }
    days.add(localMidnight(t).getTime());
    if (days.size > memberDays) return;
    if (add(m.id, t, title, m.texts[n % m.texts.length])) n++;
    t += period;
  }
}

/** The first working start (today's included) later than `t` within eight days, or 0. */
function nextStartAfter(work: WorkingHours, t: number): number {
  for (let k = 0; k <= 7; k++) {
    const at = localDayAt(t, k, work.start);
    if (at > t && work.days.includes(new Date(at).getDay())) return at;
  }
  return 0;
}

/** The main app's `plan`, on its live state and clock. */
export function planPart(app: Pick<AppContext, "S" | "clock">): PlanPart {
  return { plan: () => buildPlan(app.S, app.clock.now()) };
}
