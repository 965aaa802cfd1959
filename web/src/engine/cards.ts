// The reminder card on the page: fills and shows it, answers its buttons, runs the pause
// between two cards, the countdown and the celebration. Which card is up and what waits is
// card-queue.ts's, kept private here: the engine and other parts go through the operations below.
// A card is real (a reminder that fell due: notified, popped up, counted when answered) or a
// preview ("Try it"), which shows in the window only and changes nothing but on Snooze.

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
import type { DesktopBridge } from "../bridge-types";
import type { PageElements } from "../ids";
import { isMemoKey, memoForKey } from "../memos";
import { countDone, countSkip, celebrates, celebrationText, type ScoreContext } from "../scoring";
import { dueAfterClose, nextDue, snoozeFor, todayAt, type WuggleSchedule } from "../schedule";
import { wake } from "../motionview";
import { missedLimit, type SavedState } from "../state";
import { elementMaker, formatTime } from "../ui";
import { CardQueue, type QueueView } from "./card-queue";
import type { Clock, TimerHandle, Timers } from "./clock";
import { watchCardEdges } from "./card-scroll";
import { burstConfetti } from "./confetti";

export type CardBridge = Pick<DesktopBridge, "notify" | "popUp" | "restore">;

export const nextCardPause = 400;
export const celebrationFor = 3_200;
const confettiStars = 48;

export interface CardDeps {
  S: SavedState;
  clock: Clock;
  timers: Timers;
  $: PageElements;
  commit: () => void;
  /** Saves without rendering. */
  persist: () => void;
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
  /** The queue, to read. */
  queue: QueueView;
  showCard(key: string, preview?: boolean): void;
  /** The engine found `key` due at `now`: marks when it first did, and asks for its card. */
  markDue(key: string, now: number): void;
  /** Closes the real card on screen, uncounted, once it has waited unanswered past its time. */
  closeIfStale(now: number): void;
  /** Announces the real card on screen again after a quiet while; for when the window is away. */
  renotifyIfWaiting(now: number): void;
  /** Takes the waiting cards that `which` picks out of the queue, and the one about to come up. */
  drop(which: (key: string) => boolean): void;
  resolveCard(key: string): WuggleDef;
  countdown(seconds: number): void;
  /** Whether a card is on screen or the stage is showing. */
  isShowing(): boolean;
  /** Whether the key is on screen or waits (in the queue, or about to come up). */
  isQueuedOrShowing(key: string): boolean;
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
  const { S, $ } = d;
  const el = elementMaker($.pop.ownerDocument);
  const queue = new CardQueue();
  let countdownTimer: TimerHandle | null = null;
  /** The pause before the card taken off the queue comes up. */
  let upNextTimer: TimerHandle | null = null;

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
    if (!queue.shouldNotify(def.id, d.clock.now(), force)) return;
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
    list.replaceChildren(...entries.map((text) => el("li", {}, text)));
    list.hidden = entries.length === 0;
  }

  function scheduleOf(key: string): WuggleSchedule | undefined {
    return Object.hasOwn(S.b, key) ? S.b[key as CastId] : undefined;
  }

  /** A real reminder that waited past its time: set anew, and its marks forgotten. */
  function dropStale(key: string): void {
    const sched = scheduleOf(key);
    if (sched) sched.next = nextDue(sched, d.clock.now());
    queue.forget(key);
  }

  /** Forgets the card about to come up from the queue (the next one follows); gives its key. */
  function cancelUpNext(): string | null {
    const up = queue.takeUpNext();
    if (up === null) return null;
    if (upNextTimer !== null) d.timers.clearTimeout(upNextTimer);
    upNextTimer = null;
    if (queue.current === null) takeNext(false);
    return up.key;
  }

  /**
   * A real memo card up or waiting is kept open in the saved state until it is answered, so a
   * page that is reloaded meanwhile (its web process ended) brings it up again.
   */
  function keepOpen(key: string): void {
    if (!isMemoKey(key) || S.memoOpen.includes(key)) return;
    S.memoOpen.push(key);
    d.persist();
  }

  /** The card was answered or dropped: it stays closed. The caller saves. */
  function forgetOpen(key: string): void {
    const at = S.memoOpen.indexOf(key);
    if (at >= 0) S.memoOpen.splice(at, 1);
  }

  function showCard(key: string, preview = false): void {
    const asked = queue.ask(key, preview, d.clock.now());
    if (!preview && asked.kind !== "stale") keepOpen(key);
    if (asked.kind === "wait") {
      if (asked.notify) notifyCard(resolveCard(key));
      return;
    }
    if (asked.kind === "stale") {
      dropStale(key);
      takeNext(true);
      return;
    }
    fillCard(key, preview);
  }

  function fillCard(key: string, preview: boolean): void {
    const def = resolveCard(key);
    queue.show(key, preview);

    const pop = $.pop;
    pop.style.setProperty("--accent", def.hex);

    $.popChar.innerHTML = def.group ? groupArt(!!def.party) : d.nextArt(def.id.startsWith("memo") ? "memo" : def.id);
    $.popTitle.textContent = def.title;
    const text = def.texts[Math.min(def.texts.length - 1, Math.floor(d.random() * def.texts.length))];
    $.popText.textContent = cardText(def, text);
    fillList($.popList, def.group ? (def.missedList ?? []).map((t) => "While you focused: " + t) : (def.list ?? []));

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
    // A card that scrolls (a short screen) opens at its top, not where the one before was left
    // nor scrolled down to its focused button.
    pop.scrollTop = 0;
    wake();
    $.doneBtn.focus({ preventScroll: true });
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
    // A card about to come up already: the queue waits behind it.
    const next = queue.upNext === null ? queue.shiftWaiting() : null;
    if (next === null || next === undefined) {
      if (atOnce) d.commit();
      if (next === undefined) void d.bridge().restore();
      return;
    }
    if (atOnce) {
      showCard(next.key, next.preview);
      return;
    }
    queue.setUpNext(next);
    upNextTimer = d.timers.setTimeout(() => {
      upNextTimer = null;
      const up = queue.takeUpNext();
      if (up) showCard(up.key, up.preview);
    }, nextCardPause);
  }

  /** Closes the card on screen; an answer counts in `score`, which a celebrated Done took at its press. */
  function closeCard(snooze = false, skip = false, auto = false, score: ScoreContext = d.score()): void {
    const key = queue.current;
    const now = d.clock.now();
    const preview = queue.preview;
    const sched = key !== null ? scheduleOf(key) : undefined;

    if (key === "welcome" && snooze) {
      if (S.focus.mode === "range") S.focus.mode = "timer";
      d.startFocus();
    }
    if (key !== null && sched) {
      sched.next = dueAfterClose(sched, now, { snooze, preview });
      if (!snooze && !auto && !preview) {
        if (skip) countSkip(S, key, score);
        else countDone(S, key, score);
      }
    } else if (key !== null && snooze && !preview && isMemoKey(key)) {
      S.memoSnooze[key] = now + snoozeFor;
    }

    if (key !== null) forgetOpen(key);
    queue.close();
    stopCountdown();
    const stage = $.stage;
    stage.hidden = true;
    stage.dataset.preview = "";
    d.commit();
    takeNext(false);
  }

  /** "Target reached!" for `celebrationFor`; then the Done counts, on the day it was pressed. */
  function celebrate(score: ScoreContext): void {
    const text = celebrationText(S);
    queue.setCelebrating(true);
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
      queue.setCelebrating(false);
      closeCard(false, false, false, score);
    }, celebrationFor);
  }

  function pressDone(): void {
    if (queue.celebrating) return;
    const key = queue.current;
    const score = d.score();
    if (key === null || queue.preview || !celebrates(S, key, score)) closeCard(false, false, false, score);
    else celebrate(score);
  }

  function pressSnooze(): void {
    if (!queue.celebrating) closeCard(true);
  }

  function pressSkip(): void {
    if (!queue.celebrating) closeCard(false, true);
  }

  function pressEscape(): void {
    if (!queue.celebrating && queue.current !== null) closeCard(true);
  }

  function pressFocusLink(): void {
    if (queue.celebrating || queue.current === null) return;
    S.focus.mode = "manual";
    d.startFocus();
    const upNext = cancelUpNext();
    const dropped = queue.dropWaiting(() => true);
    if (upNext !== null) {
      queue.forget(upNext);
      dropped.unshift(upNext);
    }
    for (const key of dropped) {
      forgetOpen(key);
      if (isMemoKey(key)) S.focus.missed.push("Memo: " + resolveCard(key).texts[0]);
    }
    if (S.focus.missed.length > missedLimit) S.focus.missed.splice(0, S.focus.missed.length - missedLimit);
    closeCard(false, false, true);
  }

  function attach(doc: Document): void {
    watchCardEdges($.pop);
    $.doneBtn.addEventListener("click", pressDone);
    $.snoozeBtn.addEventListener("click", pressSnooze);
    $.skipBtn.addEventListener("click", pressSkip);
    $.focusLink.addEventListener("click", pressFocusLink);
    doc.addEventListener("keydown", (e) => {
      if (e.key === "Escape") pressEscape();
    });
  }

  function markDue(key: string, now: number): void {
    queue.markDue(key, now);
    showCard(key);
  }

  function closeIfStale(now: number): void {
    if (queue.isCurrentStale(now)) closeCard(false, false, true);
  }

  function renotifyIfWaiting(now: number): void {
    const key = queue.current;
    if (key !== null && queue.isDueForRenotify(now)) notifyCard(resolveCard(key), true);
  }

  function drop(which: (key: string) => boolean): void {
    for (const key of queue.dropWaiting(which)) forgetOpen(key);
    const up = queue.upNext;
    if (up !== null && which(up)) {
      cancelUpNext();
      queue.forget(up);
      forgetOpen(up);
    }
  }

  return {
    queue,
    showCard,
    markDue,
    closeIfStale,
    renotifyIfWaiting,
    drop,
    resolveCard,
    countdown,
    isShowing: () => queue.current !== null || !$.stage.hidden,
    isQueuedOrShowing: (key) => queue.isQueuedOrShowing(key),
    attach,
    pressDone,
    pressSnooze,
    pressSkip,
    pressFocusLink,
    pressEscape,
  };
}
