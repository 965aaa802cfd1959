// A card and engine on a fake clock, with the bridge, sound and save callback stood in. The
// screens fixture builds its rig on the same core.
import { vi } from "vitest";
import { Window } from "happy-dom";
import { readFileSync } from "node:fs";
import { URL as FileUrl } from "node:url";
import { normaliseState, type SavedState } from "../src/state";
import type { WuggleDef } from "../src/cast";
import { createCards, type Cards } from "../src/engine/cards";
import { createEngine, type Engine } from "../src/engine/tick";
import { systemClock, systemTimers } from "../src/engine/clock";
import type { DesktopBridge } from "../src/bridge-types";
import { pageElements, type PageElements } from "../src/ids";
import { dayKey } from "../src/calendar";

const pageHtml = readFileSync(new FileUrl("../index.html", import.meta.url), "utf8");

let lastWindow: Window | null = null;

/**
 * A fresh document holding the page's own markup (without its script). Each app gets its own,
 * so the page-wide listeners of one test's app never reach the next test's page.
 */
export function loadPage(): Document {
  const body = /<body[^>]*>([\s\S]*)<\/body>/.exec(pageHtml);
  if (!body) throw new Error("index.html has no body");
  void lastWindow?.happyDOM.close();
  lastWindow = new Window({ url: "http://127.0.0.1/" });
  const doc = lastWindow.document as unknown as Document;
  doc.body.innerHTML = body[1].replace(/<script[\s\S]*?<\/script>/g, "");
  return doc;
}

/** Local time on a fixed Wednesday, 4 March 2026. */
export function at(hhmm: string, day = 4): number {
  const [h, m] = hhmm.split(":").map(Number);
  return new Date(2026, 2, day, h, m, 0, 0).getTime();
}

/** The parts around the cards and engine, as a rig stands them in. */
export interface Around {
  render(): void;
  startFocus(): void;
  clockSummary(def: WuggleDef): string;
  endFocus(preview: boolean): void;
  collectMissed(): void;
  fireMemos(occurrences: boolean): void;
  perfectWeekDue(): boolean;
  isHidden(): boolean;
}

/** The page, state, cards and engine, and what the stand-ins have been asked. */
export interface Core {
  S: SavedState;
  doc: Document;
  /** The page's listed elements, as the app gets them. */
  page: PageElements;
  /** Any element by id, the script-built ones too. */
  $: (id: string) => HTMLElement;
  cards: Cards;
  engine: Engine;
  bridge: DesktopBridge;
  sound: { unlockAudio(): void; chime(): void };
  nextArt: (id: string) => string;
  persist: () => void;
  commit: () => void;
  notes: Array<[string, string]>;
  popUps: number;
  restores: number;
  saves: number;
  calls: string[];
  /** Moves the fake clock on, running due timers and ticking the engine each second. */
  run(ms: number): void;
}

/** Builds the core on a fresh page and starts the engine's tick; `around` is called lazily. */
export function makeCore(
  opts: { now: number; state?: Record<string, unknown>; random?: () => number },
  around: Around,
): Core {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(opts.now);
  const doc = loadPage();
  const S = normaliseState(opts.state ?? {}, opts.now);
  const $ = (id: string) => doc.getElementById(id) as HTMLElement;
  let n = 0;
  const core = {
    S,
    doc,
    page: pageElements(doc),
    $,
    notes: [] as Array<[string, string]>,
    popUps: 0,
    restores: 0,
    saves: 0,
    calls: [] as string[],
    nextArt: (id: string) => `<svg class="char ${id}"><clipPath id="clip${n++}"></clipPath></svg>`,
    run: (ms: number) => void vi.advanceTimersByTime(ms),
  } as Core;
  core.bridge = {
    init: async () => {},
    notify: async (t: string, b: string) => void core.notes.push([t, b]),
    popUp: async () => void core.popUps++,
    restore: async () => void core.restores++,
    setTray: async () => {},
    showApp: async () => {},
    setOnTop: async () => {},
  };
  core.sound = { unlockAudio() {}, chime: () => void core.calls.push("chime") };
  core.persist = () => void core.saves++;
  core.commit = () => {
    core.persist();
    around.render();
  };
  core.cards = createCards({
    S,
    clock: systemClock,
    timers: systemTimers,
    $: core.page,
    commit: core.commit,
    persist: core.persist,
    bridge: () => core.bridge,
    nextArt: core.nextArt,
    sound: core.sound,
    random: opts.random ?? (() => 0),
    score: () => ({ today: dayKey(Date.now()), persist: core.persist }),
    startFocus: () => around.startFocus(),
    clockSummary: (def) => around.clockSummary(def),
  });
  core.engine = createEngine({
    S,
    clock: systemClock,
    cards: core.cards,
    persist: core.persist,
    commit: core.commit,
    render: () => around.render(),
    endFocus: (p) => around.endFocus(p),
    collectMissed: () => around.collectMissed(),
    fireMemos: (occurrences) => around.fireMemos(occurrences),
    perfectWeekDue: () => around.perfectWeekDue(),
    isHidden: () => around.isHidden(),
    saves: () => core.saves,
  });
  systemTimers.setInterval(() => core.engine.engineTick(), 1_000);
  return core;
}

export interface Rig extends Core {
  renders: number;
  hidden: boolean;
  weekDue: boolean;
  /** A key press anywhere in the page. */
  key(name: string): void;
}

export function makeRig(opts: { now: number; state?: Record<string, unknown>; random?: () => number }): Rig {
  const rig = makeCore(opts, {
    render: () => void rig.renders++,
    startFocus: () => void rig.calls.push("startFocus"),
    clockSummary: () => "",
    endFocus: (p) => void rig.calls.push("endFocus:" + p),
    collectMissed: () => void rig.calls.push("collectMissed"),
    fireMemos: () => {},
    perfectWeekDue: () => rig.weekDue,
    isHidden: () => rig.hidden,
  }) as Rig;
  Object.assign(rig, { renders: 0, hidden: false, weekDue: false });
  rig.cards.attach(rig.doc);
  rig.key = (name) => {
    const view = rig.doc.defaultView as unknown as { KeyboardEvent: typeof KeyboardEvent };
    rig.doc.dispatchEvent(new view.KeyboardEvent("keydown", { key: name }));
  };
  return rig;
}
