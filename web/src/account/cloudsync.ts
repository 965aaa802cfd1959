// Keeps one user's state in step between the device copy and the account. The device copy is
// written at once on every save and is the truth on this device; the account gets only the
// differences against what it last confirmed (the baseline), 1.5 s after the last change, and a
// failed write is tried again every 15 s. One write runs at a time, with one more queued.

import { isoDate, localMidnight } from "../calendar";
import { countedWuggleIds } from "../cast";
import type { BackendClient } from "./client";
import { systemClock, systemTimers, type Clock, type TimerHandle, type Timers } from "../engine/clock";
import { isRecord } from "../record";
import { sameJson, stableJson } from "../stable-json";
import { deviceStorage, readLegacy, readLocal, retireLegacy, writeLocal, type KeyValueStore } from "../storage";
import { keepDeviceFields, mergeDirty, readableCopy, storedBase } from "./device-copy";
import { maxPair, mergeStreak, mergeWuggles, pairOf, settingsColumns } from "./merge";
import {
  appSchema,
  asCount,
  emptySnapshot,
  fingerprint,
  fromRemote,
  isEmptyAccount,
  rowsOf,
  toRemote,
  type RemoteRows,
  type RemoteSnapshot,
  type Row,
} from "./snapshot";

export const accountWriteDelay = 1_500;
export const accountRetryDelay = 15_000;
/** How long a start with a device copy waits for the account before it goes on from the copy. */
export const startLoadLimit = 4_000;
/** How long a start without one waits before the busy step offers "Try again". */
export const firstLoadLimit = 10_000;
/** How far back one load reads the day history, in local calendar days. */
export const loadWindowDays = 400;
/** How far back a look for another device's change reads it: today and yesterday. */
export const followWindowDays = 1;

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
  /**
   * Looks whether another device changed the account and, when it did, hands `take` the state
   * to go on from; resolves whether it did. Never fails (any error gives false).
   */
  followElsewhere(state: object, take: (merged: Record<string, unknown>) => void): Promise<boolean>;
  /** Writes what is waiting now; resolves once no write runs (done or failed). */
  flush(state: object): Promise<void>;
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

function rowList(v: unknown, what: string): Row[] {
  if (!Array.isArray(v)) throw new AccountError(`${what}: not a list of rows`, 0);
  return v.filter(isRecord);
}

function oneRow(v: unknown, what: string): Row | null {
  if (v === null || v === undefined) return null;
  if (!isRecord(v)) throw new AccountError(`${what}: not a row`, 0);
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

/** The first day a look for another device's change reads, as the local date. */
export function followWindowStart(now: number): string {
  return isoDate(localMidnight(now, -followWindowDays));
}

/**
 * The account as a look for changes sees it: the rows it read, and before their first day the
 * history as this device last had it confirmed. Tallies and target days are never removed, so
 * nothing the account holds is lost from the older days, and those the look did not read stay.
 */
export function withOlderHistory(rows: RemoteRows, base: RemoteSnapshot, since: string): RemoteRows {
  const older = rowsOf(base);
  const before = (r: Row) => String(r.day) < since;
  return {
    ...rows,
    tallies: [...older.tallies.filter(before), ...rows.tallies],
    summary: [...older.summary.filter(before), ...rows.summary],
  };
}

type Rec = Record<string, unknown>;
const isDirty = (copy: Rec | null): boolean => copy?._dirty === true;

/** What the account holds now of the rows a write may merge with. */
interface Current {
  settings: Row | null;
  tallies: Row[];
  summary: Row[];
  streak: Row | null;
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
  /** Writes begun, so a look for changes knows when one ran while it read. */
  let writesBegun = 0;
  /** Looks for changes begun: only the latest may take what it read. */
  let looksBegun = 0;
  let queued: object | null = null;
  /** Told once no write runs and none is queued. */
  const idleWaiters: Array<() => void> = [];
  /** Mirrors `_dirty` of the stored copy, so a save needn't read the copy back. */
  let storedDirty = false;

  function refused(e: unknown): void {
    if (e instanceof AccountError && (e.status === 401 || e.status === 403)) options.onRefused?.(e);
  }

  /** The account's rows, the day history from `since` on; a start joins first. */
  async function load(since = loadWindowStart(clock.now()), join = true): Promise<RemoteRows> {
    try {
      if (join) dataOf(await db.rpc("join"), "join");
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

  /**
   * The load of a start, which waits a few seconds at most: a backend that cannot be reached (or a
   * session the client is still trying to refresh, which holds every request) must not hold the
   * app back when the copy can start it, nor leave the busy step up without its retry.
   */
  function startLoad(withCopy: boolean): Promise<RemoteRows> {
    const loading = load();
    return new Promise((ok, fail) => {
      const t = timers.setTimeout(
        () => fail(new AccountError("the account did not answer in time", 0)),
        withCopy ? startLoadLimit : firstLoadLimit,
      );
      loading.then(
        (rows) => (timers.clearTimeout(t), ok(rows)),
        (e: unknown) => (timers.clearTimeout(t), fail(e)),
      );
    });
  }

  function readCopy(): Rec | null {
    const copy = readLocal(user.id, store);
    return isRecord(copy) ? copy : null;
  }

  /** The device copy as stored: the state, whether the account lacks some of it, and the baseline. */
  function storeCopy(state: object, dirty: boolean): void {
    const copy: Rec = { ...state, _dirty: dirty };
    if (baseline) copy._base = baseline;
    else delete copy._base;
    writeLocal(user.id, copy, store);
  }

  async function start(): Promise<SyncStartResult> {
    const copy = readCopy();
    const base = storedBase(copy);
    const dirty = isDirty(copy);
    storedDirty = dirty;
    let rows: RemoteRows;
    try {
      rows = await startLoad(copy !== null);
    } catch (e) {
      if (!copy) throw e;
      log.warn(offlineWarning, e);
      const now = clock.now();
      // Diffing against what the account last confirmed means only what changes on this device
      // is written when the account answers again; another device's changes in between survive.
      if (!dirty) {
        baseline = base ?? toRemote(copy);
        return { saved: copy };
      }
      baseline = base;
      return { saved: base ? readableCopy(copy, base, now) : copy };
    }
    const now = clock.now();
    const fromAccount = fromRemote(rows, now);
    let merged: Rec = { ...fromAccount };
    let imported = false;
    if (copy && dirty) {
      merged = mergeDirty(fromAccount, copy, base, now);
    } else if (isEmptyAccount(rows)) {
      const legacy = readLegacy(store);
      if (legacy && ask(importQuestion)) {
        merged = { ...legacy };
        imported = true;
      }
    }
    if (copy) keepDeviceFields(merged, copy);
    // After a dirty start the account's own view is the baseline, so the first write sends
    // exactly what the merge took from this device.
    baseline = imported ? null : toRemote(fromAccount);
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
    storeCopy(state, storedDirty);
    // The tick saves again and again while reminders are held; re-arming on each of those saves
    // would put the write off for ever. Only a save that brings something new moves it.
    if (!changed || (timer !== null && text === pendingText)) return;
    arm(accountWriteDelay, state, text);
  }

  type Write = { table: string; run: () => PromiseLike<Answer> };

  /** Reads, just before a write, the account's rows that the write merges with. */
  async function readCurrent(snap: RemoteSnapshot, base: RemoteSnapshot): Promise<Current> {
    const uid = user.id;
    const days = Object.keys(snap.days).filter((d) => !sameJson(snap.days[d], base.days[d]));
    const hitDays = Object.keys(snap.hit).filter((d) => !base.hit[d]);
    const streakChanged = !sameJson(snap.streak, base.streak);
    const none = Promise.resolve(null);
    const [settings, tallies, summary, streak] = await Promise.all([
      sameJson(snap.settings, base.settings) ? none : db.from("settings").select("*").eq("user_id", uid).maybeSingle(),
      days.length ? db.from("day_tallies").select("day,wuggle,done,skipped").eq("user_id", uid).in("day", days) : none,
      hitDays.length ? db.from("day_summary").select("day,target_hit").eq("user_id", uid).in("day", hitDays) : none,
      streakChanged || hitDays.length ? db.from("streaks").select("*").eq("user_id", uid).maybeSingle() : none,
    ]);
    return {
      settings: settings ? oneRow(dataOf(settings, "settings"), "settings") : null,
      tallies: tallies ? rowList(dataOf(tallies, "day_tallies"), "day_tallies") : [],
      summary: summary ? rowList(dataOf(summary, "day_summary"), "day_summary") : [],
      streak: streak ? oneRow(dataOf(streak, "streaks"), "streaks") : null,
    };
  }

  function writesFor(snap: RemoteSnapshot, base: RemoteSnapshot, now: Current, stamp: string): Write[] {
    const writes: Write[] = [];
    const uid = user.id;
    if (snap.settings && !sameJson(snap.settings, base.settings)) {
      // Only the columns this device changed; the rest of the row stays as the account holds it.
      const row: Row = { user_id: uid };
      for (const col of settingsColumns) {
        if (now.settings && sameJson(snap.settings[col], base.settings?.[col])) continue;
        row[col] =
          col === "wuggles" && now.settings
            ? mergeWuggles(now.settings.wuggles, base.settings?.wuggles, snap.settings.wuggles)
            : snap.settings[col];
      }
      row.timezone = timeZone();
      row.updated_at = stamp;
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
    // A day's tallies: only the wuggles whose counts changed here, merged with the account's.
    const held = new Map(now.tallies.map((r) => [`${String(r.day).slice(0, 10)} ${String(r.wuggle)}`, r]));
    const tallyRows: Row[] = [];
    for (const [day, counts] of Object.entries(snap.days)) {
      if (sameJson(counts, base.days[day])) continue;
      for (const wuggle of countedWuggleIds) {
        const mine = pairOf(counts, wuggle);
        if (sameJson(mine, pairOf(base.days[day], wuggle))) continue;
        const row = held.get(`${day} ${wuggle}`);
        const theirs: [number, number] | null = row ? [asCount(row.done), asCount(row.skipped)] : null;
        const [done, skipped] = theirs ? maxPair(theirs, mine) : mine;
        if (theirs && sameJson([done, skipped], theirs)) continue;
        tallyRows.push({ user_id: uid, day, wuggle, done, skipped });
      }
    }
    if (tallyRows.length) writes.push({ table: "day_tallies", run: () => db.from("day_tallies").upsert(tallyRows) });
    const heldStreak = now.streak
      ? toRemote(fromRemote({ settings: null, memos: [], tallies: [], summary: [], streak: now.streak }, clock.now()))
          .streak
      : null;
    const streak = snap.streak ? mergeStreak(heldStreak, base.streak, snap.streak) : null;
    const hitDays = new Set(now.summary.filter((r) => r.target_hit === true).map((r) => String(r.day).slice(0, 10)));
    const best = Math.max(streak?.best ?? 0, heldStreak?.best ?? 0);
    const hitRows = Object.keys(snap.hit)
      .filter((day) => !base.hit[day] && !hitDays.has(day))
      .map((day) => ({ user_id: uid, day, target_hit: true, best_streak: best }));
    if (hitRows.length) writes.push({ table: "day_summary", run: () => db.from("day_summary").upsert(hitRows) });
    if (streak && !sameJson(snap.streak, base.streak) && !sameJson(streak, heldStreak)) {
      const row = { user_id: uid, ...streak, updated_at: stamp };
      writes.push({ table: "streaks", run: () => db.from("streaks").upsert(row) });
    }
    return writes;
  }

  async function push(state: object): Promise<void> {
    writesBegun++;
    if (inFlight) {
      queued = state;
      return;
    }
    inFlight = true;
    const snap = toRemote(state);
    const text = stableJson(snap);
    try {
      const base = baseline ?? emptySnapshot();
      const current = sameJson(snap, base)
        ? { settings: null, tallies: [], summary: [], streak: null }
        : await readCurrent(snap, base);
      const writes = writesFor(snap, base, current, new Date(clock.now()).toISOString());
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
      if (copy) {
        const confirmed = stableJson(toRemote(copy)) === text;
        if (confirmed) storedDirty = false;
        // The new baseline goes with the copy even when the copy has moved on meanwhile.
        storeCopy(copy, confirmed ? false : isDirty(copy));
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
      if (!inFlight) for (const idle of idleWaiters.splice(0)) idle();
    }
  }

  async function flush(state: object): Promise<void> {
    if (timer !== null) {
      timers.clearTimeout(timer);
      timer = null;
    }
    if (!inFlight && baseline !== null && stableJson(toRemote(state)) === textOf(baseline)) return;
    const idle = new Promise<void>((ok) => idleWaiters.push(ok));
    void push(state);
    await idle;
  }

  /**
   * Reads today's and yesterday's part of the account; when it holds something this page has not
   * got, `take` gets the account's state with this device's own unsent changes laid over it (the
   * rule of a start from a dirty copy), and the baseline moves to what was read, so the other
   * device's change is never written back as a change of this one. It never runs beside a write
   * of this page: a write under way or waiting, or one that ran while it read, makes it give up,
   * as does a later look (what an earlier one read may be older).
   */
  async function followElsewhere(state: object, take: (merged: Record<string, unknown>) => void): Promise<boolean> {
    const writing = () => timer !== null || inFlight || baseline === null;
    if (writing()) return false;
    const before = writesBegun;
    const look = ++looksBegun;
    const since = followWindowStart(clock.now());
    let rows: RemoteRows;
    try {
      rows = await load(since, false);
    } catch {
      return false;
    }
    if (writing() || writesBegun !== before || look !== looksBegun || !baseline) return false;
    const now = clock.now();
    const overlaid = { ...state, ...fromRemote(rows, now) };
    if (fingerprint(toRemote(overlaid), now) === fingerprint(baseline, now)) return false;
    const fromAccount = fromRemote(withOlderHistory(rows, baseline, since), now);
    const merged = mergeDirty(fromAccount, state as Rec, baseline, now);
    baseline = toRemote(fromAccount);
    take(merged);
    return true;
  }

  return { start, save, push, followElsewhere, flush };
}
