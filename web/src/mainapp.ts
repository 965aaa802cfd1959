// The signed-in part of the page: builds the home page once (the settings page when it first
// opens), wires the controls, starts the engine's tick and the tray's refresh, and owns the render
// pass, the one writer of every changing text, class and ring of the home and settings pages.

import { artCounter, nextArt } from "./art";
import { localMidnight, todayKey } from "./calendar";
import { dayWord, inWorkHours, minutesOf, nextWorkStart, todayAt } from "./schedule";
import { normaliseState, saveCycle, type MainApp as MainAppApi, type SaveCallback, type SavedState } from "./state";
import { formatTime, setClass, setProp, setText, typeFields } from "./ui";
import { createSound } from "./engine/audio";
import { createCards, type Cards } from "./engine/cards";
import { systemClock, systemTimers, type Clock, type Timers } from "./engine/clock";
import { createEngine, nextTickAt, type Engine } from "./engine/tick";
import type { AppContext, Parts } from "./app-context";
import { appParts } from "./app-parts";
import { quietBridge, type DesktopBridge } from "./bridge-types";
import { pageElements } from "./ids";
import { showSettings } from "./settings";
import { takeSynced } from "./synced";
import { buildShelf, shelfTurnsAt } from "./shelf";
import { wake } from "./motionview";
import { attachTimeFields } from "./timefield";

export { formatLeft, formatTime } from "./ui";

export const trayPeriod = 30_000;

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

  // Whether the state changed since the last render pass: the tick renders only then, or when a
  // text or ring turns by itself (see tickRender).
  let changed = true;
  // Every change of the state is saved: the engine tells changes by this count.
  let saves = 0;
  const saving = saveCycle(S, {
    save: (state) => {
      saves++;
      options.save(state);
    },
    // A change that must show at once is something new to see: the wuggles wake for it.
    render: () => {
      wake();
      render();
    },
    trayUpdate: () => tray.trayUpdate(),
  });
  const commit = saving.commit;
  const persist = (): void => {
    changed = true;
    saving.persist();
  };
  const sound = createSound(() => S.sound, options.audioContext, timers);
  const cards: Cards = createCards({
    S,
    clock,
    timers,
    $,
    commit,
    persist,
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
    render: () => tickRender(),
    endFocus: (preview) => focus.endFocus(preview),
    collectMissed: () => focus.collectMissed(),
    fireMemos: (occurrences) => memos.fireMemos(occurrences),
    perfectWeekDue: () => today.perfectWeekDue(),
    isHidden: () => doc.visibilityState === "hidden",
    saves: () => saves,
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
    focus: {
      startFocus: () => focus.startFocus(),
      endFocus: (preview) => focus.endFocus(preview),
    },
    showSettings: (open) => showSettingsPage(open),
    sound,
  };
  const focus = parts.focus(app);
  const memos = parts.memos(app);
  const today = parts.today(app);
  const settings = parts.settings(app);
  const tray = parts.tray(app);
  const planner = parts.plan(app);

  const shelf = buildShelf(doc, $);

  // Controls, each part wiring its own.
  settings.attach();
  $.resumeBtn.addEventListener("click", () => engine.resume());
  memos.attach();
  focus.attach();
  settings.attachGeneral();
  doc.addEventListener("pointerdown", () => sound.unlockAudio(), { once: true });
  cards.attach(doc);
  attachTimeFields(doc);
  today.fitStreakDigits();
  void doc.fonts?.ready.then(() => today.fitStreakDigits()).catch(() => {});

  let memoListSig = "";

  // Most people open Settings rarely: what only it shows is built the first time it opens, from
  // the state as it is then, so home never pays for its cards, forms and fields.
  let settingsBuilt = false;
  function showSettingsPage(open: boolean): void {
    if (open && !settingsBuilt) {
      settingsBuilt = true;
      typeFields($.settings);
      settings.buildCards();
      memos.buildForm();
      shelf.findSettingsCards();
    }
    showSettings(app, open);
    changed = true;
    render();
  }

  // Nobody sees the screens of a hidden page: the tick goes on, the render pass waits for the
  // page to come back into view. The day still turns on time: the saved streak and today's
  // history entry must not wait for the window.
  doc.addEventListener("visibilitychange", () => render());
  let dayStart = 0;
  let dayEnd = 0;

  // A second in which nothing changed shows nothing new: the tick's render pass waits for a
  // change, for the next moment the screens turn by themselves, or for the clock going back. What
  // the person does counts as a change: it opens pages and moves the focus, which the pass reads.
  for (const type of ["click", "input", "change", "focusout"]) {
    doc.addEventListener(type, () => void (changed = true), { capture: true, passive: true });
  }
  let renderedAt = -Infinity;
  let turnsAt = -Infinity;
  function tickRender(): void {
    const now = clock.now();
    if (changed || now >= turnsAt || now < renderedAt || now >= dayEnd) render();
  }

  function render(): void {
    if (!built) return;
    const now = clock.now();
    const dayTurned = now < dayStart || now >= dayEnd;
    if (dayTurned) {
      dayStart = localMidnight(now).getTime();
      dayEnd = localMidnight(now, 1).getTime();
      memos.freshenDraft();
    }
    if (doc.visibilityState === "hidden") {
      if (dayTurned) today.rollDay();
      return;
    }
    changed = false;
    renderedAt = now;
    turnsAt = shelfTurnsAt(S, now);
    const holding = engine.isHolding(now);
    const onDuty = inWorkHours(S.work, now);
    shelf.renderMemoChip(memos.nextMemo(), now);
    renderMemoList(now);
    today.renderToday();
    if (!$.settings.hidden) setText($.workNote, workNote(now, onDuty));
    renderSwitches();
    focus.renderFocus();
    renderPause(now);
    shelf.renderRings(S, { now, holding, onDuty });
  }

  /** The memo list, while Settings is open: rebuilt when the memos or the minute change. */
  function renderMemoList(now: number): void {
    if ($.settings.hidden) return;
    const sig = JSON.stringify(S.memos) + Math.floor(now / 60_000);
    if (sig === memoListSig) return;
    memoListSig = sig;
    memos.renderMemoList();
  }

  /** The general switches, and the streak target unless it is being typed in. */
  function renderSwitches(): void {
    setClass(doc.body, "nohats", !S.hats);
    setProp($.hatsOn, "checked", S.hats);
    setProp($.frontOn, "checked", S.front);
    setProp($.soundOn, "checked", S.sound);
    if (doc.activeElement !== $.targetIn && $.targetIn.value !== String(S.target)) $.targetIn.value = String(S.target);
  }

  function renderPause(now: number): void {
    const paused = S.pausedUntil > now;
    setProp($.paused, "hidden", !paused);
    if (paused) setText($.pausedText, "All wuggles are napping until " + formatTime(S.pausedUntil) + ".");
  }

  function workNote(now: number, onDuty: boolean): string {
    const w = S.work;
    if (!w.on) return "Reminders run all day, every day.";
    if (minutesOf(w.end) <= minutesOf(w.start)) return "The finish time needs to be after the start time.";
    if (w.days.length === 0) return "Pick at least one working day.";
    if (onDuty) {
      return (
        "Working now. Reminders stop at " +
        formatTime(todayAt(w.end, now)) +
        " and start fresh next time, with no backlog."
      );
    }
    const s = nextWorkStart(w, now);
    return "Off duty. Wuggles start fresh " + dayWord(s, now) + " at " + formatTime(s) + ", with no backlog.";
  }

  // The bridge, the first render, then the two timers that run for the page's life.
  bridge = parts.bridge({ $, S, current: () => cards.queue.current });
  built = true;
  wake();
  render();
  // Each tick sets the next: a card comes up at its due time, not up to a second later. A tick
  // that throws still sets the next one, as an interval would go on.
  const setNextTick = (): void => {
    const now = clock.now();
    timers.setTimeout(tickAndGoOn, nextTickAt(now, engine.soonestDue(now)) - now);
  };
  const tickAndGoOn = (): void => {
    try {
      engine.engineTick();
    } finally {
      setNextTick();
    }
  };
  setNextTick();
  void bridge.init().catch(() => {});
  tray.trayUpdate();
  timers.setInterval(() => tray.trayUpdate(), trayPeriod);

  /**
   * Another device's change, in place of a reload: the state, the controls that show it (not one
   * being typed in; the memo draft is not the state's), the card queue (a card on screen stays),
   * then one commit, which renders, saves, replans and refreshes the tray.
   */
  function takeFrom(saved: unknown): void {
    const now = clock.now();
    const taken = takeSynced(S, normaliseState(saved, now), now);
    if (!taken.changed) return;
    if (taken.work) engine.workHoursChanged();
    cards.drop(taken.unwanted);
    settings.refill();
    changed = true;
    commit();
  }

  const api: MainAppApi = {
    S,
    plan: () => planner.plan(),
    isShowing: () => cards.isShowing(),
    show: (key, preview) => cards.showCard(key, preview),
    takeSynced: takeFrom,
  };
  return { api, app };
}
