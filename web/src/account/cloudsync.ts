// Keeps one user's state in step between the device copy and the account. The device copy is
// written at once on every save and is the truth on this device; the account gets only the
// differences against what it last confirmed (the baseline), 1.5 s after the last change, and a
// failed write is tried again every 15 s. One write runs at a time, with one more queued.

import { countedWuggleIds } from "../cast";
import type { BackendClient } from "./client";
import { systemClock, systemTimers, type Clock, type TimerHandle, type Timers } from "../engine/clock";
import { stableJson } from "../stable-json";
import { deviceStorage, readLegacy, readLocal, retireLegacy, writeLocal, type KeyValueStore } from "../storage";
import {
  appSchema,
  asCount,
  emptySnapshot,
  fingerprint,
  fromRemote,
  isEmptyAccount,
  toRemote,
  type RemoteRows,
  type RemoteSnapshot,
  type Row,
} from "./snapshot";

export const accountWriteDelay = 1_500;
export const accountRetryDelay = 15_000;
/** How far back one load reads the day history, in local calendar days. */
export const loadWindowDays = 400;

export const offlineWarning = "Pelliwig: offline, using this device's copy";
export const retryWarning = "Pelliwig: could not save to your account yet, will retry";
export const importQuestion =
  "We found Pelliwig settings, memos and streaks saved in this browser. Bring them into your account?";

/** The signed-in user as the backend client reports it. */
export interface SignedInUser {
  id: string;
  email?: string;
}

export interface SyncStartResult {
  saved: Record<string, unknown>;
}

export interface CloudSync {
  start(): Promise<SyncStartResult>;
  save(state: object): void;
  push(state: object): Promise<void>;
  changedElsewhere(state: object): Promise<boolean>;
}

/** A refused or failed request; `status` is the HTTP status when the backend answered. */
export class AccountError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly detail?: unknown,
  ) {
    super(message);
    this.name = "AccountError";
  }
}

export interface CloudSyncOptions {
  storage?: KeyValueStore | null;
  clock?: Clock;
  timers?: Timers;
  /** The browser's confirmation dialog. */
  confirm?: (question: string) => boolean;
  log?: Pick<Console, "warn">;
  /** The device's IANA time-zone name. */
  timeZone?: () => string;
  /** Told when the backend refuses this user's token (401/403): the session may have ended. */
  onRefused?: (error: AccountError) => void;
}

type Answer = { data: unknown; error: { message?: string } | null; status: number };

/** The answer's data, or an `AccountError` thrown for an error answer. */
function dataOf(answer: Answer, what: string): unknown {
  if (answer.error) {
    throw new AccountError(`${what}: ${answer.error.message ?? "failed"}`, answer.status, answer.error);
  }
  return answer.data;
}

const isRow = (v: unknown): v is Row => typeof v === "object" && v !== null && !Array.isArray(v);

function rowList(v: unknown, what: string): Row[] {
  if (!Array.isArray(v)) throw new AccountError(`${what}: not a list of rows`, 0);
  return v.filter(isRow);
}

function oneRow(v: unknown, what: string): Row | null {
  if (v === null || v === undefined) return null;
  if (!isRow(v)) throw new AccountError(`${what}: not a row`, 0);
  return v;
}

/** The first day the load reads: 400 local days back, as the UTC date of that moment. */
export function loadWindowStart(now: number): string {
  const d = new Date(now);
  const back = new Date(
    d.getFullYear(),
    d.getMonth(),
    d.getDate() - loadWindowDays,
    d.getHours(),
    d.getMinutes(),
    d.getSeconds(),
    d.getMilliseconds(),
  );
  return back.toISOString().slice(0, 10);
}

const syncedFields = ["work", "b", "target", "sound", "hats", "memos", "days", "hit", "streak", "weekParty", "tally"];
const deviceFields = ["pausedUntil", "focus", "memoFired", "memoSnooze"];

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec => (isRow(v) ? v : {});
const isDirty = (copy: Rec | null): boolean => copy?._dirty === true;

/** The start's merge of the account's rows with the device copy (no import involved). */
export function mergeWithDevice(fromAccount: Rec, copy: Rec | null): Rec {
  const merged: Rec = { ...fromAccount };
  if (!copy) return merged;
  if (isDirty(copy)) {
    for (const f of syncedFields) if (copy[f] !== undefined) merged[f] = copy[f];
  }
  return merged;
}

/** The device-only fields of the device copy laid over the merged state. */
export function keepDeviceFields(merged: Rec, copy: Rec): void {
  for (const f of deviceFields) if (copy[f] !== undefined) merged[f] = copy[f];
  if (isRow(copy.b)) {
    const b: Rec = isRow(merged.b) ? { ...merged.b } : {};
    for (const [id, entry] of Object.entries(copy.b)) {
      const next = asRec(entry).next;
      if (next && isRow(b[id])) b[id] = { ...(b[id] as Rec), next };
    }
    merged.b = b;
  }
  if (copy.front !== undefined) merged.front = copy.front;
}

export function CloudSync(client: BackendClient, user: SignedInUser, options: CloudSyncOptions = {}): CloudSync {
  const store = options.storage === undefined ? deviceStorage() : options.storage;
  const clock = options.clock ?? systemClock;
  const timers = options.timers ?? systemTimers;
  const log = options.log ?? console;
  const ask = options.confirm ?? ((q: string) => globalThis.confirm?.(q) ?? false);
  const timeZone = options.timeZone ?? (() => Intl.DateTimeFormat().resolvedOptions().timeZone);
  const db = client.schema(appSchema);

  let baseline: RemoteSnapshot | null = null;
  // The baseline's text, made once per baseline (a snapshot is never changed once taken), since
  // every save compares against it.
  let baselineText: { of: RemoteSnapshot; text: string } | null = null;
  const textOf = (b: RemoteSnapshot): string => {
    if (baselineText?.of !== b) baselineText = { of: b, text: stableJson(b) };
    return baselineText.text;
  };
  let timer: TimerHandle | null = null;
  /** The snapshot text the armed timer will write. */
  let pendingText = "";
  let inFlight = false;
  let queued: object | null = null;
  /** Mirrors `_dirty` of the stored copy, so a save needn't read the copy back. */
  let storedDirty = false;

  function refused(e: unknown): void {
    if (e instanceof AccountError && (e.status === 401 || e.status === 403)) options.onRefused?.(e);
  }

  async function load(): Promise<RemoteRows> {
    try {
      dataOf(await db.rpc("join"), "join");
      const since = loadWindowStart(clock.now());
      const [settings, memos, tallies, summary, streak] = await Promise.all([
        db.from("settings").select("*").eq("user_id", user.id).maybeSingle(),
        db.from("memos").select("*").eq("user_id", user.id),
        db.from("day_tallies").select("day,wuggle,done,skipped").eq("user_id", user.id).gte("day", since),
        db.from("day_summary").select("day,target_hit").eq("user_id", user.id).gte("day", since),
        db.from("streaks").select("*").eq("user_id", user.id).maybeSingle(),
      ]);
      return {
        settings: oneRow(dataOf(settings, "settings"), "settings"),
        memos: rowList(dataOf(memos, "memos"), "memos"),
        tallies: rowList(dataOf(tallies, "day_tallies"), "day_tallies"),
        summary: rowList(dataOf(summary, "day_summary"), "day_summary"),
        streak: oneRow(dataOf(streak, "streaks"), "streaks"),
      };
    } catch (e) {
      refused(e);
      throw e;
    }
  }

  function readCopy(): Rec | null {
    const copy = readLocal(user.id, store);
    return isRow(copy) ? copy : null;
  }

  async function start(): Promise<SyncStartResult> {
    const copy = readCopy();
    storedDirty = isDirty(copy);
    let rows: RemoteRows;
    try {
      rows = await load();
    } catch (e) {
      if (!copy) throw e;
      log.warn(offlineWarning, e);
      // A clean copy is what the account held when this device last heard from it: only what
      // changes from here on is written, so another device's changes in between survive.
      baseline = isDirty(copy) ? null : toRemote(copy);
      return { saved: copy };
    }
    const now = clock.now();
    let merged = mergeWithDevice(fromRemote(rows, now), copy);
    let imported = false;
    if (!isDirty(copy) && isEmptyAccount(rows)) {
      const legacy = readLegacy(store);
      if (legacy && ask(importQuestion)) {
        merged = { ...legacy };
        imported = true;
      }
    }
    if (copy) keepDeviceFields(merged, copy);
    baseline = imported || isDirty(copy) ? null : toRemote(merged);
    if (imported) retireLegacy(store);
    return { saved: merged };
  }

  function arm(delay: number, state: object, text: string): void {
    if (timer !== null) timers.clearTimeout(timer);
    pendingText = text;
    timer = timers.setTimeout(() => {
      timer = null;
      void push(state);
    }, delay);
  }

  function save(state: object): void {
    const text = stableJson(toRemote(state));
    const changed = baseline === null || text !== textOf(baseline);
    storedDirty = changed || storedDirty;
    writeLocal(user.id, { ...state, _dirty: storedDirty }, store);
    // The tick saves again and again while reminders are held; re-arming on each of those saves
    // would put the write off for ever. Only a save that brings something new moves it.
    if (!changed || (timer !== null && text === pendingText)) return;
    arm(accountWriteDelay, state, text);
  }

  type Write = { table: string; run: () => PromiseLike<Answer> };

  function writesFor(snap: RemoteSnapshot, base: RemoteSnapshot, stamp: string): Write[] {
    const writes: Write[] = [];
    const uid = user.id;
    if (stableJson(snap.settings) !== stableJson(base.settings)) {
      const row = { user_id: uid, ...snap.settings, timezone: timeZone(), updated_at: stamp };
      writes.push({ table: "settings", run: () => db.from("settings").upsert(row) });
    }
    const baseMemos = new Map(base.memos.map((m) => [m.id, stableJson(m)]));
    const memoRows = snap.memos
      .filter((m) => baseMemos.get(m.id) !== stableJson(m))
      .map((m) => ({ user_id: uid, ...m, updated_at: stamp }));
    if (memoRows.length) writes.push({ table: "memos", run: () => db.from("memos").upsert(memoRows) });
    const kept = new Set(snap.memos.map((m) => m.id));
    const removed = base.memos.map((m) => m.id).filter((id) => !kept.has(id));
    if (removed.length) {
      writes.push({ table: "memos", run: () => db.from("memos").delete().eq("user_id", uid).in("id", removed) });
    }
    const tallyRows: Row[] = [];
    for (const [day, counts] of Object.entries(snap.days)) {
      if (stableJson(counts) === stableJson(base.days[day])) continue;
      for (const wuggle of countedWuggleIds) {
        const pair = asRec(counts)[wuggle];
        const [done, skipped] = Array.isArray(pair) ? pair : [];
        tallyRows.push({ user_id: uid, day, wuggle, done: asCount(done), skipped: asCount(skipped) });
      }
    }
    if (tallyRows.length) writes.push({ table: "day_tallies", run: () => db.from("day_tallies").upsert(tallyRows) });
    const best = snap.streak?.best ?? 0;
    const hitRows = Object.keys(snap.hit)
      .filter((day) => !base.hit[day])
      .map((day) => ({ user_id: uid, day, target_hit: true, best_streak: best }));
    if (hitRows.length) writes.push({ table: "day_summary", run: () => db.from("day_summary").upsert(hitRows) });
    if (stableJson(snap.streak) !== stableJson(base.streak)) {
      const row = { user_id: uid, ...snap.streak, updated_at: stamp };
      writes.push({ table: "streaks", run: () => db.from("streaks").upsert(row) });
    }
    return writes;
  }

  async function push(state: object): Promise<void> {
    if (inFlight) {
      queued = state;
      return;
    }
    inFlight = true;
    const snap = toRemote(state);
    const text = stableJson(snap);
    try {
      const writes = writesFor(snap, baseline ?? emptySnapshot(), new Date(clock.now()).toISOString());
      const answers = await Promise.all(
        writes.map((w) =>
          Promise.resolve()
            .then(w.run)
            .then(
              (a) => ({ w, a, e: null as unknown }),
              (e: unknown) => ({ w, a: null, e }),
            ),
        ),
      );
      for (const { w, a, e } of answers) {
        if (e) throw e;
        if (a) dataOf(a, w.table);
      }
      baseline = snap;
      const copy = readCopy();
      if (copy && stableJson(toRemote(copy)) === text) {
        writeLocal(user.id, { ...copy, _dirty: false }, store);
        storedDirty = false;
      }
    } catch (e) {
      log.warn(retryWarning, e);
      arm(accountRetryDelay, state, text);
      refused(e);
    } finally {
      inFlight = false;
      if (queued) {
        const next = queued;
        queued = null;
        void push(next);
      }
    }
  }

  async function changedElsewhere(state: object): Promise<boolean> {
    const writing = () => timer !== null || inFlight || baseline === null;
    if (writing()) return false;
    try {
      const rows = await load();
      // A write that began meanwhile would make the account look changed by this very page.
      if (writing() || !baseline) return false;
      const now = clock.now();
      const overlaid = { ...state, ...fromRemote(rows, now) };
      return fingerprint(toRemote(overlaid), now) !== fingerprint(baseline, now);
    } catch {
      return false;
    }
  }

  return { start, save, push, changedElsewhere };
}
