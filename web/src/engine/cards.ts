// The reminder card and its queue. One card is up at a time; others wait in `queue` and come
// up one after the other. A card is real (a reminder that fell due: notified, popped up,
// counted when answered) or a preview ("Try it"), which shows in the window only and changes
// nothing but on Snooze.

import {
  castMember,
  countedWuggles,
  isCountedId,
  memoCharacter,
  weekCard,
  welcomeCard,
  type CastId,
  type WuggleDef,
} from "../cast";
import { isMemoKey, memoForKey } from "../memos";
import { countDone, countSkip, celebrates, celebrationText, type ScoreContext } from "../scoring";
import { nextDue, todayAt, type WuggleSchedule } from "../schedule";
import { missedLimit, type SavedState } from "../state";
import { formatTime } from "../ui";
import type { Clock, TimerHandle, Timers } from "./clock";
import { burstConfetti } from "./confetti";
import type { DesktopBridge } from "../bridge-types";
import type { PageElements } from "../ids";

export type CardBridge = Pick<DesktopBridge, "notify" | "popUp" | "restore">;

/** Age of a first-due mark at which a counted wuggle's card closes by itself or is dropped. */
export const staleAfter = 600_000;
export const snoozeFor = 300_000;
export const nextCardPause = 400;
export const celebrationFor = 3_200;
const confettiStars = 48;

/** Card state for the life of the page; never saved. */
export interface CardState {
  /** The card on screen (`currentShowKey`). */
  current: string | null;
  /** Whether the card on screen is a preview (mirrors `data-preview` of the stage). */
  preview: boolean;
  /** Cards waiting, first in first out (`cardQueue`). */
  queue: string[];
  /** Queued keys that were asked for as previews and come up as previews. */
  queuedPreviews: Set<string>;
  /**
   * The key taken off the queue when a card closed, shown after a short pause. Until then it
   * still counts as waiting, so a tick in the pause neither shows it early nor drops it.
   */
  pending: { key: string; preview: boolean; timer: TimerHandle } | null;
  /** When the engine first found a counted wuggle due. */
  firstDue: Map<string, number>;
  /** Cards whose notification has gone out while they wait or show. */
  notified: Set<string>;
  /** Time of the last call of `notifyCard`, sent or not. */
  lastNotify: number;
  /** The "Target reached!" card is on screen. */
  celebrating: boolean;
}

export function newCardState(): CardState {
  return {
    current: null,
    preview: false,
    queue: [],
    queuedPreviews: new Set(),
    pending: null,
    firstDue: new Map(),
    notified: new Set(),
    lastNotify: 0,
    celebrating: false,
  };
}

export interface CardDeps {
  S: SavedState;
  state: CardState;
  clock: Clock;
  timers: Timers;
  $: PageElements;
  commit: () => void;
  /** The desktop bridge as it is now: all a card asks of it is to announce, pop up and restore. */
  bridge: () => CardBridge;
  nextArt: (id: string) => string;
  sound: { chime(): void };
  /** Uniform in [0, 1); picks a card's message. */
  random: () => number;
  score: () => ScoreContext;
  startFocus: () => void;
  clockSummary: (def: WuggleDef) => string;
}

export interface Cards {
  state: CardState;
  showCard(key: string, preview?: boolean): void;
  closeCard(snooze?: boolean, skip?: boolean, auto?: boolean): void;
  resolveCard(key: string): WuggleDef;
  notifyCard(def: WuggleDef, force?: boolean): void;
  dropStale(key: string): void;
  countdown(seconds: number): void;
  /** Whether a card is on screen or the stage is showing. */
  isShowing(): boolean;
  /** Whether the key is on screen or waits (in the queue, or about to come up). */
  isQueuedOrShowing(key: string): boolean;
  /** Forgets the card about to come up from the queue (the next one follows); gives its key. */
  cancelPending(): string | null;
  /** Wires the card's buttons and the Escape key once, as the main app starts. */
  attach(doc: Document): void;
  /** The button handlers, for the listeners and for tests. */
  pressDone(): void;
  pressSnooze(): void;
  pressSkip(): void;
  pressFocusLink(): void;
  pressEscape(): void;
}

export function createCards(d: CardDeps): Cards {
  const st = d.state;
  const S = d.S;
  let countdownTimer: TimerHandle | null = null;

  const $ = d.$;

  function resolveCard(key: string): WuggleDef {
    const member = castMember(key);
    if (member) return member;
    if (key === "memo") return memoCharacter;
    if (key === "welcome") return welcomeCard;
    if (key === "week") return weekCard;
    const memo = memoForKey(S.memos, key);
    return { ...memoCharacter, id: key, texts: [memo ? memo.text : "Memo"] };
  }

  /** A card text with the daily wuggle's time put in and the day's summary behind it. */
  function cardText(def: WuggleDef, text: string): string {
    const at = def.daily !== undefined ? scheduleOf(def.id)?.at : undefined;
    const time = at !== undefined ? formatTime(todayAt(at, d.clock.now())) : "";
    return text.replace("{time}", time) + d.clockSummary(def);
  }

  function notifyCard(def: WuggleDef, force = false): void {
    st.lastNotify = d.clock.now();
    if (st.notified.has(def.id) && !force) return;
    st.notified.add(def.id);
    const body = cardText(def, def.texts[0]);
    const title = def.notifyTitle ?? (def.group ? "Focus time is over" : def.name + " says: " + def.title);
    void d.bridge().notify(title, body);
  }

  function stopCountdown(): void {
    if (countdownTimer !== null) d.timers.clearInterval(countdownTimer);
    countdownTimer = null;
  }

  function countdown(seconds: number): void {
    let n = seconds;
    $.startBtn.hidden = true;
    $.popTimer.textContent = n + "s";
    stopCountdown();
    countdownTimer = d.timers.setInterval(() => {
      n -= 1;
      $.popTimer.textContent = n > 0 ? n + "s" : "Lovely!";
      if (n <= 0) {
        stopCountdown();
        d.sound.chime();
      }
    }, 1_000);
  }

  function groupArt(party: boolean): string {
    const arts = countedWuggles.map((m) => d.nextArt(m.id)).join("");
    return `<div class="group${party ? " party" : ""}">${arts}</div>`;
  }

  function fillList(list: HTMLElement, entries: readonly string[]): void {
    list.replaceChildren(
      ...entries.map((text) => {
        const li = list.ownerDocument.createElement("li");
        li.textContent = text;
        return li;
      }),
    );
    list.hidden = entries.length === 0;
  }

  function scheduleOf(key: string): WuggleSchedule | undefined {
    return Object.hasOwn(S.b, key) ? S.b[key as CastId] : undefined;
  }

  function dropStale(key: string): void {
    const sched = scheduleOf(key);
    if (sched) sched.next = nextDue(sched, d.clock.now());
    st.firstDue.delete(key);
    st.notified.delete(key);
  }

  function isStale(key: string): boolean {
    const first = st.firstDue.get(key);
    return first !== undefined && d.clock.now() - first >= staleAfter;
  }

  function isQueuedOrShowing(key: string): boolean {
    return st.current === key || st.pending?.key === key || st.queue.includes(key);
  }

  function cancelPending(): string | null {
    const p = st.pending;
    if (p === null) return null;
    d.timers.clearTimeout(p.timer);
    st.pending = null;
    st.queuedPreviews.delete(p.key);
    if (st.current === null) takeNext(false);
    return p.key;
  }

  function showCard(key: string, preview = false): void {
    if (st.current === null && st.pending?.key === key) {
      // It comes up in a moment; a real request for a waiting preview makes it the real one.
      if (!preview && st.pending.preview) {
        st.pending.preview = false;
        notifyCard(resolveCard(key));
      }
      return;
    }
    if (st.current !== null) {
      if (!isQueuedOrShowing(key)) {
        st.queue.push(key);
        if (preview) st.queuedPreviews.add(key);
        else notifyCard(resolveCard(key));
      } else if (!preview && st.queuedPreviews.delete(key)) {
        // A real reminder for a key that waits as a preview: it now waits as the real one.
        notifyCard(resolveCard(key));
      }
      return;
    }

    if (!preview && isStale(key)) {
      dropStale(key);
      takeNext(true);
      return;
    }

    const def = resolveCard(key);
    st.current = key;
    st.preview = preview;

    const pop = $.pop;
    pop.style.setProperty("--accent", def.hex);

    $.popChar.innerHTML = def.group
      ? groupArt(!!def.party)
      : d.nextArt(def.id.startsWith("memo") ? "memo" : def.id);
    $.popTitle.textContent = def.title;
    const text = def.texts[Math.min(def.texts.length - 1, Math.floor(d.random() * def.texts.length))];
    $.popText.textContent = cardText(def, text);
    fillList(
      $.popList,
      def.group ? (def.missedList ?? []).map((t) => "While you focused: " + t) : (def.list ?? []),
    );

    const snooze = $.snoozeBtn;
    snooze.textContent = def.snoozeLabel ?? "Snooze 5 min";
    snooze.hidden = !!def.party;
    $.skipBtn.hidden = !isCountedId(def.id);
    stopCountdown();
    const timer = $.popTimer;
    const start = $.startBtn;
    timer.hidden = start.hidden = def.timer === undefined;
    $.doneBtn.textContent = def.doneLabel ?? "Done!";
    $.focusLink.hidden = !!def.group;
    if (def.timer !== undefined) {
      const seconds = def.timer;
      timer.textContent = seconds + "s";
      start.textContent = "Start " + seconds + " seconds";
      start.onclick = () => countdown(seconds);
    }

    const stage = $.stage;
    stage.hidden = false;
    stage.dataset.preview = preview ? "1" : "";
    $.doneBtn.focus();
    d.sound.chime();
    if (def.party) confetti(pop);
    if (!preview) {
      notifyCard(def);
      void d.bridge().popUp(pop);
    }
  }

  function confetti(pop: HTMLElement): void {
    burstConfetti(
      pop,
      countedWuggles.map((m) => m.hex),
      confettiStars,
      d.clock.now(),
      d.timers,
    );
  }

  /** Brings up the next queued card: at once after a stale drop, else after a short pause. */
  function takeNext(atOnce: boolean): void {
    if (st.pending !== null) {
      // A card is about to come up already; the queue waits behind it.
      if (atOnce) d.commit();
      return;
    }
    const key = st.queue.shift();
    if (key === undefined) {
      if (atOnce) d.commit();
      void d.bridge().restore();
      return;
    }
    const preview = st.queuedPreviews.delete(key);
    if (atOnce) {
      showCard(key, preview);
      return;
    }
    const timer = d.timers.setTimeout(() => {
      const p = st.pending;
      st.pending = null;
      if (p) showCard(p.key, p.preview);
    }, nextCardPause);
    st.pending = { key, preview, timer };
  }

  function closeCard(snooze = false, skip = false, auto = false): void {
    const key = st.current;
    const now = d.clock.now();
    const preview = st.preview;
    const sched = key !== null ? scheduleOf(key) : undefined;

    if (key === "welcome" && snooze) {
      if (S.focus.mode === "range") S.focus.mode = "timer";
      d.startFocus();
    }
    if (key !== null && sched) {
      if (!preview) sched.next = snooze ? now + snoozeFor : nextDue(sched, now);
      else if (snooze) sched.next = now + snoozeFor;
      if (!snooze && !auto && !preview) {
        if (skip) countSkip(S, key, d.score());
        else countDone(S, key, d.score());
      }
    } else if (key !== null && snooze && !preview && isMemoKey(key)) {
      S.memoSnooze[key] = now + snoozeFor;
    }

    if (key !== null) {
      st.firstDue.delete(key);
      st.notified.delete(key);
    }
    stopCountdown();
    st.current = null;
    st.preview = false;
    const stage = $.stage;
    stage.hidden = true;
    stage.dataset.preview = "";
    d.commit();
    takeNext(false);
  }

  function celebrate(): void {
    const text = celebrationText(S);
    st.celebrating = true;
    for (const e of [$.popList, $.popTimer, $.startBtn, $.skipBtn, $.focusLink]) e.hidden = true;
    stopCountdown();
    $.popChar.innerHTML = groupArt(true);
    $.popTitle.textContent = "Target reached!";
    $.popText.textContent = text;
    const pop = $.pop;
    confetti(pop);
    d.sound.chime();
    void d.bridge().popUp(pop);
    d.timers.setTimeout(() => {
      st.celebrating = false;
      closeCard();
    }, celebrationFor);
  }

  function pressDone(): void {
    if (st.celebrating) return;
    const key = st.current;
    if (key === null || st.preview || !celebrates(S, key, d.score())) closeCard();
    else celebrate();
  }

  function pressSnooze(): void {
    if (!st.celebrating) closeCard(true);
  }

  function pressSkip(): void {
    if (!st.celebrating) closeCard(false, true);
  }

  function pressEscape(): void {
    if (!st.celebrating && st.current !== null) closeCard(true);
  }

  function pressFocusLink(): void {
    if (st.celebrating || st.current === null) return;
    S.focus.mode = "manual";
    d.startFocus();
    const pending = cancelPending();
    for (const key of pending !== null ? [pending, ...st.queue] : st.queue) {
      st.firstDue.delete(key);
      st.notified.delete(key);
      if (isMemoKey(key)) S.focus.missed.push("Memo: " + resolveCard(key).texts[0]);
    }
    if (S.focus.missed.length > missedLimit) S.focus.missed.splice(0, S.focus.missed.length - missedLimit);
    st.queue.length = 0;
    st.queuedPreviews.clear();
    closeCard(false, false, true);
  }

  function attach(doc: Document): void {
    $.doneBtn.addEventListener("click", pressDone);
    $.snoozeBtn.addEventListener("click", pressSnooze);
    $.skipBtn.addEventListener("click", pressSkip);
    $.focusLink.addEventListener("click", pressFocusLink);
    doc.addEventListener("keydown", (e) => {
      if (e.key === "Escape") pressEscape();
    });
  }

  return {
    state: st,
    showCard,
    closeCard,
    resolveCard,
    notifyCard,
    dropStale,
    countdown,
    isShowing: () => st.current !== null || !$.stage.hidden,
    isQueuedOrShowing,
    cancelPending,
    attach,
    pressDone,
    pressSnooze,
    pressSkip,
    pressFocusLink,
    pressEscape,
  };
}
