// The signed-in part of the page: builds the home page once, wires the controls, starts the
// engine's tick and the tray's refresh, and owns the render pass, the one writer of every
// changing text, class and ring of the home and settings pages.

import { artCounter, nextArt } from "./art";
import { dayKey, todayKey, weekdayNames } from "./calendar";
import { cast, memoCharacter, type CastId } from "./cast";
import { dayWord, inWorkHours, minutesOf, nextWorkStart, todayAt } from "./schedule";
import {
  normaliseState,
  saveCycle,
  type MainApp as MainAppApi,
  type SaveCallback,
  type SavedState,
  type WuggleSchedule,
} from "./state";
import { formatLeft, formatTime, setAttr, setClass, setProp, setText } from "./ui";
import { createSound } from "./engine/audio";
import { createCards, newCardState, type Cards } from "./engine/cards";
import { systemClock, systemTimers, type Clock, type Timers } from "./engine/clock";
import { createEngine, tickPeriod, type Engine } from "./engine/tick";
import type { AppContext, Parts } from "./app-context";
import { appParts } from "./app-parts";
import { quietBridge, type DesktopBridge } from "./bridge-types";
import { pageElements, type PageElements } from "./ids";

export { formatLeft, formatTime } from "./ui";

export const trayPeriod = 30_000;
/** 2π × 22, the ring's circumference, to one decimal. */
const ringLength = 138.2;

export interface MainAppOptions {
  save: SaveCallback;
  clock?: Clock;
  timers?: Timers;
  /** Picks card messages; uniform in [0, 1). */
  random?: () => number;
  /** Parts in place of the app's own (app-parts.ts); for tests and the test harness. */
  parts?: Partial<Parts>;
  /** Makes the audio context on the first press; for tests. */
  audioContext?: () => AudioContext | null;
  /** The page; a test may give each app a document of its own. */
  doc?: Document;
}

/** The running main app: its public face and, for the composition root and tests, its context. */
export interface RunningApp {
  api: MainAppApi;
  app: AppContext;
}

/** Builds the main app from a stored record. */
export function MainApp(saved: unknown, options: MainAppOptions): MainAppApi {
  return startMainApp(saved, options).api;
}

interface RingRefs {
  id: CastId;
  daily: boolean;
  button: HTMLElement;
  arc: SVGElement;
  text: SVGElement;
  next: HTMLElement | null;
  card: HTMLElement | null;
  // What was written last, so an unchanged second writes nothing.
  offset: string;
}

export function startMainApp(saved: unknown, options: MainAppOptions): RunningApp {
  const clock = options.clock ?? systemClock;
  const timers = options.timers ?? systemTimers;
  const parts: Parts = { ...appParts, ...options.parts };
  const doc = options.doc ?? document;
  const $ = pageElements(doc);

  // A part that commits while the app is still being built renders nothing yet: the first
  // render comes once everything it writes into exists.
  let built = false;

  // The live state.
  const S: SavedState = normaliseState(saved, clock.now());
  artCounter.next = 0;

  // The bridge is made at its step of the start-up; until then a card has nothing to call.
  const quiet = quietBridge();
  let bridge: DesktopBridge | null = null;
  const bridgeNow = (): DesktopBridge => bridge ?? quiet;

  const { persist, commit } = saveCycle(S, {
    save: options.save,
    render: () => render(),
    trayUpdate: () => tray.trayUpdate(),
  });
  const sound = createSound(() => S.sound, options.audioContext);
  const cardState = newCardState();
  const cards: Cards = createCards({
    S,
    state: cardState,
    clock,
    timers,
    $,
    commit,
    bridge: bridgeNow,
    nextArt,
    sound,
    random: options.random ?? Math.random,
    score: () => ({ today: todayKey(clock.now()), persist }),
    startFocus: () => focus.startFocus(),
    clockSummary: (def) => today.clockSummary(def),
  });
  const engine: Engine = createEngine({
    S,
    clock,
    cards,
    persist,
    commit,
    render: () => render(),
    endFocus: (preview) => focus.endFocus(preview),
    collectMissed: () => focus.collectMissed(),
    fireMemos: () => memos.fireMemos(),
    perfectWeekDue: () => today.perfectWeekDue(),
    isHidden: () => doc.visibilityState === "hidden",
  });
  const app: AppContext = {
    S,
    doc,
    clock,
    timers,
    $,
    nextArt,
    persist,
    commit,
    render: () => render(),
    cards,
    engine,
    get bridge() {
      return bridgeNow();
    },
    sound,
  };
  const focus = parts.focus(app);
  const memos = parts.memos(app);
  const today = parts.today(app);
  const settings = parts.settings(app);
  const tray = parts.tray(app);
  const planner = parts.plan(app);

  // The shelf.
  const { rings, memoNext } = buildShelf(doc, $);

  // Controls, each part wiring its own.
  settings.build();
  $.resumeBtn.addEventListener("click", () => engine.resume());
  memos.attach();
  focus.attach();
  settings.attachGeneral();
  doc.addEventListener("pointerdown", () => sound.unlockAudio(), { once: true });
  cards.attach(doc);
  today.fitStreakDigits();
  void doc.fonts?.ready.then(() => today.fitStreakDigits()).catch(() => {});

  // The settings cards exist now; the render pass writes into them.
  for (const r of rings) {
    r.next = doc.getElementById("next-" + r.id);
    r.card = doc.getElementById("on-" + r.id)?.closest<HTMLElement>(".card") ?? null;
  }
  let memoListSig = "";

  function render(): void {
    if (!built) return;
    const now = clock.now();
    const holding = engine.isHolding(now);
    const onDuty = inWorkHours(S.work, now);

    // The memo chip, and the memo list while Settings is open.
    const n = memos.nextMemo();
    if (n) {
      const word = dayWord(n.at, now);
      const time = formatTime(n.at);
      setText(memoNext, word === "today" ? time.replace(/\s?[ap]m$/i, "") : weekdayNames[new Date(n.at).getDay()]);
      setAttr(memoNext, "aria-label", "Next memo " + word + " at " + time + ". Open memos");
    } else {
      setText(memoNext, "+");
      setAttr(memoNext, "aria-label", "Add a memo");
    }
    if (!$.settings.hidden) {
      const sig = JSON.stringify(S.memos) + Math.floor(now / 60_000);
      if (sig !== memoListSig) {
        memoListSig = sig;
        memos.renderMemoList();
      }
    }

    // The Today panel.
    today.renderToday();

    // The working-hours note.
    setText($.workNote, workNote(now, onDuty));

    // General switches and the focus card.
    setClass(doc.body, "nohats", !S.hats);
    setProp($.hatsOn, "checked", S.hats);
    setProp($.frontOn, "checked", S.front);
    if (doc.activeElement !== $.targetIn && $.targetIn.value !== String(S.target)) {
      $.targetIn.value = String(S.target);
    }
    focus.renderFocus();

    // The pause banner.
    const paused = S.pausedUntil > now;
    setProp($.paused, "hidden", !paused);
    if (paused) {
      setText($.pausedText, "All wuggles are napping until " + formatTime(S.pausedUntil) + ".");
    }
    setProp($.soundOn, "checked", S.sound);

    // The rings and next-time texts.
    const workStart = onDuty ? 0 : nextWorkStart(S.work, now);
    const asleep = holding || !onDuty;
    for (const r of rings) {
      const b = S.b[r.id];
      const left = b.next - now;
      // The daily ring needs a day as well as its switch.
      const active = b.on && (!r.daily || (b.days ?? []).length > 0);
      const f = active ? Math.min(1, Math.max(0, left / (b.every * 60_000))) : 0;
      const offset = ringLength * (1 - f);
      const ringText = !active ? "off" : r.daily ? (b.at ?? "") : asleep ? "zzz" : formatLeft(left);
      const resting = active && asleep;
      const nextText = r.daily
        ? dailyNextText(b, now, holding && b.next < S.pausedUntil)
        : intervalNextText(b, now, holding, onDuty, workStart);
      const offsetText = String(offset);
      if (offsetText !== r.offset) {
        r.offset = offsetText;
        r.arc.style.strokeDashoffset = offsetText;
      }
      setText(r.text, ringText);
      setClass(r.button, "off", !active);
      setClass(r.button, "sleep", resting);
      setClass(r.card, "sleep", resting);
      setText(r.next, nextText);
    }
  }

  function workNote(now: number, onDuty: boolean): string {
    const w = S.work;
    if (!w.on) return "Reminders run all day, every day.";
    if (minutesOf(w.end) <= minutesOf(w.start)) return "The finish time needs to be after the start time.";
    if (w.days.length === 0) return "Pick at least one working day.";
    if (onDuty) {
      return "Working now. Reminders stop at " + formatTime(todayAt(w.end, now)) +
        " and start fresh next time, with no backlog.";
    }
    const s = nextWorkStart(w, now);
    return "Off duty. Wuggles start fresh " + dayWord(s, now) + " at " + formatTime(s) + ", with no backlog.";
  }

  // The bridge, the first render, then the two timers that run for the page's life.
  bridge = parts.bridge({ $, S, current: () => cardState.current });
  built = true;
  render();
  timers.setInterval(() => engine.engineTick(), tickPeriod);
  void bridge.init().catch(() => {});
  tray.trayUpdate();
  timers.setInterval(() => tray.trayUpdate(), trayPeriod);

  const api: MainAppApi = {
    S,
    plan: () => planner.plan(),
    isShowing: () => cards.isShowing(),
    show: (key, preview) => cards.showCard(key, preview),
  };
  return { api, app };
}

function dailyNextText(b: WuggleSchedule, now: number, paused: boolean): string {
  if (!b.on) return "Switched off";
  if ((b.days ?? []).length === 0) return "Pick at least one day";
  if (paused) return "Paused";
  const day = dayKey(b.next) === dayKey(now) ? "today" : weekdayNames[new Date(b.next).getDay()];
  return "Next: " + day + " at " + formatTime(b.next);
}

function intervalNextText(b: WuggleSchedule, now: number, holding: boolean, onDuty: boolean, workStart: number): string {
  if (!b.on) return "Switched off";
  if (holding) return "Paused";
  if (onDuty) return "Next at " + formatTime(b.next);
  return workStart !== 0 ? "Back " + dayWord(workStart, now) + " at " + formatTime(workStart) : "Outside working hours";
}

const shelfMembers = [...cast, memoCharacter];

function buildShelf(doc: Document, { row, labels }: Pick<PageElements, "row" | "labels">) {
  row.innerHTML = shelfMembers
    .map(
      (m) =>
        `<button type="button" class="wuggle" data-try="${m.id}" aria-label="Show ${m.name}'s reminder now">` +
        nextArt(m.id) +
        `<span class="zz" aria-hidden="true">z<small>z</small></span></button>`,
    )
    .join("");
  labels.innerHTML =
    cast
      .map(
        (m) =>
          `<div class="lab"><b>${m.name}</b><span>${m.what}</span>` +
          `<svg class="ring" viewBox="0 0 54 54">` +
          `<circle cx="27" cy="27" r="22" fill="none" stroke="var(--line)" stroke-width="6"/>` +
          `<circle id="arc-${m.id}" cx="27" cy="27" r="22" fill="none" stroke="${m.color}" stroke-width="6"` +
          ` stroke-linecap="round" stroke-dasharray="${ringLength}" transform="rotate(-90 27 27)"/>` +
          `<text id="ringt-${m.id}" x="27" y="31.5" text-anchor="middle"></text></svg></div>`,
      )
      .join("") +
    `<div class="lab"><b>${memoCharacter.name}</b><span>${memoCharacter.what}</span>` +
    `<button type="button" class="memonext" id="memoNext" data-goto="memos"></button></div>`;
  const buttons = row.querySelectorAll<HTMLElement>("button.wuggle");
  const rings: RingRefs[] = cast.map((m, i) => ({
    id: m.id,
    daily: m.daily !== undefined,
    button: buttons[i],
    arc: doc.getElementById("arc-" + m.id) as unknown as SVGElement,
    text: doc.getElementById("ringt-" + m.id) as unknown as SVGElement,
    next: null,
    card: null,
    offset: "",
  }));
  return { rings, memoNext: doc.getElementById("memoNext")! };
}
