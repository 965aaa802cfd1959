// The rules of the card queue, without the page: one card is up at a time; others wait, first in
// first out, and come up one after the other. A counted wuggle carries the moment it first fell
// due, so one that nobody answered is closed or dropped once it is stale; each card is announced
// once while it waits or shows. Times come in as arguments; the card's DOM and timers live in
// cards.ts, which alone changes this state.

import { isCountedId } from "../cast";

/** Age of a first-due mark at which a counted wuggle's card closes by itself or is dropped. */
export const staleAfter = 600_000;
/** A waiting card is notified again after this much quiet while the page is hidden. */
export const renotifyAfter = 600_000;

export interface Waiting {
  key: string;
  /** Asked for as a preview: comes up as one. */
  preview: boolean;
}

/** What asking for a card does. */
export type Ask =
  | { kind: "show" }
  /** A real reminder that waited past its time: set it anew and bring up the next. */
  | { kind: "stale" }
  /** It waits (or already did); `notify` when its notification should go out now. */
  | { kind: "wait"; notify: boolean };

/** The queue as the engine and tests may read it. */
export interface QueueView {
  /** The card on screen. */
  readonly current: string | null;
  /** Whether the card on screen is a preview. */
  readonly preview: boolean;
  /** The "Target reached!" card is on screen. */
  readonly celebrating: boolean;
  /** Keys waiting, in order, not counting the one about to come up. */
  readonly waiting: readonly string[];
  /**
   * The key taken off the queue when a card closed, shown after a short pause. Until then it
   * still counts as waiting, so a tick in the pause neither shows it early nor drops it.
   */
  readonly upNext: string | null;
  /** When the engine first found a counted wuggle due, if it has. */
  dueSince(key: string): number | undefined;
  isNotified(key: string): boolean;
  /** Whether the key is on screen or waits (in the queue, or about to come up). */
  isQueuedOrShowing(key: string): boolean;
}

export class CardQueue implements QueueView {
  #current: string | null = null;
  #preview = false;
  #celebrating = false;
  #waiting: Waiting[] = [];
  #upNext: Waiting | null = null;
  #firstDue = new Map<string, number>();
  #notified = new Set<string>();
  /** Time of the last notification asked for, sent or not. */
  #lastNotify = 0;

  get current(): string | null {
    return this.#current;
  }
  get preview(): boolean {
    return this.#preview;
  }
  get celebrating(): boolean {
    return this.#celebrating;
  }
  get waiting(): readonly string[] {
    return this.#waiting.map((w) => w.key);
  }
  get upNext(): string | null {
    return this.#upNext?.key ?? null;
  }
  dueSince(key: string): number | undefined {
    return this.#firstDue.get(key);
  }
  isNotified(key: string): boolean {
    return this.#notified.has(key);
  }
  isQueuedOrShowing(key: string): boolean {
    return this.#current === key || this.#upNext?.key === key || this.#waiting.some((w) => w.key === key);
  }

  /** Whether a counted wuggle's first-due mark is at least `staleAfter` old. */
  isStale(key: string, now: number): boolean {
    const first = this.#firstDue.get(key);
    return first !== undefined && now - first >= staleAfter;
  }

  /** The engine found a counted wuggle due: its first-due mark, kept until it is answered. */
  markDue(key: string, now: number): void {
    if (isCountedId(key) && !this.#firstDue.has(key)) this.#firstDue.set(key, now);
  }

  /** Asking for `key` as a card: shown at once when nothing is up, else it waits its turn. */
  ask(key: string, preview: boolean, now: number): Ask {
    const up = this.#upNext;
    if (this.#current === null && up?.key === key) {
      // It comes up in a moment; a real request for a waiting preview makes it the real one.
      const becomesReal = !preview && up.preview;
      if (becomesReal) up.preview = false;
      return { kind: "wait", notify: becomesReal };
    }
    if (this.#current !== null) {
      if (!this.isQueuedOrShowing(key)) {
        this.#waiting.push({ key, preview });
        return { kind: "wait", notify: !preview };
      }
      // A real reminder for a key that waits as a preview: it now waits as the real one.
      const queued = this.#waiting.find((w) => w.key === key);
      const becomesReal = !preview && queued !== undefined && queued.preview;
      if (becomesReal) queued.preview = false;
      return { kind: "wait", notify: becomesReal };
    }
    if (!preview && this.isStale(key, now)) return { kind: "stale" };
    return { kind: "show" };
  }

  show(key: string, preview: boolean): void {
    this.#current = key;
    this.#preview = preview;
  }

  /** Takes the card off the screen and forgets its marks; gives what was up. */
  close(): Waiting | null {
    const key = this.#current;
    if (key === null) return null;
    const closed = { key, preview: this.#preview };
    this.forget(key);
    this.#current = null;
    this.#preview = false;
    return closed;
  }

  /** Forgets a key's first-due mark and notification, as when it is answered or dropped. */
  forget(key: string): void {
    this.#firstDue.delete(key);
    this.#notified.delete(key);
  }

  setCelebrating(on: boolean): void {
    this.#celebrating = on;
  }

  /** Whether the notification for `key` should go out now; `force` sends it again. */
  shouldNotify(key: string, now: number, force: boolean): boolean {
    this.#lastNotify = now;
    if (this.#notified.has(key) && !force) return false;
    this.#notified.add(key);
    return true;
  }

  /** The real card on screen, unanswered past its time and not celebrating: it closes by itself. */
  isCurrentStale(now: number): boolean {
    const up = this.#current;
    return up !== null && !this.#celebrating && !this.#preview && this.isStale(up, now);
  }

  /** The real card on screen has had no notification for a while. */
  isDueForRenotify(now: number): boolean {
    return this.#current !== null && !this.#preview && now - this.#lastNotify > renotifyAfter;
  }

  /** Takes the first waiting card off the queue. */
  shiftWaiting(): Waiting | undefined {
    return this.#waiting.shift();
  }

  setUpNext(next: Waiting | null): void {
    this.#upNext = next;
  }

  /** Clears the card about to come up; gives it. */
  takeUpNext(): Waiting | null {
    const up = this.#upNext;
    this.#upNext = null;
    return up;
  }

  /** Takes every waiting key that `which` picks off the queue, forgetting their marks; gives them in order. */
  dropWaiting(which: (key: string) => boolean): string[] {
    const dropped = this.#waiting.filter((w) => which(w.key)).map((w) => w.key);
    this.#waiting = this.#waiting.filter((w) => !which(w.key));
    for (const key of dropped) this.forget(key);
    return dropped;
  }
}
