// The saved state: the main app's whole record, how a stored copy becomes the live state, and the
// save cycle every change ends in. Loading never fails: a missing or malformed field takes its
// default or is brought into bounds, and fields not listed here (such as `_dirty` and `_base`) are dropped.

import { cast, type CastId } from "./cast";
import { asRecord, isRecord } from "./record";
import { dayKey, isoDayPattern, isTimeOfDay, type DayKey, type IsoDay, type TimeOfDay, type Weekday } from "./calendar";
import { clampEvery, dueFromStorage, type WorkingHours, type WuggleSchedule } from "./schedule";

export type { WorkingHours, WuggleSchedule } from "./schedule";

/** Names a card: a wuggle id, "memo", "welcome", "week", or "memo:" + memo id + "@" + time. */
export type ShowKey = string;

export interface MemoEntry {
  /** Creation time in ms, as decimal text. */
  id: string;
  /** At most `memoTextLimit` UTF-16 code units. */
  text: string;
  mode: "once" | "weekly";
  /** The day of a one-off memo, or "". */
  date: IsoDay | "";
  days: Weekday[];
  times: TimeOfDay[];
  on: boolean;
}

export interface FocusState {
  on: boolean;
  start: number;
  /** 0 = no set end. */
  end: number;
  mode: "manual" | "timer" | "range";
  mins: number;
  from: TimeOfDay | "";
  to: TimeOfDay | "";
  /** Reminders held back while focusing, at most `missedLimit`. */
  missed: string[];
}

/** Today's answers; a missing id counts 0. */
export interface DayTally {
  date: DayKey;
  counts: Record<string, number>;
  skips: Record<string, number>;
}

/** One day of the history: wuggle id to [done, skipped]. */
export type DayCounts = Record<string, [number, number]>;

export interface StreakState {
  cur: number;
  best: number;
  day: DayKey | "";
}

export interface SavedState {
  work: WorkingHours;
  hats: boolean;
  front: boolean;
  sound: boolean;
  pausedUntil: number;
  b: Record<CastId, WuggleSchedule>;
  memos: MemoEntry[];
  memoFired: Record<string, number>;
  memoSnooze: Record<ShowKey, number>;
  /** Memo cards shown or waiting and not answered yet: they come up again after a reload. */
  memoOpen: ShowKey[];
  focus: FocusState;
  /** Legacy day history, kept as stored: day to wuggle id to a list whose first element is that day's Done count. */
  hist: Record<DayKey, unknown>;
  tally: DayTally;
  days: Record<DayKey, DayCounts>;
  streak: StreakState;
  hit: Record<DayKey, number>;
  weekParty: DayKey | "";
  target: number;
}

/** One upcoming reminder for the backend's plan. */
export interface PlanItem {
  wuggle: string;
  due_at: string;
  title: string;
  body: string;
}

/** Receives the live state after every change. */
export type SaveCallback = (state: SavedState) => void;

/** What the main app offers the session that built it. */
export interface MainApp {
  /** The live state: one object for the page's life. */
  readonly S: SavedState;
  /** The reminders of the next seven days. */
  plan(): PlanItem[];
  /** True while a card is up or the pop-up stage is showing. */
  isShowing(): boolean;
  /** Shows a card, or queues it behind the one on screen. */
  show(key: ShowKey, preview?: boolean): void;
  /**
   * Takes the synced fields of a stored state (another device's change) into the live state in
   * place, and shows them: no card on screen, nothing typed and no device-only field is touched.
   */
  takeSynced(saved: unknown): void;
}

export const defaultWork: Readonly<WorkingHours> = Object.freeze({
  on: true,
  start: "09:00",
  end: "17:30",
  days: Object.freeze([1, 2, 3, 4, 5]) as Weekday[],
});
export const targetBounds: readonly [number, number] = [3, 100];
export const focusMinsBounds: readonly [number, number] = [5, 480];
export const memoTextLimit = 200;
export const missedLimit = 10;

// ---- reading stored values ----

type Rec = Record<string, unknown>;

/** A stored number, or a numeric text; anything else (booleans, lists, NaN) is no number. */
function toNumber(v: unknown): number | undefined {
  if (typeof v === "number") return Number.isFinite(v) ? v : undefined;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

/** The stored value as a number; missing, no number or 0 gives the default. */
function asNumber(v: unknown, fallback: number): number {
  return toNumber(v) || fallback;
}

/** Largest distance from the epoch a Date can hold, in ms. */
const timeLimit = 8.64e15;

/** A moment in ms; a number no Date can hold would break every later time format, so it is junk. */
function toTime(v: unknown): number | undefined {
  const n = toNumber(v);
  return n !== undefined && Math.abs(n) <= timeLimit ? n : undefined;
}

const trueUnlessFalse = (v: unknown): boolean => v !== false;

/** Weekdays as numbers 0..6 in stored order, repeats kept; not a list gives the default. */
function weekdayList(v: unknown, fallback: readonly Weekday[]): Weekday[] {
  if (!Array.isArray(v)) return [...fallback];
  return v
    .map((d) => (typeof d === "number" || typeof d === "string" ? toNumber(d) : undefined))
    .filter((d): d is number => d !== undefined && Number.isInteger(d) && d >= 0 && d < 7);
}

const timeOr = <T extends string>(v: unknown, fallback: T): TimeOfDay | T => (isTimeOfDay(v) ? v : fallback);

/** Text of a stored primitive; lists, objects, null and undefined give "". */
function asText(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return "";
}

/** The first `limit` UTF-16 units, never ending in the first half of a surrogate pair. */
export function cutText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const cut = text.slice(0, limit);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** A map of counts whose values are numbers; a stored numeric text becomes its number. */
function countMap(v: Rec): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [k, n] of Object.entries(v)) out[k] = toNumber(n) ?? 0;
  return out;
}

// ---- records ----

/** A stored open card: a memo occurrence's show key (a preview is never kept). */
function isOpenMemoKey(v: unknown): v is ShowKey {
  return typeof v === "string" && v.startsWith("memo:") && !v.endsWith("@preview");
}

function normaliseWork(v: unknown): WorkingHours {
  const w = asRecord(v);
  return {
    on: trueUnlessFalse(w.on),
    start: timeOr(w.start, defaultWork.start),
    end: timeOr(w.end, defaultWork.end),
    days: weekdayList(w.days, defaultWork.days),
  };
}

function storedMemoId(v: unknown): string | undefined {
  if (typeof v === "number" && Number.isFinite(v) && v !== 0) return String(v);
  if (typeof v === "string" && v !== "" && v !== "0") return v;
  return undefined;
}

/**
 * One stored memo as a `MemoEntry`. A memo without an id gets the current time as its id. `taken`
 * holds the ids in use (the live memos' ids, for the memo form) and receives each new one, so
 * memos given ids in the same millisecond still get distinct ones: the next free millisecond.
 */
export function normaliseMemo(stored: unknown, now: number, taken: Set<string>): MemoEntry {
  const m = asRecord(stored);
  let id = storedMemoId(m.id);
  if (id === undefined) {
    let t = now;
    while (taken.has(String(t))) t++;
    id = String(t);
  }
  taken.add(id);
  return {
    id,
    text: cutText(asText(m.text), memoTextLimit),
    mode: m.mode === "weekly" ? "weekly" : "once",
    date: typeof m.date === "string" && isoDayPattern.test(m.date) ? m.date : "",
    days: weekdayList(m.days, []),
    times: Array.isArray(m.times) ? m.times.filter(isTimeOfDay) : [],
    on: trueUnlessFalse(m.on),
  };
}

function normaliseMemos(v: unknown, now: number): MemoEntry[] {
  if (!Array.isArray(v)) return [];
  const taken = new Set<string>();
  for (const m of v) {
    const id = isRecord(m) ? storedMemoId(m.id) : undefined;
    if (id !== undefined) taken.add(id);
  }
  return v.map((m) => normaliseMemo(m, now, taken));
}

/** Truth of a stored flag: true, a non-zero number or a non-empty text. */
function truth(v: unknown): boolean {
  return v === true || (typeof v === "number" && v !== 0 && !Number.isNaN(v)) || (typeof v === "string" && v !== "");
}

function normaliseFocus(v: unknown): FocusState {
  const f = asRecord(v);
  const mode = f.mode === "timer" || f.mode === "range" ? f.mode : "manual";
  const missed = Array.isArray(f.missed) ? f.missed : [];
  return {
    on: truth(f.on),
    start: toTime(f.start) || 0,
    end: toTime(f.end) || 0,
    mode,
    mins: clampFocusMins(asNumber(f.mins, 45)),
    from: timeOr(f.from, ""),
    to: timeOr(f.to, ""),
    missed: missed.slice(0, missedLimit).map(asText),
  };
}

function normaliseTally(v: unknown, today: DayKey): DayTally {
  const t = asRecord(v);
  const kept = t.date === today && isRecord(t.counts);
  return {
    date: today,
    counts: kept ? countMap(t.counts as Rec) : {},
    skips: kept && isRecord(t.skips) ? countMap(t.skips) : {},
  };
}

/** Each day's pairs as numbers, so sums over the history never turn into text. */
function normaliseDays(v: Rec): Record<DayKey, DayCounts> {
  const out: Record<DayKey, DayCounts> = {};
  for (const [day, counts] of Object.entries(v)) {
    const pairs: DayCounts = {};
    for (const [id, pair] of Object.entries(asRecord(counts))) {
      const p = Array.isArray(pair) ? pair : [];
      pairs[id] = [toNumber(p[0]) ?? 0, toNumber(p[1]) ?? 0];
    }
    out[day] = pairs;
  }
  return out;
}

/** The day history seeded from the legacy one: [done, 0] per day and wuggle. */
function daysFromHist(hist: Rec): Record<DayKey, DayCounts> {
  const out: Record<DayKey, DayCounts> = {};
  for (const [day, ids] of Object.entries(hist)) {
    const pairs: DayCounts = {};
    for (const [id, entry] of Object.entries(asRecord(ids))) {
      pairs[id] = [asNumber(Array.isArray(entry) ? entry[0] : undefined, 0), 0];
    }
    out[day] = pairs;
  }
  return out;
}

/** The streak target, stored or typed: whole (halves up), 10 for nothing or 0, within `targetBounds`. */
export function clampTarget(v: unknown): number {
  const [lo, hi] = targetBounds;
  const n = Math.round(toNumber(v) ?? NaN) || 10;
  return Math.min(hi, Math.max(lo, n));
}

/** A focus timer length within `focusMinsBounds`; the stored one is kept as it is otherwise. */
export function clampFocusMins(n: number): number {
  const [lo, hi] = focusMinsBounds;
  return Math.min(hi, Math.max(lo, n));
}

function normaliseSchedules(v: unknown, now: number): Record<CastId, WuggleSchedule> {
  const stored = asRecord(v);
  const b = {} as Record<CastId, WuggleSchedule>;
  for (const member of cast) {
    const e = asRecord(stored[member.id]);
    const s: WuggleSchedule = {
      on: trueUnlessFalse(e.on),
      every: clampEvery(asNumber(e.every, member.every)),
      next: 0,
    };
    if (member.daily) {
      s.at = timeOr(e.at, member.daily);
      s.days = weekdayList(e.days, member.days ?? []);
    }
    s.next = dueFromStorage(s, toTime(e.next), now);
    b[member.id] = s;
  }
  return b;
}

/**
 * The live state from a stored record (any field may be missing or malformed). Runs once, when
 * the main app is built; it never fails and never saves.
 */
export function normaliseState(stored: unknown, now: number): SavedState {
  const r = asRecord(stored);
  const today = dayKey(now);
  const hist = isRecord(r.hist) ? { ...r.hist } : {};
  const tally = normaliseTally(r.tally, today);
  const streak = asRecord(r.streak);
  const storedDay = typeof streak.day === "string" ? streak.day : "";

  const state: SavedState = {
    work: normaliseWork(r.work),
    hats: trueUnlessFalse(r.hats),
    front: trueUnlessFalse(r.front),
    sound: trueUnlessFalse(r.sound),
    pausedUntil: toTime(r.pausedUntil) ?? 0,
    b: {} as Record<CastId, WuggleSchedule>,
    memos: normaliseMemos(r.memos, now),
    memoFired: isRecord(r.memoFired) ? ({ ...r.memoFired } as Record<string, number>) : {},
    memoSnooze: isRecord(r.memoSnooze) ? ({ ...r.memoSnooze } as Record<string, number>) : {},
    memoOpen: Array.isArray(r.memoOpen) ? [...new Set(r.memoOpen.filter(isOpenMemoKey))] : [],
    focus: normaliseFocus(r.focus),
    hist,
    tally,
    days: isRecord(r.days) ? normaliseDays(r.days) : daysFromHist(hist),
    streak: {
      cur: asNumber(streak.cur, 0),
      best: asNumber(streak.best, 0),
      day: storedDay !== "" ? storedDay : Object.keys(tally.counts).length > 0 ? today : "",
    },
    hit: isRecord(r.hit) ? ({ ...r.hit } as Record<DayKey, number>) : {},
    weekParty: typeof r.weekParty === "string" ? r.weekParty : "",
    target: clampTarget(r.target),
  };
  state.b = normaliseSchedules(r.b, now);
  return state;
}

// ---- the save cycle ----

export interface SaveHooks {
  /** Hands the state on (to the account sync and the planner). */
  save: SaveCallback;
  /** The render pass of the home and settings screens. */
  render: () => void;
  /** Rebuilds the tray icon's title and menu. */
  trayUpdate: () => void;
}

/** Hands the live state to the save callback, at once: the same object every time. */
export function persist(state: SavedState, save: SaveCallback): void {
  save(state);
}

/** A change that must show at once: save, render, then refresh the tray. */
export function commit(state: SavedState, hooks: SaveHooks): void {
  persist(state, hooks.save);
  hooks.render();
  hooks.trayUpdate();
}

/** `persist` and `commit` bound to one live state and its hooks, for the main app to hand round. */
export function saveCycle(state: SavedState, hooks: SaveHooks): { persist: () => void; commit: () => void } {
  return {
    persist: () => persist(state, hooks.save),
    commit: () => commit(state, hooks),
  };
}
