// The device copy against the account at a start: the last confirmed snapshot stored with it,
// the merge of a copy holding changes the account has not confirmed, and the device-only fields
// that always come from the copy.

import { normaliseState } from "../state";
import { asRecord, isRecord } from "../record";
import { sameJson } from "../stable-json";
import { fromIsoDay, toIsoDay, todayKey } from "../calendar";
import { keepReadable, mergeSnapshots, streakHere } from "./merge";
import { emptySnapshot, fromRemote, rowsOf, toRemote, type RemoteSnapshot } from "./snapshot";

const deviceFields = ["pausedUntil", "focus", "memoFired", "memoSnooze", "memoOpen"];

type Rec = Record<string, unknown>;

/** The last confirmed snapshot stored with the device copy; null when missing or not of that shape. */
export function storedBase(copy: Rec | null): RemoteSnapshot | null {
  const b = copy?._base;
  if (!isRecord(b) || !Array.isArray(b.memos) || !isRecord(b.days) || !isRecord(b.hit)) return null;
  if (b.settings !== null && !isRecord(b.settings)) return null;
  if (b.settings && !isRecord(b.settings.wuggles)) return null;
  if (b.streak !== null && !isRecord(b.streak)) return null;
  if (!b.memos.every((m) => isRecord(m) && typeof m.id === "string")) return null;
  return b as unknown as RemoteSnapshot;
}

/** This device's synced fields as a snapshot, with every unit the app could not read put back to `fallback`'s. */
function readableSnapshot(copy: Rec, fallback: RemoteSnapshot, now: number): RemoteSnapshot {
  return keepReadable(toRemote(copy), toRemote(normaliseState(copy, now)), fallback);
}

/**
 * A dirty device copy against the account: the account's state with what this device changed
 * since `base` laid over it. Without a stored base (a copy from an older page) every readable
 * synced value of the copy counts as changed, as it always did, but nothing the account holds
 * beside it is dropped.
 */
export function mergeDirty(fromAccount: Rec, copy: Rec, base: RemoteSnapshot | null, now: number): Rec {
  const account = toRemote(fromAccount);
  const mine = readableSnapshot(copy, base ?? account, now);
  const merged = mergeSnapshots(account, base ?? emptySnapshot(), mine);
  return { ...fromAccount, ...fromRemote(rowsOf(merged), now), hist: fromAccount.hist };
}

/**
 * An offline start from a dirty copy: the copy as it is, except that values the app cannot read
 * go back to what the account last confirmed, so normalising them never sends defaults.
 */
export function readableCopy(copy: Rec, base: RemoteSnapshot, now: number): Rec {
  const raw = toRemote(copy);
  const fixed = readableSnapshot(copy, base, now);
  if (sameJson(raw, fixed)) return copy;
  const out: Rec = { ...copy };
  const from = fromRemote(rowsOf(fixed), now);
  const take = (fields: string[]) => {
    for (const f of fields) {
      if (from[f] === undefined) delete out[f];
      else out[f] = from[f];
    }
  };
  if (!sameJson(raw.settings, fixed.settings)) take(["work", "b", "target", "sound", "hats"]);
  if (!sameJson(raw.memos, fixed.memos)) take(["memos"]);
  if (!sameJson(raw.days, fixed.days)) take(["days", "tally"]);
  if (!sameJson(raw.streak, fixed.streak)) take(["streak", "weekParty"]);
  return out;
}

/**
 * This device's own run of today kept in a state that took the account's streak, when the
 * account's is of a day still to come here (another device, further east).
 */
export function keepOwnRun(merged: Rec, own: Rec, now: number): void {
  if (!isRecord(merged.streak) || !isRecord(own.streak)) return;
  const account = toRemote({ streak: merged.streak }).streak;
  const mine = toRemote({ streak: own.streak }).streak;
  if (!account || !mine) return;
  const here = streakHere(account, mine, toIsoDay(todayKey(now)));
  if (here === account) return;
  merged.streak = { cur: here.current, best: here.best, day: here.current_day ? fromIsoDay(here.current_day) : "" };
}

/** The device-only fields of the device copy laid over the merged state. */
export function keepDeviceFields(merged: Rec, copy: Rec): void {
  for (const f of deviceFields) if (copy[f] !== undefined) merged[f] = copy[f];
  if (isRecord(copy.b)) {
    const b: Rec = isRecord(merged.b) ? { ...merged.b } : {};
    for (const [id, entry] of Object.entries(copy.b)) {
      const next = asRecord(entry).next;
      if (next && isRecord(b[id])) b[id] = { ...(b[id] as Rec), next };
    }
    merged.b = b;
  }
  if (copy.front !== undefined) merged.front = copy.front;
}
