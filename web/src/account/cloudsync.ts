// Keeps one user's state in step between the device copy and the account. The device copy is
// written at once on every save and is the truth on this device; the account gets only the
// differences against what it last confirmed (the baseline), field by field, 1.5 s after the last
// change, and a failed write is tried again every 15 s. One write runs at a time, with one more
// queued.

import { isoDate, localMidnight } from "../calendar";
import type { BackendClient } from "./client";
import { systemClock, systemTimers, type Clock, type TimerHandle, type Timers } from "../engine/clock";
import { isRecord } from "../record";
import { sameJson, stableJson } from "../stable-json";
import {
  declineLegacy,
  deviceStorage,
  legacyDeclined,
  readLegacy,
  readLocal,
  retireLegacy,
  writeLocal,
  type KeyValueStore,
} from "../storage";
import { keepDeviceFields, keepOwnRun, mergeDirty, readableCopy, storedBase } from "./device-copy";
import { addLegacy } from "./legacy";
import { mergeStreak, settingsChanges } from "./merge";
import { confirmDays, confirmMemos, memoBatches, tallyRows } from "./account-writes";
import { readAllPages } from "./paged-read";
import {
  appSchema,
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
      // Lists that may pass the server's cap on one answer come page by page, by their keys.
      const counted = { count: "exact" } as const;
      // The day history from `since` on, ordered by its key.
      const days = (table: string, columns: string, ...keys: string[]) =>
        readAllPages((from, to) => {
          let q = db.from(table).select(columns, counted).eq("user_id", user.id).gte("day", since);
          for (const k of keys) q = q.order(k);
          return q.range(from, to);
        });
      const [settings, memos, tallies, summary, streak] = await Promise.all([
        db.from("settings").select("*").eq("user_id", user.id).maybeSingle(),
        readAllPages((from, to) =>
          db.from("memos").select("*", counted).eq("user_id", user.id).order("id").range(from, to),
        ),
        days("day_tallies", "day,wuggle,done,skipped", "day", "wuggle"),
        days("day_summary", "day,target_hit", "day"),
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
    let merged: Rec = copy && dirty ? mergeDirty(fromAccount, copy, base, now) : { ...fromAccount };
    // Nothing of this person yet, here or in the account: the earlier data becomes the state.
    const blank = isEmptyAccount(rows) && !(copy && dirty);
    const legacy = readLegacy(store);
    let imported = false;
    // Offered until brought in; after a no, only while the account is still blank.
    if (legacy && (blank || !legacyDeclined(user.id, store))) {
      if (ask(importQuestion)) {
        imported = true;
        if (blank) merged = { ...legacy };
        else {
          merged = addLegacy(merged, legacy, now);
          // A first start here: this device's own fields are the ones it kept before accounts.
          if (!copy) keepDeviceFields(merged, legacy);
        }
      } else declineLegacy(user.id, store);
    }
    if (copy) {
      keepDeviceFields(merged, copy);
      keepOwnRun(merged, copy, now);
    }
    // After a dirty start or an import into an account with data, the account's own view is the
    // baseline, so the first write sends exactly what came from this device.
    baseline = imported && blank ? null : toRemote(fromAccount);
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

  /** One request of a write, and what it confirms of the snapshot once the account took it. */
  type Send = { what: string; run: () => PromiseLike<Answer>; confirm: (next: RemoteSnapshot) => void };

  /** Reads, just before a write, the account's rows that the write merges with here. */
  async function readCurrent(snap: RemoteSnapshot, base: RemoteSnapshot): Promise<Current> {
    const uid = user.id;
    const hitDays = Object.keys(snap.hit).filter((d) => !base.hit[d]);
    const streakChanged = !sameJson(snap.streak, base.streak);
    const none = Promise.resolve(null);
    const [summary, streak] = await Promise.all([
      hitDays.length ? db.from("day_summary").select("day,target_hit").eq("user_id", uid).in("day", hitDays) : none,
      streakChanged || hitDays.length ? db.from("streaks").select("*").eq("user_id", uid).maybeSingle() : none,
    ]);
    return {
      summary: summary ? rowList(dataOf(summary, "day_summary"), "day_summary") : [],
      streak: streak ? oneRow(dataOf(streak, "streaks"), "streaks") : null,
    };
  }

  /**
   * The requests of one write, in groups: a group's requests go one after the other (the memo
   * batches), the groups together. Settings, memos and tallies go as field-level changes that the
   * account lays over what it holds in one step, so another device's write can't slip in between.
   */
  function sendsFor(snap: RemoteSnapshot, base: RemoteSnapshot, now: Current, stamp: string): Send[][] {
    const groups: Send[][] = [];
    const uid = user.id;
    if (snap.settings && !sameJson(snap.settings, base.settings)) {
      const p_changes = { ...settingsChanges(base.settings, snap.settings), timezone: timeZone() };
      groups.push([
        {
          what: "settings",
          run: () => db.rpc("merge_settings", { p_changes }),
          confirm: (next) => void (next.settings = snap.settings),
        },
      ]);
    }
    const memos = memoBatches(snap, base).map(
      (batch): Send => ({
        what: "memos",
        run: () => db.rpc("merge_memos", { p_changes: batch.changes, p_removed: batch.removed }),
        confirm: (next) => confirmMemos(next, batch),
      }),
    );
    if (memos.length) groups.push(memos);
    const tallies = tallyRows(snap, base);
    if (tallies.length) {
      groups.push([
        {
          what: "day_tallies",
          run: () => db.rpc("merge_tallies", { p_rows: tallies }),
          confirm: (next) => confirmDays(next, snap, tallies),
        },
      ]);
    }
    const heldStreak = now.streak
      ? toRemote(fromRemote({ settings: null, memos: [], tallies: [], summary: [], streak: now.streak }, clock.now()))
          .streak
      : null;
    const streak = snap.streak ? mergeStreak(heldStreak, base.streak, snap.streak) : null;
    const hitDays = new Set(now.summary.filter((r) => r.target_hit === true).map((r) => String(r.day).slice(0, 10)));
    const best = Math.max(streak?.best ?? 0, heldStreak?.best ?? 0);
    const newHits = Object.keys(snap.hit).filter((day) => !base.hit[day]);
    const hitRows = newHits
      .filter((day) => !hitDays.has(day))
      .map((day) => ({ user_id: uid, day, target_hit: true, best_streak: best }));
    if (hitRows.length) {
      groups.push([
        {
          what: "day_summary",
          run: () => db.from("day_summary").upsert(hitRows),
          confirm: (next) => newHits.forEach((day) => (next.hit[day] = true)),
        },
      ]);
    }
    if (streak && !sameJson(snap.streak, base.streak) && !sameJson(streak, heldStreak)) {
      const row = { user_id: uid, ...streak, updated_at: stamp };
      groups.push([
        {
          what: "streaks",
          run: () => db.from("streaks").upsert(row),
          confirm: (next) => void (next.streak = snap.streak),
        },
      ]);
    }
    return groups;
  }

  /** Runs the groups; answers the requests the account took and the first failure, if any. */
  async function send(groups: Send[][]): Promise<{ took: Send[]; failure: unknown }> {
    const took: Send[] = [];
    const failures = await Promise.all(
      groups.map(async (group) => {
        for (const s of group) {
          try {
            dataOf(await s.run(), s.what);
          } catch (e) {
            return e ?? new AccountError(`${s.what}: failed`, 0);
          }
          took.push(s);
        }
        return null;
      }),
    );
    return { took, failure: failures.find((f) => f !== null) ?? null };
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
      const current = sameJson(snap, base) ? { summary: [], streak: null } : await readCurrent(snap, base);
      const { took, failure } = await send(sendsFor(snap, base, current, new Date(clock.now()).toISOString()));
      if (failure === null) {
        baseline = snap;
      } else if (took.length) {
        // What the account took is not sent again; what failed is, at the retry.
        const next = structuredClone(base);
        for (const s of took) s.confirm(next);
        baseline = next;
      }
      const copy = readCopy();
      if (copy) {
        const confirmed = failure === null && stableJson(toRemote(copy)) === text;
        if (confirmed) storedDirty = false;
        // The new baseline goes with the copy even when the copy has moved on meanwhile.
        storeCopy(copy, confirmed ? false : isDirty(copy));
      }
      if (failure !== null) throw failure;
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
    const fromAccount = fromRemote(withOlderHistory(rows, baseline, since), now);
    const overlaid = { ...state, ...fromAccount };
    keepOwnRun(overlaid, state as Rec, now);
    if (fingerprint(toRemote(overlaid), now) === fingerprint(baseline, now)) return false;
    const merged = mergeDirty(fromAccount, state as Rec, baseline, now);
    keepOwnRun(merged, state as Rec, now);
    baseline = toRemote(fromAccount);
    take(merged);
    return true;
  }

  return { start, save, push, followElsewhere, flush };
}
