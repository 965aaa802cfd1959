// A card and engine on a fake clock, with the bridge, sound and save callback stood in.
import { vi } from "vitest";
import { readFileSync } from "node:fs";
import { URL as FileUrl } from "node:url";
import { normaliseState, type SavedState } from "../src/state";
import { createCards, newCardState, type Cards } from "../src/engine/cards";
import { createEngine, type Engine } from "../src/engine/tick";
import { systemClock, systemTimers } from "../src/engine/clock";
import { todayKey } from "../src/calendar";

const pageHtml = readFileSync(new FileUrl("../index.html", import.meta.url), "utf8");

/** Puts the page's own markup into the test document (without its script). */
export function loadPage(): void {
  const body = /<body[^>]*>([\s\S]*)<\/body>/.exec(pageHtml);
  if (!body) throw new Error("index.html has no body");
  document.body.className = "";
  document.body.innerHTML = body[1].replace(/<script[\s\S]*?<\/script>/g, "");
}

/** Local time on a fixed Wednesday, 4 March 2026. */
export function at(hhmm: string, day = 4): number {
  const [h, m] = hhmm.split(":").map(Number);
  return new Date(2026, 2, day, h, m, 0, 0).getTime();
}

export interface Rig {
  S: SavedState;
  cards: Cards;
  engine: Engine;
  notes: Array<[string, string]>;
  popUps: number;
  restores: number;
  saves: number;
  renders: number;
  hidden: boolean;
  calls: string[];
  weekDue: boolean;
  $: (id: string) => HTMLElement;
  /** Moves the fake clock on, running due timers and ticking the engine each second. */
  run(ms: number): void;
}

export function makeRig(opts: { now: number; state?: Record<string, unknown>; random?: () => number }): Rig {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(opts.now);
  loadPage();
  const S = normaliseState(opts.state ?? {}, opts.now);
  const $ = (id: string) => document.getElementById(id) as HTMLElement;
  const rig = {
    S,
    notes: [] as Array<[string, string]>,
    popUps: 0,
    restores: 0,
    saves: 0,
    renders: 0,
    hidden: false,
    calls: [] as string[],
    weekDue: false,
    $,
  } as Rig;
  const bridge = {
    init: async () => {},
    notify: async (t: string, b: string) => void rig.notes.push([t, b]),
    popUp: async () => void rig.popUps++,
    restore: async () => void rig.restores++,
    setTray: async () => {},
    showApp: async () => {},
    setOnTop: async () => {},
  };
  const persist = () => void rig.saves++;
  const render = () => void rig.renders++;
  const commit = () => {
    persist();
    render();
  };
  const cards = createCards({
    S,
    state: newCardState(),
    clock: systemClock,
    timers: systemTimers,
    $,
    commit,
    bridge: () => bridge,
    nextArt: (id) => `<svg class="char ${id}"></svg>`,
    sound: { chime: () => void rig.calls.push("chime") },
    random: opts.random ?? (() => 0),
    score: () => ({ today: todayKey(Date.now()), persist }),
    startFocus: () => void rig.calls.push("startFocus"),
    clockSummary: () => "",
  });
  const engine = createEngine({
    S,
    clock: systemClock,
    cards,
    persist,
    commit,
    render,
    endFocus: (p) => void rig.calls.push("endFocus:" + p),
    collectMissed: () => void rig.calls.push("collectMissed"),
    fireMemos: () => {},
    perfectWeekDue: () => rig.weekDue,
    isHidden: () => rig.hidden,
  });
  systemTimers.setInterval(() => engine.engineTick(), 1_000);
  cards.attach(document);
  rig.cards = cards;
  rig.engine = engine;
  rig.run = (ms) => void vi.advanceTimersByTime(ms);
  return rig;
}
