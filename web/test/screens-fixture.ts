// The home and settings screens on the page's real markup, with the real cards and engine, on a
// fake clock; the bridge, sound and save callback are stood in. Use with the happy-dom environment.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { vi } from "vitest";
import { dayKey } from "../src/calendar";
import { createCards, newCardState, type Cards } from "../src/engine/cards";
import { systemClock, systemTimers } from "../src/engine/clock";
import type { AppContext, FocusPart, MemoPart, SettingsPart, TodayPart } from "../src/engine/parts";
import { createEngine, type Engine } from "../src/engine/tick";
import { focusPart } from "../src/focuscard";
import { memosPart } from "../src/memoform";
import { settingsPart } from "../src/settings";
import { normaliseState, type SavedState } from "../src/state";
import { todayPart } from "../src/today";

// (The happy-dom environment replaces the global URL, so the path is built with node:path.)
const page = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "index.html"), "utf8");
const body = page.slice(page.indexOf(">", page.indexOf("<body")) + 1, page.lastIndexOf("</body>"));

export interface Screens {
  S: SavedState;
  app: AppContext;
  cards: Cards;
  engine: Engine;
  today: TodayPart;
  settings: SettingsPart;
  memos: MemoPart;
  focus: FocusPart;
  saves: number;
  notes: Array<[string, string]>;
  $: (id: string) => HTMLElement;
  /** Moves the fake clock on, ticking the engine every second. */
  run(ms: number): void;
  click(el: Element | null): void;
  change(el: Element | null, value?: string | boolean): void;
}

// Page-wide listeners of the previous rig would act on this one's page: take them off first.
let attached: Array<[string, EventListenerOrEventListenerObject, unknown]> = [];
function resetDocumentListeners(): void {
  for (const [type, fn, opts] of attached) document.removeEventListener(type, fn, opts as EventListenerOptions);
  attached = [];
  const add = Document.prototype.addEventListener;
  document.addEventListener = function (this: Document, type: string, fn: EventListenerOrEventListenerObject, opts?: unknown) {
    attached.push([type, fn, opts]);
    add.call(this, type, fn, opts as AddEventListenerOptions);
  } as typeof document.addEventListener;
}

export function makeScreens(opts: { now: number; state?: Record<string, unknown> }): Screens {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(opts.now);
  resetDocumentListeners();
  document.body.innerHTML = body;
  const S = normaliseState(opts.state ?? {}, opts.now);
  const $ = (id: string) => document.getElementById(id) as HTMLElement;
  const rig = { S, saves: 0, notes: [] as Array<[string, string]>, $ } as Screens;
  const bridge = {
    init: async () => {},
    notify: async (t: string, b: string) => void rig.notes.push([t, b]),
    popUp: async () => {},
    restore: async () => {},
    setTray: async () => {},
    showApp: async () => {},
    setOnTop: async () => {},
  };
  const persist = () => void rig.saves++;
  const render = () => {
    rig.memos.renderMemoList();
    rig.today.renderToday();
    rig.focus.renderFocus();
  };
  const commit = () => {
    persist();
    render();
  };
  let n = 0;
  const nextArt = (id: string) => `<svg class="char ${id}"><clipPath id="clip${n++}"></clipPath></svg>`;
  const sound = { unlockAudio() {}, chime() {} };
  const cards = createCards({
    S,
    state: newCardState(),
    clock: systemClock,
    timers: systemTimers,
    $,
    commit,
    bridge: () => bridge,
    nextArt,
    sound,
    random: () => 0,
    score: () => ({ today: dayKey(Date.now()), persist }),
    startFocus: () => rig.focus.startFocus(),
    clockSummary: (def) => rig.today.clockSummary(def),
  });
  const engine = createEngine({
    S,
    clock: systemClock,
    cards,
    persist,
    commit,
    render,
    endFocus: (p) => rig.focus.endFocus(p),
    collectMissed: () => rig.focus.collectMissed(),
    fireMemos: () => rig.memos.fireMemos(),
    perfectWeekDue: () => rig.today.perfectWeekDue(),
    isHidden: () => false,
  });
  const app: AppContext = {
    S,
    clock: systemClock,
    timers: systemTimers,
    doc: document,
    $,
    nextArt,
    persist,
    commit,
    render,
    cards,
    engine,
    bridge,
    sound,
  };
  Object.assign(rig, {
    app,
    cards,
    engine,
    today: todayPart(app),
    settings: settingsPart(app),
    memos: memosPart(app),
    focus: focusPart(app),
  });
  rig.settings.build();
  rig.memos.attach();
  rig.focus.attach();
  rig.settings.attachGeneral();
  cards.attach(document);
  render();
  systemTimers.setInterval(() => engine.engineTick(), 1_000);
  rig.run = (ms) => void vi.advanceTimersByTime(ms);
  rig.click = (el) => {
    if (!el) throw new Error("nothing to click");
    (el as HTMLElement).click();
  };
  rig.change = (el, value) => {
    if (!el) throw new Error("no field");
    const field = el as HTMLInputElement;
    if (typeof value === "boolean") field.checked = value;
    else if (value !== undefined) field.value = value;
    field.dispatchEvent(new Event("change", { bubbles: true }));
  };
  return rig;
}
