// Three-way merges of account snapshots: what the account holds now, what this device last had
// confirmed (the base) and what this device holds. Only what this device changed since its base
// is taken from it; everything else stays as the account holds it, so two devices editing
// different things both keep their changes. Counts and records only ever grow in a merge: a
// device that saw less never takes anything away from the account.

import type { IsoDay } from "../calendar";
import { asRecord, isRecord } from "../record";
import { sameJson } from "../stable-json";
import {
  asCount,
  type RemoteSnapshot,
  type SnapshotMemo,
  type SnapshotSettings,
  type SnapshotStreak,
} from "./snapshot";

type Rec = Record<string, unknown>;

export const settingsColumns = ["work", "wuggles", "streak_target", "sound", "hats"] as const;
export type SettingsColumn = (typeof settingsColumns)[number];

/** A day's pair for one wuggle as two counts; missing or junk counts 0. */
export function pairOf(counts: unknown, wuggle: string): [number, number] {
  const p = asRecord(counts)[wuggle];
  const [done, skipped] = Array.isArray(p) ? p : [];
  return [asCount(done), asCount(skipped)];
}

/** Two devices answering the same wuggle on one day: never fewer than either counted. */
export const maxPair = (a: [number, number], b: [number, number]): [number, number] => [
  Math.max(a[0], b[0]),
  Math.max(a[1], b[1]),
];

/** The later of two day texts (ISO days compare as text); null when both are. */
function laterDay(a: string | null, b: string | null): string | null {
  if (a === null) return b;
  if (b === null) return a;
  return a >= b ? a : b;
}

/**
 * This device's streak laid over the account's: the best and the last perfect week never go
 * down; a current run from an earlier day never replaces the account's later one; on the same
 * day the longer run stands, unless this device itself went down from its base that day (a Skip).
 */
export function mergeStreak(
  account: SnapshotStreak | null,
  base: SnapshotStreak | null,
  mine: SnapshotStreak,
): SnapshotStreak {
  if (!account) return mine;
  const best = Math.max(account.best, mine.best);
  const last_perfect_week = laterDay(account.last_perfect_week, mine.last_perfect_week);
  let current = mine.current;
  let current_day = mine.current_day;
  const dayA = account.current_day ?? "";
  const dayM = mine.current_day ?? "";
  if (dayA > dayM) {
    current = account.current;
    current_day = account.current_day;
  } else if (dayA === dayM) {
    const skippedHere = base !== null && base.current_day === mine.current_day && mine.current < base.current;
    if (!skippedHere) current = Math.max(account.current, mine.current);
  }
  return { current, current_day, best: Math.max(best, current), last_perfect_week };
}

/**
 * The streak this device shows when it takes the account's. A run is the Done answers in a row
 * within one local day, and devices in other time zones may already be on a later date: the
 * account then holds a run of a day still to come here, which says nothing about today on this
 * device. So this device keeps its own run and takes only a higher best; on any other day the
 * account's streak stands (an earlier day's run is rolled to 0 for today as usual).
 */
export function streakHere(account: SnapshotStreak, own: SnapshotStreak | null, today: IsoDay): SnapshotStreak {
  if (!own || (account.current_day ?? "") <= today) return account;
  return {
    current: own.current,
    current_day: own.current_day,
    best: Math.max(account.best, own.best),
    last_perfect_week: account.last_perfect_week,
  };
}

/** Each wuggle entry of this device that changed since its base, laid over the account's. */
export function mergeWuggles(account: unknown, base: unknown, mine: Rec): Rec {
  if (!isRecord(account)) return mine;
  const out: Rec = { ...account };
  const b = asRecord(base);
  for (const [id, entry] of Object.entries(mine)) {
    if (!(id in account) || !sameJson(entry, b[id])) out[id] = entry;
  }
  return out;
}

/**
 * The units of `mine` that the app's normalisation would not keep as they are fall back to the
 * base: a value this page cannot read (a hand edit, an older page's junk) never counts as a
 * change, so it can never replace what the account holds.
 */
export function keepReadable(mine: RemoteSnapshot, readable: RemoteSnapshot, base: RemoteSnapshot): RemoteSnapshot {
  const out = structuredClone(mine);
  if (out.settings) {
    const rs = readable.settings;
    const bs = base.settings;
    for (const col of settingsColumns) {
      if (col === "wuggles") continue;
      if (!sameJson(out.settings[col], rs?.[col])) out.settings[col] = bs ? bs[col] : null;
    }
    const wuggles: Rec = {};
    for (const [id, entry] of Object.entries(out.settings.wuggles)) {
      if (sameJson(entry, asRecord(rs?.wuggles)[id])) wuggles[id] = entry;
      else if (bs && id in bs.wuggles) wuggles[id] = bs.wuggles[id];
    }
    out.settings.wuggles = wuggles;
  }
  const readableMemos = new Map(readable.memos.map((m) => [m.id, m]));
  const baseMemos = new Map(base.memos.map((m) => [m.id, m]));
  out.memos = out.memos.flatMap((m) => {
    if (sameJson(m, readableMemos.get(m.id))) return [m];
    const b = baseMemos.get(m.id);
    return b ? [b] : [];
  });
  for (const [day, counts] of Object.entries(out.days)) {
    if (!sameJson(counts, readable.days[day])) {
      if (day in base.days) out.days[day] = base.days[day];
      else delete out.days[day];
    }
  }
  if (out.streak && !sameJson(out.streak, readable.streak)) out.streak = base.streak;
  return out;
}

function mergeSettings(
  account: SnapshotSettings | null,
  base: SnapshotSettings | null,
  mine: SnapshotSettings | null,
): SnapshotSettings | null {
  if (!account || !mine) return account ?? mine;
  const out: SnapshotSettings = { ...account };
  for (const col of settingsColumns) {
    if (col === "wuggles") out.wuggles = mergeWuggles(account.wuggles, base?.wuggles, mine.wuggles);
    else if (!sameJson(mine[col], base?.[col])) out[col] = mine[col];
  }
  return out;
}

function mergeMemos(account: SnapshotMemo[], base: SnapshotMemo[], mine: SnapshotMemo[]): SnapshotMemo[] {
  const inAccount = new Map(account.map((m) => [m.id, m]));
  const inBase = new Map(base.map((m) => [m.id, m]));
  const out: SnapshotMemo[] = [];
  const placed = new Set<string>();
  for (const m of mine) {
    const theirs = inAccount.get(m.id);
    // Changed or added here: this device's version. Untouched here: the account's, or gone
    // when another device removed it.
    const pick = !sameJson(m, inBase.get(m.id)) ? m : theirs;
    if (pick) out.push(pick);
    placed.add(m.id);
  }
  const mineIds = new Set(mine.map((m) => m.id));
  for (const m of account) {
    // Removed here since the base: stays removed. Added elsewhere: kept.
    if (placed.has(m.id) || (inBase.has(m.id) && !mineIds.has(m.id))) continue;
    out.push(m);
  }
  return out;
}

function mergeDays(account: Rec, base: Rec, mine: Rec): Rec {
  const out: Rec = structuredClone(account);
  for (const [day, counts] of Object.entries(mine)) {
    const ids = new Set([...Object.keys(asRecord(counts)), ...Object.keys(asRecord(account[day]))]);
    let merged: Rec | null = null;
    for (const id of ids) {
      const m = pairOf(counts, id);
      if (sameJson(m, pairOf(base[day], id))) continue;
      merged ??= { ...asRecord(account[day]) };
      merged[id] = day in account ? maxPair(pairOf(account[day], id), m) : m;
    }
    if (merged) out[day] = merged;
  }
  return out;
}

/** The account's snapshot with this device's changes since its base laid over it. */
export function mergeSnapshots(account: RemoteSnapshot, base: RemoteSnapshot, mine: RemoteSnapshot): RemoteSnapshot {
  const hit = { ...account.hit };
  for (const day of Object.keys(mine.hit)) if (!base.hit[day]) hit[day] = true;
  const streak =
    mine.streak && !sameJson(mine.streak, base.streak)
      ? mergeStreak(account.streak, base.streak, mine.streak)
      : account.streak;
  return {
    settings: mergeSettings(account.settings, base.settings, mine.settings),
    memos: mergeMemos(account.memos, base.memos, mine.memos),
    days: mergeDays(account.days, base.days, mine.days) as RemoteSnapshot["days"],
    hit,
    streak,
  };
}
