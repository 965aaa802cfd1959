// What one write to the account sends, built from this device's snapshot against its baseline:
// the memo changes cut into requests that each stay well under the server's body limit, the day
// tallies that changed, and how the baseline takes in what each request confirmed.

import { countedWuggleIds } from "../cast";
import { sameJson } from "../stable-json";
import { memoChange, pairOf, type MemoChange } from "./merge";
import type { RemoteSnapshot } from "./snapshot";

/**
 * Bytes of JSON one request may carry. The server refuses bodies over about 1 MiB; a quarter of
 * that leaves room for the client's own wrapping and keeps each request quick.
 */
export const accountWriteLimit = 256 * 1024;

const encoder = new TextEncoder();
const bytesOf = (v: unknown): number => encoder.encode(JSON.stringify(v)).length;

/** The items in order, in runs whose JSON stays under `limit` bytes; an item larger than that goes alone. */
export function inBatches<T>(items: T[], limit: number): T[][] {
  const out: T[][] = [];
  let run: T[] = [];
  let size = 2;
  for (const item of items) {
    const n = bytesOf(item) + 1;
    if (run.length && size + n > limit) {
      out.push(run);
      run = [];
      size = 2;
    }
    run.push(item);
    size += n;
  }
  if (run.length) out.push(run);
  return out;
}

/** One request's share of the memo changes. */
export interface MemoBatch {
  changes: MemoChange[];
  removed: string[];
}

/** The memos changed, added and removed here since the base, in requests under `limit` bytes each. */
export function memoBatches(snap: RemoteSnapshot, base: RemoteSnapshot, limit = accountWriteLimit): MemoBatch[] {
  const inBase = new Map(base.memos.map((m) => [m.id, m]));
  const kept = new Set(snap.memos.map((m) => m.id));
  const units: Array<MemoChange | string> = base.memos.map((m) => m.id).filter((id) => !kept.has(id));
  for (const m of snap.memos) {
    const change = memoChange(inBase.get(m.id), m);
    if (change) units.push(change);
  }
  return inBatches(units, limit).map((run) => ({
    changes: run.filter((u): u is MemoChange => typeof u !== "string"),
    removed: run.filter((u): u is string => typeof u === "string"),
  }));
}

/** The baseline once the account confirmed one memo batch. */
export function confirmMemos(next: RemoteSnapshot, batch: MemoBatch): void {
  const gone = new Set(batch.removed);
  const memos = next.memos.filter((m) => !gone.has(m.id));
  for (const { memo } of batch.changes) {
    const at = memos.findIndex((m) => m.id === memo.id);
    if (at >= 0) memos[at] = memo;
    else memos.push(memo);
  }
  next.memos = memos;
}

export interface TallyRow {
  day: string;
  wuggle: string;
  done: number;
  skipped: number;
}

/** Each counted wuggle's pair that changed here since the base, per day. */
export function tallyRows(snap: RemoteSnapshot, base: RemoteSnapshot): TallyRow[] {
  const rows: TallyRow[] = [];
  for (const [day, counts] of Object.entries(snap.days)) {
    if (sameJson(counts, base.days[day])) continue;
    for (const wuggle of countedWuggleIds) {
      const [done, skipped] = pairOf(counts, wuggle);
      if (sameJson([done, skipped], pairOf(base.days[day], wuggle))) continue;
      rows.push({ day, wuggle, done, skipped });
    }
  }
  return rows;
}

/** The baseline once the account confirmed the tally rows. */
export function confirmDays(next: RemoteSnapshot, snap: RemoteSnapshot, rows: TallyRow[]): void {
  for (const day of new Set(rows.map((r) => r.day))) next.days[day] = snap.days[day];
}
