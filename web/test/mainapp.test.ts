// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { at, loadPage } from "./engine-fixture";
import { pinTimeZone } from "./support/time-zone";
import { formatTime, startMainApp, type MainAppOptions } from "../src/mainapp";
import { cast } from "../src/cast";
import type { AppContext, SettingsPart } from "../src/app-context";
import { CloudSync } from "../src/account/cloudsync";
import { FakeBackend } from "./support/fake-backend";
import { todayPart } from "../src/today";
import type { SavedState } from "../src/state";

pinTimeZone("Europe/Berlin");

afterEach(() => {
  vi.useRealTimers();
});

const MIN = 60_000;

/** Stands in for the settings cards: the `on-` switch and `next-` text the render pass writes. */
const settingsCards = (app: AppContext): SettingsPart => ({
  attach() {},
  buildCards() {
    const grid = app.doc.getElementById("grid")!;
    grid.innerHTML = cast
      .map((m) => `<div class="card"><input type="checkbox" id="on-${m.id}"><span id="next-${m.id}"></span></div>`)
      .join("");
  },
  attachGeneral() {},
  refill() {},
});

function start(now: number, state: Record<string, unknown> = {}, extra: Partial<MainAppOptions> = {}) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(now);
  const doc = loadPage();
  const saves: SavedState[] = [];
  const running = startMainApp(state, {
    doc,
    save: (s) => void saves.push(s),
    random: () => 0,
    parts: { settings: settingsCards },
    ...extra,
  });
  const $ = (id: string) => doc.getElementById(id)!;
  const ring = (id: string) => ({
    text: $("ringt-" + id).textContent,
    offset: Number(($("arc-" + id) as unknown as SVGElement).style.strokeDashoffset),
    // The settings card's line and the card, once Settings has been opened.
    next: doc.getElementById("next-" + id)?.textContent,
    off: $(`row`).querySelector(`[data-try="${id}"]`)!.classList.contains("off"),
    sleep: $(`row`).querySelector(`[data-try="${id}"]`)!.classList.contains("sleep"),
    cardSleep: doc
      .getElementById("on-" + id)
      ?.closest(".card")
      ?.classList.contains("sleep"),
  });
  const openSettings = () => running.app.showSettings(true);
  return { ...running, saves, $, ring, doc, S: running.api.S, openSettings };
}

describe("start-up", () => {
  it("builds the shelf once: six buttons, six labels, rings under the five wuggles", () => {
    const a = start(at("10:00"));
    const buttons = [...a.$("row").querySelectorAll("button.wuggle")];
    expect(buttons.map((b) => b.getAttribute("data-try"))).toEqual([
      "stretch",
      "water",
      "eyes",
      "posture",
      "clock",
      "memo",
    ]);
    expect(buttons[1].getAttribute("aria-label")).toBe("Show Vozi's reminder now");
    expect(a.$("labels").querySelectorAll(".lab")).toHaveLength(6);
    expect(a.$("labels").querySelectorAll("svg.ring")).toHaveLength(5);
    expect(a.$("memoNext").getAttribute("data-goto")).toBe("memos");
    // The water drawing's clip id is page-unique: the shelf took numbers 0 to 5.
    expect(a.$("row").innerHTML).toContain('id="clip1"');
    const first = buttons[0];
    a.app.render();
    vi.advanceTimersByTime(5_000);
    expect(a.$("row").querySelector("button.wuggle")).toBe(first);
  });

  it("offers the five members of the main app; a card comes up at its due time, between two ticks", () => {
    const a = start(at("10:00"), { b: { stretch: { next: at("10:00") + 2_500 } } });
    expect(Object.keys(a.api).sort()).toEqual(["S", "isShowing", "plan", "show", "takeSynced"]);
    // The plan reads the live state on the app's clock: the stretch wuggle due in 2.5 s comes first.
    expect(a.api.plan()[0]).toMatchObject({ wuggle: "stretch", due_at: new Date(at("10:00") + 2_500).toISOString() });
    vi.advanceTimersByTime(2_499);
    expect(a.api.isShowing()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(a.api.isShowing()).toBe(true);
    expect(a.$("popTitle").textContent).toBe("Stretch time!");
  });

  it("a tick that throws does not stop the ticks after it", () => {
    let fail = false;
    const clock = {
      now: () => {
        if (fail) {
          fail = false;
          throw new Error("a fault in one tick");
        }
        return Date.now();
      },
    };
    const a = start(at("10:00"), { b: { stretch: { next: at("10:00") + 5_000 } } }, { clock });
    fail = true;
    expect(() => vi.advanceTimersByTime(1_000)).toThrow("a fault in one tick");
    vi.advanceTimersByTime(4_000);
    expect(a.api.isShowing()).toBe(true);
  });

  it("ticks on the whole second from a start between two seconds, so a time on the minute is seen at once", () => {
    const memo = {
      id: "m1",
      text: "Call Ana",
      mode: "weekly",
      days: [0, 1, 2, 3, 4, 5, 6],
      times: ["10:00"],
      on: true,
    };
    const a = start(at("10:00") - 60_000 + 300, { memos: [memo] });
    vi.advanceTimersByTime(60_000 - 300 - 1);
    expect(a.api.isShowing()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(a.api.isShowing()).toBe(true);
  });

  it("builds the settings page when it first opens, from the state as it is then", () => {
    const a = start(at("10:00"), { work: { on: true, start: "08:30", end: "17:00", days: [1, 2, 3] } }, { parts: {} });
    const field = (id: string) => a.$(id) as HTMLInputElement;
    // Home pays for none of it: no cards, no memo form, the fields plain.
    expect(a.$("grid").children.length).toBe(0);
    expect(a.$("memoTimes").children.length).toBe(0);
    expect(field("workStart").type).toBe("text");
    expect(field("targetIn").type).toBe("text");
    // Changed before Settings ever opens, as a tray click or a late save would.
    a.S.b.water.on = false;
    a.S.b.posture.every = 40;
    a.S.target = 12;
    a.app.commit();
    a.openSettings();
    expect(a.$("settings").hidden).toBe(false);
    expect(a.$("grid").querySelectorAll(".card").length).toBe(cast.length);
    expect(field("on-water").checked).toBe(false);
    expect(field("on-stretch").checked).toBe(true);
    expect(field("ev-posture").value).toBe("40");
    expect(a.ring("water").next).toBe("Switched off");
    expect([field("workStart").type, field("workStart").value]).toEqual(["text", "08:30"]);
    expect([field("workEnd").type, field("workEnd").value]).toEqual(["text", "17:00"]);
    expect([field("targetIn").type, field("targetIn").value]).toEqual(["number", "12"]);
    expect(field("memoDate").type).toBe("date");
    expect(a.$("memoTimes").querySelectorAll("input.time").length).toBe(1);
    expect(a.$("workNote").textContent).toMatch(/^Working now/);
    // Built once: back and in again keeps the same cards.
    const card = a.$("grid").firstElementChild;
    a.app.showSettings(false);
    a.openSettings();
    expect(a.$("grid").firstElementChild).toBe(card);
  });

  it("the shelf's buttons show their previews until the settings page wires them", () => {
    const a = start(at("10:00"), {}, { parts: {} });
    (a.$("row").querySelector('[data-try="memo"]') as HTMLElement).click();
    expect(a.$("popText").textContent).toBe("This is how your memos will look. Add your own in Settings.");
    expect(a.$("stage").dataset.preview).toBe("1");
  });
});

describe("the render pass", () => {
  it("moves the rings together, on a five-second grid", () => {
    const a = start(at("10:00"), {
      b: { water: { every: 5, next: at("10:05") }, eyes: { every: 10, next: at("10:10") } },
    });
    const arcs = () => [a.ring("water").offset, a.ring("eyes").offset];
    const first = arcs();
    const seen: number[][] = [];
    for (let s = 1; s <= 10; s++) {
      vi.advanceTimersByTime(1_000);
      seen.push(arcs());
    }
    // 10:00:01-04 as at 10:00:00; both moved at 10:00:05, and again at 10:00:10.
    expect(seen.slice(0, 4)).toEqual([first, first, first, first]);
    expect(seen[4][0]).toBeGreaterThan(first[0]);
    expect(seen[4][1]).toBeGreaterThan(first[1]);
    expect(seen.slice(5, 9)).toEqual([seen[4], seen[4], seen[4], seen[4]]);
    expect(seen[9][1]).toBeGreaterThan(seen[4][1]);
  });

  it("an unchanged tick renders and saves nothing; a change, a turning text or the clock going back renders", () => {
    let renders = 0;
    const counted = (app: AppContext) => {
      const today = todayPart(app);
      return { ...today, renderToday: () => void (renders++, today.renderToday()) };
    };
    const far = { next: at("11:00") };
    // Water's "6m" turns to "5m" at 10:00:32.5, off the rings' five-second grid.
    const a = start(
      at("10:00"),
      { b: { stretch: far, water: { every: 10, next: at("10:05") + 32_500 }, eyes: far, posture: far } },
      { parts: { settings: settingsCards, today: counted } },
    );
    // The first render's save of the day leaves one render for the first tick.
    vi.advanceTimersByTime(1_000);
    const saved = a.saves.length;
    renders = 0;
    vi.advanceTimersByTime(28_000);
    // Only on the grid: 10:00:05, :10, :15, :20, :25.
    expect(renders).toBe(5);
    vi.advanceTimersByTime(3_000);
    expect(a.ring("water").text).toBe("6m");
    vi.advanceTimersByTime(1_000);
    expect(a.ring("water").text).toBe("5m");
    renders = 0;
    vi.advanceTimersByTime(1_000);
    expect(renders).toBe(0);
    a.app.persist();
    vi.advanceTimersByTime(1_000);
    expect(renders).toBe(1);
    // Set back by a minute: the next tick renders, though no step lies ahead of the last one.
    vi.setSystemTime(Date.now() - MIN);
    vi.advanceTimersByTime(1_000);
    expect(renders).toBe(2);
    expect(a.saves.length).toBe(saved + 1);
  });

  it("waits while the page is hidden and catches up as it comes back into view", () => {
    const a = start(at("10:00"), { b: { water: { next: at("10:30") } } });
    expect(a.ring("water").text).toBe("30m");
    let hidden = true;
    Object.defineProperty(a.doc, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    a.doc.dispatchEvent(new Event("visibilitychange"));
    vi.advanceTimersByTime(10 * 60_000);
    expect(a.ring("water").text).toBe("30m");
    hidden = false;
    a.doc.dispatchEvent(new Event("visibilitychange"));
    expect(a.ring("water").text).toBe("20m");
  });

  it("turns the day while the page is hidden: the tally and streak roll and today's entry is saved, nothing drawn", () => {
    const a = start(at("23:59"), {
      tally: { date: "2026-3-4", counts: { stretch: 2 } },
      streak: { cur: 2, best: 4, day: "2026-3-4" },
    });
    Object.defineProperty(a.doc, "visibilityState", { configurable: true, get: () => "hidden" });
    const saved = a.saves.length;
    vi.advanceTimersByTime(2 * MIN);
    expect(a.S.tally).toEqual({ date: "2026-3-5", counts: {}, skips: {} });
    expect(a.S.streak).toMatchObject({ cur: 0, best: 4, day: "2026-3-5" });
    expect(a.S.days["2026-3-4"].stretch).toEqual([2, 0]);
    expect(a.S.days["2026-3-5"].stretch).toEqual([0, 0]);
    expect(a.saves.length).toBeGreaterThan(saved);
    expect(a.$("streakNow").textContent).toBe("2");
  });

  it("an interval past due shows an empty ring and 0m; one further ahead than its interval a full ring", () => {
    const a = start(at("10:00"), { b: { water: { next: at("09:55") }, eyes: { next: at("11:00") } } });
    a.openSettings();
    a.S.b.water.next = at("09:55");
    a.app.render();
    expect(a.ring("water")).toMatchObject({ text: "0m", offset: 138.2 });
    expect(a.ring("eyes")).toMatchObject({ text: "1h", offset: 0, next: "Next at " + formatTime(at("11:00")) });
    expect(a.ring("stretch").offset).toBeCloseTo(0, 6);
  });

  it("the daily wuggle's ring shows its time and empties over its last four hours", () => {
    const a = start(at("15:30"));
    a.openSettings();
    expect(a.ring("clock")).toMatchObject({ text: "17:30", next: "Next: today at " + formatTime(at("17:30")) });
    expect(a.ring("clock").offset).toBeCloseTo(138.2 / 2, 0);
  });

  it.each([
    ["no working day", { days: [] }, "Pick at least one working day."],
    [
      "a finish not after the start",
      { days: [], start: "10:00", end: "10:00" },
      "The finish time needs to be after the start time.",
    ],
  ])("%s: the note, and the interval wuggles rest outside working hours", (_name, work, note) => {
    const a = start(at("10:00"), { work: { on: true, start: "09:00", end: "17:30", ...work } });
    a.openSettings();
    expect(a.$("workNote").textContent).toBe(note);
    expect(a.ring("stretch")).toMatchObject({
      text: "zzz",
      sleep: true,
      cardSleep: true,
      next: "Outside working hours",
    });
  });

  it("off duty the interval wuggles say when they are back", () => {
    const a = start(at("18:00"));
    a.openSettings();
    expect(a.$("workNote").textContent).toBe(
      "Off duty. Wuggles start fresh tomorrow at " + formatTime(at("09:00", 5)) + ", with no backlog.",
    );
    expect(a.ring("posture").next).toBe("Back tomorrow at " + formatTime(at("09:00", 5)));
    expect(a.ring("clock")).toMatchObject({ sleep: true, next: "Next: Thu at " + formatTime(at("17:30", 5)) });
  });

  it("with working hours off reminders run all day", () => {
    const a = start(at("03:00", 8), { work: { on: false } });
    a.openSettings();
    expect(a.$("workNote").textContent).toBe("Reminders run all day, every day.");
    expect(a.ring("stretch").sleep).toBe(false);
  });

  it("paused: the banner, 'Paused' rings, and the daily wuggle paused only when due within the pause", () => {
    const a = start(at("17:00"));
    a.openSettings();
    a.app.engine.pause();
    expect(a.$("paused").hidden).toBe(false);
    expect(a.$("pausedText").textContent).toBe("All wuggles are napping until " + formatTime(at("18:00")) + ".");
    expect(a.ring("water")).toMatchObject({ text: "zzz", sleep: true, next: "Paused" });
    expect(a.ring("clock").next).toBe("Paused");
    a.S.b.clock.next = at("17:30", 5);
    a.app.render();
    expect(a.ring("clock").next).toMatch(/^Next: Thu at /);
    a.$("resumeBtn").click();
    expect(a.$("paused").hidden).toBe(true);
  });

  it("focus time alone shows no banner but pauses the interval wuggles", () => {
    const a = start(at("10:00"), { focus: { on: true, start: at("09:30"), end: 0 } });
    a.openSettings();
    expect(a.$("paused").hidden).toBe(true);
    expect(a.ring("eyes").next).toBe("Paused");
    expect(a.ring("clock").next).toMatch(/^Next: today at /);
  });

  it("the daily wuggle with no day is off", () => {
    const a = start(at("10:00"), { b: { clock: { on: true, days: [] } } });
    a.openSettings();
    expect(a.ring("clock")).toMatchObject({ text: "off", offset: 138.2, off: true, next: "Pick at least one day" });
  });

  it("a switched-off wuggle reads off", () => {
    const a = start(at("10:00"), { b: { water: { on: false } } });
    a.openSettings();
    expect(a.ring("water")).toMatchObject({
      text: "off",
      offset: 138.2,
      off: true,
      sleep: false,
      next: "Switched off",
    });
  });

  it("the memo chip: '+' with no memo ahead, the time today without AM/PM, a weekday later on", () => {
    let next: number | null = null;
    const memos = () => ({
      attach() {},
      fireMemos() {},
      nextMemo: () => (next === null ? null : { at: next }),
      renderMemoList() {},
      freshenDraft() {},
      buildForm() {},
    });
    const a = start(at("10:00"), {}, { parts: { settings: settingsCards, memos } });
    expect(a.$("memoNext").textContent).toBe("+");
    expect(a.$("memoNext").getAttribute("aria-label")).toBe("Add a memo");
    next = at("14:05");
    a.app.render();
    expect(a.$("memoNext").textContent).toMatch(/^(14:05|2:05)$/);
    expect(a.$("memoNext").getAttribute("aria-label")).toBe("Next memo today at " + formatTime(next) + ". Open memos");
    next = at("08:00", 5);
    a.app.render();
    expect(a.$("memoNext").textContent).toBe("Thu");
  });

  it("rebuilds the memo list only while Settings is open, on a memo change or a new minute", () => {
    let builds = 0;
    const memos = () => ({
      attach() {},
      fireMemos() {},
      nextMemo: () => null,
      renderMemoList: () => void builds++,
      freshenDraft() {},
      buildForm() {},
    });
    const a = start(at("10:00"), {}, { parts: { settings: settingsCards, memos } });
    vi.advanceTimersByTime(120_000);
    expect(builds).toBe(0);
    a.$("settings").hidden = false;
    a.app.render();
    vi.advanceTimersByTime(59_000);
    expect(builds).toBe(1);
    a.S.memos.push({ id: "1", text: "x", mode: "once", date: "", days: [], times: [], on: true });
    a.app.render();
    expect(builds).toBe(2);
    vi.advanceTimersByTime(1_000);
    expect(builds).toBe(3);
  });

  it("a value being typed into the target field survives the tick", () => {
    const a = start(at("10:00"));
    const input = a.$("targetIn") as HTMLInputElement;
    a.$("app").hidden = false;
    a.$("settings").hidden = false;
    input.focus();
    input.value = "1";
    vi.advanceTimersByTime(3_000);
    expect(input.value).toBe("1");
    input.blur();
    vi.advanceTimersByTime(1_000);
    expect(input.value).toBe("10");
  });

  it("hats off sets the body's class", () => {
    const a = start(at("10:00"), { hats: false });
    expect(a.doc.body.classList.contains("nohats")).toBe(true);
    a.S.hats = true;
    a.app.commit();
    expect(a.doc.body.classList.contains("nohats")).toBe(false);
  });
});

describe("the tick's questions of the local time", () => {
  // The engine drops its time zone cache at each entry into script, so the first local-time
  // question of a tick costs a time zone lookup: a tick in which nothing changed asks none.
  const localGetters = ["getDay", "getDate", "getMonth", "getFullYear", "getHours", "getMinutes", "getTimezoneOffset"];
  function countLocal(): { count(): number } {
    const spies = localGetters.map((name) => vi.spyOn(Date.prototype, name as "getDay"));
    return { count: () => spies.reduce((n, s) => n + s.mock.calls.length, 0) };
  }
  const memo = (times: string[]) => ({
    id: "7",
    text: "Stand-up",
    mode: "weekly",
    date: "",
    days: [3],
    times,
    on: true,
  });
  // The tray's own refresh, every 30 s, is not the tick's.
  const tray = () => ({ trayUpdate() {} });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("a hidden tick asks none within a minute of an unchanged state; a new minute or a saved change asks again", () => {
    // Wednesday after the working day: off duty, the week's party time passed, a memo shown today.
    const a = start(
      at("18:00"),
      {
        work: { on: true, start: "09:00", end: "17:30", days: [1, 2, 3] },
        memos: [memo(["08:00", "21:00"])],
        memoFired: { "7|2026-03-04|08:00": 1 },
      },
      { parts: { settings: settingsCards, tray } },
    );
    Object.defineProperty(a.doc, "visibilityState", { configurable: true, get: () => "hidden" });
    vi.advanceTimersByTime(1_000);
    const local = countLocal();
    vi.advanceTimersByTime(58_000); // 18:00:02 to 18:00:59
    expect(local.count()).toBe(0);
    vi.advanceTimersByTime(1_000); // 18:01:00
    expect(local.count()).toBeGreaterThan(0);
    // Off duty the standing countdowns are saved each minute, a change: the next tick asks again.
    vi.advanceTimersByTime(1_000);
    const after = local.count();
    vi.advanceTimersByTime(58_000); // 18:01:02 to 18:01:59
    expect(local.count()).toBe(after);
    a.app.persist();
    vi.advanceTimersByTime(1_000);
    expect(local.count()).toBeGreaterThan(after);
  });

  it("a memo saved for the minute under way comes up at the next tick, not the next minute", () => {
    const a = start(at("10:00"));
    vi.advanceTimersByTime(20_000);
    a.S.memos.push(memo(["10:00"]) as (typeof a.S.memos)[number]);
    a.app.commit();
    vi.advanceTimersByTime(1_000);
    expect(a.app.cards.queue.current).toBe("memo:7@10:00");
  });
});

describe("the queue through the main app", () => {
  it("isShowing is false in the 400 ms gap and true through the celebration", () => {
    const a = start(at("10:00"), { streak: { cur: 9, best: 9, day: "2026-3-4" } });
    a.api.show("water");
    a.api.show("stretch");
    a.$("doneBtn").click(); // the tenth in a row: the party
    expect(a.api.isShowing()).toBe(true);
    vi.advanceTimersByTime(3_200);
    expect(a.api.isShowing()).toBe(false);
    vi.advanceTimersByTime(399);
    expect(a.api.isShowing()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(a.api.isShowing()).toBe(true);
  });
});

describe("memo cards across a reload", () => {
  const memo = (id: string, time: string) => ({
    id,
    text: "Memo " + id,
    mode: "weekly",
    date: "",
    days: [0, 1, 2, 3, 4, 5, 6],
    times: [time],
    on: true,
  });
  /** The state as last saved, as the device copy holds it for the next load of the page. */
  const stored = (a: ReturnType<typeof start>) => JSON.parse(JSON.stringify(a.saves.at(-1))) as Record<string, unknown>;

  it("a memo card up and one waiting, unanswered, come up again after the page is loaded anew; answered, never", () => {
    const quiet = Object.fromEntries(cast.map((m) => [m.id, { on: false }]));
    const a = start(at("10:00"), { b: quiet, memos: [memo("1", "10:00"), memo("2", "10:00")] });
    vi.advanceTimersByTime(1_000);
    expect(a.app.cards.queue.current).toBe("memo:1@10:00");
    expect(a.app.cards.queue.waiting).toEqual(["memo:2@10:00"]);
    expect(stored(a).memoOpen).toEqual(["memo:1@10:00", "memo:2@10:00"]);

    // Loaded anew half an hour later: both occurrences are long past and marked as shown.
    const b = start(at("10:30"), stored(a));
    vi.advanceTimersByTime(1_000);
    expect(b.app.cards.queue.current).toBe("memo:1@10:00");
    expect(b.app.cards.queue.waiting).toEqual(["memo:2@10:00"]);
    b.$("doneBtn").click();
    expect(stored(b).memoOpen).toEqual(["memo:2@10:00"]);
    vi.advanceTimersByTime(400);
    expect(b.app.cards.queue.current).toBe("memo:2@10:00");
    b.$("snoozeBtn").click();
    expect(stored(b).memoOpen).toEqual([]);

    // Answered before the next load: nothing comes up again but the snoozed card, at its time.
    const c = start(at("10:31"), stored(b));
    vi.advanceTimersByTime(60_000);
    expect(c.app.cards.queue.current).toBeNull();
    vi.advanceTimersByTime(4 * MIN);
    expect(c.app.cards.queue.current).toBe("memo:2@10:00");
  });

  it("a memo card dropped by the focus link is listed as missed, not kept open", () => {
    const quiet = Object.fromEntries(cast.map((m) => [m.id, { on: false }]));
    const a = start(at("10:00"), { b: quiet, memos: [memo("1", "10:00"), memo("2", "10:00")] });
    vi.advanceTimersByTime(1_000);
    a.$("focusLink").click();
    expect(a.S.focus.missed).toEqual(["Memo: Memo 2"]);
    expect(stored(a).memoOpen).toEqual([]);
  });
});

describe("the account write behind the save callback", () => {
  it("fires 1.5 s after a real change even while the held tick keeps saving", async () => {
    const backend = new FakeBackend();
    let sync: ReturnType<typeof CloudSync> | null = null;
    const a = start(
      at("18:00"), // off duty: the tick saves the standing countdowns
      {},
      {
        save: (s) => {
          sync ??= CloudSync(backend.client(), { id: "u" }, { storage: null });
          sync.save(s);
        },
      },
    );
    const writeTimes = () => [...new Set(backend.writes().map((w) => w.at))];
    await vi.advanceTimersByTimeAsync(10 * MIN);
    // The first save (the first render's, with today's day history) is written once; the
    // tick's saves after it change nothing the account keeps.
    expect(writeTimes()).toEqual([at("18:00") + 1_500]);
    a.S.target = 12;
    a.app.commit();
    const changed = Date.now();
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(writeTimes()).toEqual([at("18:00") + 1_500, changed + 1_500]);
  });
});

describe("another device's change taken in place", () => {
  const memo = (id: string, text: string) => ({
    id,
    text,
    mode: "weekly",
    days: [0, 1, 2, 3, 4, 5, 6],
    times: ["10:00"],
    on: true,
  });
  const state = () => ({
    work: { on: false, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] },
    memos: [memo("1", "Stand up"), memo("2", "Stretch the legs")],
  });

  it("the controls show it, all but the field being typed in; the memo draft and its focus stay", () => {
    const a = start(at("09:00"), state(), { parts: {} });
    a.openSettings();
    const typed = a.$("memoText") as HTMLTextAreaElement;
    typed.value = "Half-written";
    typed.dispatchEvent(new Event("input", { bubbles: true }));
    a.$("memoAddTime").click();
    a.doc.querySelector<HTMLElement>('[data-mmode="weekly"]')!.click();
    const addTime = a.$("memoAddTime");
    addTime.focus();
    const saves = a.saves.length;

    const from = { ...state(), sound: false, work: { ...state().work, start: "08:00" } };
    from.memos[0].text = "Stand up tall";
    const took = (b: Record<string, unknown>) => a.api.takeSynced({ ...from, b });
    took({ water: { on: false }, eyes: { every: 25 } });

    expect([(a.$("soundOn") as HTMLInputElement).checked, (a.$("workStart") as HTMLInputElement).value]).toEqual([
      false,
      "08:00",
    ]);
    const [water, every] = [a.$("on-water"), a.$("ev-eyes")] as HTMLInputElement[];
    expect([water.checked, every.value]).toEqual([false, "25"]);
    expect(a.$("memoList").textContent).toContain("Stand up tall");
    // The draft as it was: text, two times, weekly; the focus where it was.
    expect(typed.value).toBe("Half-written");
    expect(a.$("memoTimes").querySelectorAll("[data-mtime]")).toHaveLength(2);
    expect(a.doc.querySelector('[data-mmode="weekly"]')!.getAttribute("aria-pressed")).toBe("true");
    expect(a.doc.activeElement).toBe(addTime);
    expect(a.saves.length).toBeGreaterThan(saves);

    // An interval being typed keeps what is typed, and is set by it as the focus leaves (the
    // browser's change comes first); one merely visited shows the new value as it is left.
    every.focus();
    every.value = "35";
    took({ water: { on: true }, eyes: { every: 30 } });
    expect([water.checked, every.value]).toEqual([true, "35"]);
    every.dispatchEvent(new Event("change", { bubbles: true }));
    every.blur();
    expect([every.value, a.S.b.eyes.every]).toEqual(["35", 35]);
    every.focus();
    took({ eyes: { every: 40 } });
    took({ eyes: { every: 45 } });
    expect(every.value).toBe("35");
    every.blur();
    expect(every.value).toBe("45");
    // The draft saves as typed.
    a.$("memoSave").click();
    expect(a.S.memos.map((m) => m.text)).toEqual(["Stand up tall", "Stretch the legs", "Half-written"]);
  });

  it("nothing changed: no render, no save", () => {
    const a = start(at("09:00"), state());
    const saves = a.saves.length;
    a.api.takeSynced(structuredClone(a.S));
    expect(a.saves.length).toBe(saves);
  });

  it("the card on screen stays; queued cards of a wuggle switched off or a memo removed elsewhere go", () => {
    const a = start(at("09:00"), state());
    a.api.show("water");
    a.api.show("memo:2@09:00");
    a.api.show("eyes");
    a.api.show("stretch");
    const off = { on: false };
    a.api.takeSynced({ ...state(), memos: [memo("1", "Stand up")], b: { water: off, eyes: off } });
    expect(a.app.cards.queue.current).toBe("water");
    expect(a.app.cards.queue.waiting).toEqual(["stretch"]);
    expect(a.$("stage").hidden).toBe(false);
    a.$("doneBtn").click();
    vi.advanceTimersByTime(400);
    expect(a.app.cards.queue.current).toBe("stretch");
  });
});
