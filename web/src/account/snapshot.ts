// The account's shape of the saved state: the rows of the five tables, the snapshot that every
// change test compares, and the pure conversions both ways. Rows read from the account may hold
// anything (another device, an older page, a hand edit): what cannot be read is skipped here, and
// the main app's normalisation brings the rest into shape.

import { fromIsoDay, toIsoDay, todayKey, type DayKey, type IsoDay } from "../calendar";
import { cast } from "../cast";
import { asRecord } from "../record";
import { stableJson } from "../stable-json";

/** All of the account lives in this schema. */
export const appSchema = "pelliwig_app";

export interface SnapshotSettings {
  work: unknown;
  wuggles: Record<string, unknown>;
  streak_target: unknown;
  sound: unknown;
  hats: unknown;
}

export interface SnapshotMemo {
  id: string;
  text: unknown;
  mode: unknown;
  date: unknown;
  days: unknown[];
  times: unknown[];
  enabled: boolean;
}

export interface SnapshotStreak {
  current: number;
  current_day: IsoDay | null;
  best: number;
  last_perfect_week: IsoDay | null;
}

export interface RemoteSnapshot {
  settings: SnapshotSettings | null;
  memos: SnapshotMemo[];
  days: Record<IsoDay, unknown>;
  hit: Record<IsoDay, true>;
  streak: SnapshotStreak | null;
}

export type Row = Record<string, unknown>;

/** What one load of the account gives. */
export interface RemoteRows {
  settings: Row | null;
  memos: Row[];
  tallies: Row[];
  summary: Row[];
  streak: Row | null;
}

export const emptySnapshot = (): RemoteSnapshot => ({ settings: null, memos: [], days: {}, hit: {}, streak: null });

/** null for a missing field, the value otherwise (false and 0 pass). */
const orNull = (v: unknown): unknown => (v === undefined ? null : v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";

/** A value taken as a number (numeric text too); missing, junk and non-finite give 0. */
export function asCount(v: unknown): number {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

/** The account-shaped view of a state; `state` is a `SavedState` or anything stored as one. */
export function toRemote(state: unknown): RemoteSnapshot {
  const s = asRecord(state);
  const b = asRecord(s.b);
  const wuggles: Record<string, unknown> = {};
  for (const member of cast) {
    if (!(member.id in b)) continue;
    const e = asRecord(b[member.id]);
    wuggles[member.id] =
      member.daily !== undefined ? { on: e.on, at: e.at, days: e.days } : { on: e.on, every: e.every };
  }
  const streak = asRecord(s.streak);
  const days: Record<IsoDay, unknown> = {};
  for (const [key, counts] of Object.entries(asRecord(s.days))) days[toIsoDay(key)] = counts;
  const hit: Record<IsoDay, true> = {};
  for (const key of Object.keys(asRecord(s.hit))) hit[toIsoDay(key)] = true;
  // A copy, not a view: the live state changes in place (working hours, days, counts), and a
  // snapshot taken as the baseline must not change with it.
  return structuredClone({
    settings: {
      work: s.work ?? null,
      wuggles,
      streak_target: s.target ?? null,
      sound: s.sound ?? null,
      hats: s.hats ?? null,
    },
    memos: list(s.memos).map((m) => {
      const r = asRecord(m);
      return {
        id: String(r.id),
        text: orNull(r.text),
        mode: orNull(r.mode),
        date: r.date === "" || r.date === undefined ? null : r.date,
        days: list(r.days),
        times: list(r.times),
        enabled: r.on !== false,
      };
    }),
    days,
    hit,
    streak: {
      current: asCount(streak.cur),
      current_day: nonEmptyText(streak.day) ? toIsoDay(streak.day) : null,
      best: asCount(streak.best),
      last_perfect_week: nonEmptyText(s.weekParty) ? toIsoDay(s.weekParty) : null,
    },
  });
}

/** The rows an account holding exactly this snapshot would give a load (without `user_id`). */
export function rowsOf(snap: RemoteSnapshot): RemoteRows {
  const tallies: Row[] = [];
  for (const [day, counts] of Object.entries(snap.days)) {
    for (const [wuggle, pair] of Object.entries(asRecord(counts))) {
      const [done, skipped] = Array.isArray(pair) ? pair : [];
      tallies.push({ day, wuggle, done: asCount(done), skipped: asCount(skipped) });
    }
  }
  return {
    settings: snap.settings ? { ...snap.settings } : null,
    memos: snap.memos.map((m) => ({ ...m })),
    tallies,
    summary: Object.keys(snap.hit).map((day) => ({ day, target_hit: true })),
    streak: snap.streak ? { ...snap.streak } : null,
  };
}

/** A row's day as a `DayKey`; null when the row holds no day text. */
function rowDay(v: unknown): DayKey | null {
  return typeof v === "string" && /^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}/.test(v) ? fromIsoDay(v) : null;
}

/** The partial state one load gives; the main app's normalisation supplies the rest. */
export function fromRemote(rows: RemoteRows, now: number): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const set = rows.settings;
  if (set) {
    if (set.work != null) out.work = set.work;
    if (set.wuggles != null) out.b = set.wuggles;
    if (set.streak_target != null) out.target = set.streak_target;
    if (set.sound != null) out.sound = set.sound;
    if (set.hats != null) out.hats = set.hats;
  }
  out.memos = rows.memos.map((r) => ({
    id: r.id,
    text: r.text,
    mode: r.mode,
    date: r.date ?? "",
    days: list(r.days),
    times: list(r.times),
    on: r.enabled,
  }));
  const days: Record<DayKey, Record<string, [unknown, unknown]>> = {};
  for (const r of rows.tallies) {
    const day = rowDay(r.day);
    if (day === null || typeof r.wuggle !== "string") continue;
    (days[day] ??= {})[r.wuggle] = [r.done, r.skipped];
  }
  out.days = days;
  const hit: Record<DayKey, number> = {};
  for (const r of rows.summary) {
    const day = rowDay(r.day);
    if (day !== null && r.target_hit === true) hit[day] = 1;
  }
  out.hit = hit;
  if (rows.streak) {
    const st = rows.streak;
    out.streak = {
      cur: asCount(st.current),
      best: asCount(st.best),
      day: rowDay(st.current_day) ?? "",
    };
    out.weekParty = rowDay(st.last_perfect_week) ?? "";
  }
  const today = todayKey(now);
  const counts: Record<string, unknown> = {};
  const skips: Record<string, unknown> = {};
  for (const [id, [done, skipped]] of Object.entries(days[today] ?? {})) {
    counts[id] = done;
    skips[id] = skipped;
  }
  out.tally = { date: today, counts, skips };
  out.hist = {};
  return out;
}

/** What the check for changes made elsewhere compares: today's part of the account. */
export function fingerprint(snap: RemoteSnapshot, now: number): string {
  const today = toIsoDay(todayKey(now));
  const memos = [...snap.memos].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return stableJson([snap.settings, memos, snap.streak, answeredOn(snap.days[today]), snap.hit[today] === true]);
}

/**
 * A day's counts without the wuggles nobody answered: the history holds them as zeros, the
 * account as no row, and the two must not read as a change.
 */
function answeredOn(counts: unknown): Record<string, unknown> | null {
  const out: Record<string, unknown> = {};
  for (const [wuggle, pair] of Object.entries(asRecord(counts))) {
    const [done, skipped] = Array.isArray(pair) ? pair : [];
    if (asCount(done) || asCount(skipped)) out[wuggle] = [asCount(done), asCount(skipped)];
  }
  return Object.keys(out).length ? out : null;
}

/** True while the account holds nothing of this user (day-summary rows don't count). */
export function isEmptyAccount(rows: RemoteRows): boolean {
  return (
    (rows.settings === null || rows.settings.work == null) &&
    rows.memos.length === 0 &&
    rows.tallies.length === 0 &&
    (rows.streak === null || !asCount(rows.streak.best))
  );
}
