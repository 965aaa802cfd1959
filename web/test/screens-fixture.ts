// The home and settings screens on the page's real markup, with the real cards and engine, on a
// fake clock; the bridge, sound and save callback are stood in. Each rig has a page of its own.
import { systemClock, systemTimers } from "../src/engine/clock";
import type { AppContext, FocusPart, MemoPart, SettingsPart, TodayPart } from "../src/app-context";
import { focusPart } from "../src/focuscard";
import { memosPart } from "../src/memoform";
import { settingsPart, showSettings } from "../src/settings";
import { attachTimeFields } from "../src/timefield";
import { typeFields } from "../src/ui";
import { todayPart } from "../src/today";
import { makeCore, type Core } from "./engine-fixture";

/** An element's text, empty when it is missing. */
export const text = (el: Element | null) => el?.textContent ?? "";

/** A one-off memo at 10:05 on Wednesday 4 March 2026, with fields overridden as given. */
export const memo = (over: Record<string, unknown> = {}) => ({
  id: "17",
  text: "Team call",
  mode: "once",
  date: "2026-03-04",
  days: [],
  times: ["10:05"],
  on: true,
  ...over,
});

export interface Screens extends Core {
  app: AppContext;
  today: TodayPart;
  settings: SettingsPart;
  memos: MemoPart;
  focus: FocusPart;
  click(el: Element | null): void;
  change(el: Element | null, value?: string | boolean): void;
}

export function makeScreens(opts: { now: number; state?: Record<string, unknown> }): Screens {
  const render = () => {
    rig.memos.renderMemoList();
    rig.today.renderToday();
    rig.focus.renderFocus();
  };
  const rig = makeCore(opts, {
    render,
    startFocus: () => rig.focus.startFocus(),
    clockSummary: (def) => rig.today.clockSummary(def),
    endFocus: (p) => rig.focus.endFocus(p),
    collectMissed: () => rig.focus.collectMissed(),
    fireMemos: (occurrences) => rig.memos.fireMemos(occurrences),
    perfectWeekDue: () => rig.today.perfectWeekDue(),
    isHidden: () => false,
  }) as Screens;
  const { S, doc, page, nextArt, persist, commit, cards, engine, bridge, sound } = rig;
  const app: AppContext = {
    S,
    clock: systemClock,
    timers: systemTimers,
    doc,
    $: page,
    nextArt,
    persist,
    commit,
    render,
    cards,
    engine,
    bridge,
    focus: {
      startFocus: () => rig.focus.startFocus(),
      endFocus: (p) => rig.focus.endFocus(p),
    },
    showSettings: (open) => showSettings(app, open),
    sound,
  };
  Object.assign(rig, {
    app,
    today: todayPart(app),
    settings: settingsPart(app),
    memos: memosPart(app),
    focus: focusPart(app),
  });
  // The settings page as the app builds it when it first opens, built here at once.
  rig.settings.attach();
  rig.memos.attach();
  rig.focus.attach();
  rig.settings.attachGeneral();
  typeFields(page.settings);
  rig.settings.buildCards();
  rig.memos.buildForm();
  cards.attach(doc);
  attachTimeFields(doc);
  render();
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
