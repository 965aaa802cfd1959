// Three-way merges of account snapshots: what the account holds now, what this device last had
// confirmed (the base) and what this device holds. Only what this device changed since its base
// is taken from it, field by field (each field of the working hours, of each wuggle's schedule and
// of each memo); everything else stays as the account holds it, so two devices editing different
// fields of one item both keep their changes. Counts and records only ever grow in a merge: a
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

const settingsColumns = ["work", "wuggles", "streak_target", "sound", "hats"] as const;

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

/** The fields of `mine` that differ from `base`'s; all of them when `base` is no object. */
function changedFields(base: unknown, mine: Rec): Rec {
  const b = isRecord(base) ? base : null;
  const out: Rec = {};
  for (const [k, v] of Object.entries(mine)) if (!b || !(k in b) || !sameJson(v, b[k])) out[k] = v;
  return out;
}

/** `changes` laid over `value` field by field; a value that is no object counts as empty. */
const layFields = (value: unknown, changes: Rec): Rec => ({ ...(isRecord(value) ? value : {}), ...changes });

/** What one device changed of its settings since its base, as the account's merge takes it. */
export interface SettingsChanges {
  /** The changed fields of the working hours. */
  work?: Rec;
  /** Per wuggle, the changed fields of its schedule. */
  wuggles?: Record<string, Rec>;
  streak_target?: unknown;
  sound?: unknown;
  hats?: unknown;
}

/** Field by field, what `mine` changed since `base`; empty when nothing did. */
export function settingsChanges(base: SnapshotSettings | null, mine: SnapshotSettings): SettingsChanges {
  const out: SettingsChanges = {};
  if (isRecord(mine.work)) {
    const work = changedFields(base?.work, mine.work);
    if (Object.keys(work).length) out.work = work;
  }
  const wuggles = wuggleChanges(base?.wuggles, mine.wuggles);
  if (Object.keys(wuggles).length) out.wuggles = wuggles;
  for (const col of ["streak_target", "sound", "hats"] as const) {
    if (!base || !sameJson(mine[col], base[col])) out[col] = mine[col];
  }
  return out;
}

/** The account's settings with `changes` laid over them, as the account's merge does it. */
function applySettingsChanges(account: SnapshotSettings, changes: SettingsChanges): SnapshotSettings {
  const out: SnapshotSettings = { ...account };
  if (changes.work) out.work = layFields(account.work, changes.work);
  if (changes.wuggles) out.wuggles = layWuggles(account.wuggles, changes.wuggles);
  for (const col of ["streak_target", "sound", "hats"] as const) if (col in changes) out[col] = changes[col];
  return out;
}

/** Per wuggle, the fields of its schedule that `mine` changed since `base`. */
function wuggleChanges(base: unknown, mine: Rec): Record<string, Rec> {
  const b = asRecord(base);
  const out: Record<string, Rec> = {};
  for (const [id, entry] of Object.entries(mine)) {
    if (!isRecord(entry)) continue;
    const fields = changedFields(b[id], entry);
    if (Object.keys(fields).length) out[id] = fields;
  }
  return out;
}

function layWuggles(account: unknown, changes: Record<string, Rec>): Rec {
  const out: Rec = isRecord(account) ? { ...account } : {};
  for (const [id, fields] of Object.entries(changes)) out[id] = layFields(out[id], fields);
  return out;
}

export const memoFields = ["text", "mode", "date", "days", "times", "enabled"] as const;
export type MemoField = (typeof memoFields)[number];

/** One memo as this device changed it since its base, as the account's merge takes it. */
export interface MemoChange {
  memo: SnapshotMemo;
  fields: MemoField[];
  /** Whether the memo is added when the account no longer holds it. */
  create: boolean;
}

/** What this device changed of one memo since its base (none: added here); null when nothing. */
export function memoChange(base: SnapshotMemo | undefined, mine: SnapshotMemo): MemoChange | null {
  const fields = memoFields.filter((f) => !base || !sameJson(mine[f], base[f]));
  if (!fields.length) return null;
  // A memo removed on another device comes back for a change of what it says or when it comes
  // up, never for its switch alone: a stale device flipping it must not undo the removal.
  return { memo: mine, fields, create: fields.some((f) => f !== "enabled") };
}

/** The account's memo with the changed fields laid over it. */
function applyMemoChange(account: SnapshotMemo, change: MemoChange): SnapshotMemo {
  const out: SnapshotMemo = { ...account };
  for (const f of change.fields) (out as unknown as Rec)[f] = change.memo[f];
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
  return applySettingsChanges(account, settingsChanges(base, mine));
}

function mergeMemos(account: SnapshotMemo[], base: SnapshotMemo[], mine: SnapshotMemo[]): SnapshotMemo[] {
  const inAccount = new Map(account.map((m) => [m.id, m]));
  const inBase = new Map(base.map((m) => [m.id, m]));
  const out: SnapshotMemo[] = [];
  const placed = new Set<string>();
  for (const m of mine) {
    const theirs = inAccount.get(m.id);
    const change = memoChange(inBase.get(m.id), m);
    // Untouched here: the account's, or gone when another device removed it. Changed here: the
    // changed fields over the account's, or this device's whole memo where it may come back.
    const pick = !change ? theirs : theirs ? applyMemoChange(theirs, change) : change.create ? m : undefined;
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
