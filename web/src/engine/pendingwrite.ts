// The debounced account write behind the save callback.
//
// The engine hands the state to the save callback every second while reminders are held or
// working hours are over (the interval countdowns it moves live on the device only). A write
// that re-armed its 1.5 s timer on every save would then never fire. So a save re-arms the
// timer only when what the account would receive differs from what is already pending (or,
// with nothing pending, from what was written last).

import { stableJson } from "../stable-json";
import type { SavedState } from "../state";
import type { TimerHandle, Timers } from "./clock";

export const accountWriteDelay = 1_500;

export interface PendingWrite<T> {
  save(state: T): void;
  /** Whether a write is armed. */
  readonly pending: boolean;
}

export function createPendingWrite<T>(opts: {
  /** The part of the state the account keeps, as comparable text. */
  snapshot: (state: T) => string;
  /** The write itself; it reads the live state as it is when the timer fires. */
  write: (state: T) => void;
  timers: Timers;
  delay?: number;
}): PendingWrite<T> {
  const delay = opts.delay ?? accountWriteDelay;
  let timer: TimerHandle | null = null;
  let pendingSnap: string | null = null;
  let writtenSnap: string | null = null;

  function save(state: T): void {
    const snap = opts.snapshot(state);
    if (timer !== null ? snap === pendingSnap : snap === writtenSnap) return;
    if (timer !== null) opts.timers.clearTimeout(timer);
    pendingSnap = snap;
    timer = opts.timers.setTimeout(() => {
      timer = null;
      writtenSnap = opts.snapshot(state);
      pendingSnap = null;
      opts.write(state);
    }, delay);
  }

  return {
    save,
    get pending() {
      return timer !== null;
    },
  };
}

/** What the account keeps of the state: everything but the device-only and rebuilt fields. */
export function accountSnapshot(S: SavedState): string {
  const b: Record<string, unknown> = {};
  for (const [id, s] of Object.entries(S.b)) {
    const { next: _deviceOnly, ...kept } = s;
    b[id] = kept;
  }
  return stableJson({
    work: S.work,
    hats: S.hats,
    sound: S.sound,
    b,
    memos: S.memos,
    days: S.days,
    streak: S.streak,
    hit: S.hit,
    weekParty: S.weekParty,
    target: S.target,
  });
}
