import { beforeAll, describe, expect, it, vi } from "vitest";
import { commit, normaliseMemo, normaliseState, persist, saveCycle, type SavedState } from "../src/state";
import { local, pinTimeZone } from "./support/time-zone";

beforeAll(() => pinTimeZone("Europe/Berlin"));

// Wednesday 14 January 2026, 10:00 local.
const now = () => local(2026, 1, 14, 10);
const load = (stored: unknown) => normaliseState(stored, now());

function defaults(): SavedState {
  const t = now();
  return {
    work: { on: true, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] },
    hats: true,
    front: true,
    sound: true,
    pausedUntil: 0,
    b: {
      stretch: { on: true, every: 60, next: t + 60 * 60_000 },
      water: { on: true, every: 45, next: t + 45 * 60_000 },
      eyes: { on: true, every: 20, next: t + 20 * 60_000 },
      posture: { on: true, every: 30, next: t + 30 * 60_000 },
      clock: { on: true, every: 240, next: local(2026, 1, 14, 17, 30), at: "17:30", days: [1, 2, 3, 4, 5] },
    },
    memos: [],
    memoFired: {},
    memoSnooze: {},
    memoOpen: [],
    focus: { on: false, start: 0, end: 0, mode: "manual", mins: 45, from: "", to: "", missed: [] },
    hist: {},
    tally: { date: "2026-1-14", counts: {}, skips: {} },
    days: {},
    streak: { cur: 0, best: 0, day: "" },
    hit: {},
    weekParty: "",
    target: 10,
  };
}

describe("normaliseState", () => {
  it.each([
    ["an empty record", {}],
    ["nothing", undefined],
    ["null", null],
    ["a list", [1, 2]],
    ["a text", "{}"],
    ["a number", 7],
    ["a record of nulls", { work: null, b: null, memos: null, focus: null, tally: null, streak: null, target: null }],
    ["a record of lists", { work: [], b: [], memos: {}, focus: [], tally: [], days: [], streak: [], hit: [] }],
  ])("gives every default from %s", (_, stored) => {
    const s = load(stored);
    expect(s).toEqual(defaults());
    expect(Object.keys(s)).toEqual(Object.keys(defaults()));
  });

  it("drops fields it does not list, `_dirty` among them", () => {
    const s = load({ _dirty: true, extra: 1, b: { ghost: { on: false }, stretch: { every: 10, bogus: 1 } } });
    expect(s).not.toHaveProperty("_dirty");
    expect(s).not.toHaveProperty("extra");
    expect(Object.keys(s.b)).toEqual(["stretch", "water", "eyes", "posture", "clock"]);
    expect(s.b.stretch).toEqual({ on: true, every: 10, next: now() + 10 * 60_000 });
  });

  type Case = [string, Record<string, unknown>, (s: SavedState) => unknown, unknown];
  const table: Case[] = [
    // target: rounded halves up, 0 or no number gives 10, then 3..100
    ["target 0", { target: 0 }, (s) => s.target, 10],
    ["target 0.4", { target: 0.4 }, (s) => s.target, 10],
    ["target 1", { target: 1 }, (s) => s.target, 3],
    ["target 2.5", { target: 2.5 }, (s) => s.target, 3],
    ["target 12.5", { target: 12.5 }, (s) => s.target, 13],
    ["target -4", { target: -4 }, (s) => s.target, 3],
    ["target 250", { target: 250 }, (s) => s.target, 100],
    ["target text 12", { target: "12" }, (s) => s.target, 12],
    ["target true", { target: true }, (s) => s.target, 10],
    ["target [12]", { target: [12] }, (s) => s.target, 10],
    ["target junk text", { target: "lots" }, (s) => s.target, 10],
    // every: as a number or the cast's, then clampEvery
    ["every 0", { b: { stretch: { every: 0 } } }, (s) => s.b.stretch.every, 60],
    ["every 2", { b: { stretch: { every: 2 } } }, (s) => s.b.stretch.every, 5],
    ["every 7.5", { b: { stretch: { every: 7.5 } } }, (s) => s.b.stretch.every, 8],
    ["every 300", { b: { water: { every: 300 } } }, (s) => s.b.water.every, 240],
    ["every text 25", { b: { eyes: { every: "25" } } }, (s) => s.b.eyes.every, 25],
    ["every true", { b: { eyes: { every: true } } }, (s) => s.b.eyes.every, 20],
    ["every null", { b: { posture: { every: null } } }, (s) => s.b.posture.every, 30],
    ["clock without every", { b: { clock: {} } }, (s) => s.b.clock.every, 240],
    // switches: true unless false
    ["hats false", { hats: false }, (s) => s.hats, false],
    ["hats 0", { hats: 0 }, (s) => s.hats, true],
    ["sound text false", { sound: "false" }, (s) => s.sound, true],
    ["front null", { front: null }, (s) => s.front, true],
    ["wuggle off", { b: { water: { on: false } } }, (s) => s.b.water.on, false],
    ["wuggle on 0", { b: { water: { on: 0 } } }, (s) => s.b.water.on, true],
    // pause
    ["pausedUntil text", { pausedUntil: "1800000000000" }, (s) => s.pausedUntil, 1_800_000_000_000],
    ["pausedUntil past stays", { pausedUntil: 5 }, (s) => s.pausedUntil, 5],
    ["pausedUntil true", { pausedUntil: true }, (s) => s.pausedUntil, 0],
    ["pausedUntil beyond any date", { pausedUntil: 1e20 }, (s) => s.pausedUntil, 0],
    ["next beyond any date", { b: { water: { next: 1e17 } } }, (s) => s.b.water.next - now(), 45 * 60_000],
    ["focus end beyond any date", { focus: { end: 1e20 } }, (s) => s.focus.end, 0],
    // working hours
    ["work days []", { work: { days: [] } }, (s) => s.work.days, []],
    ["work days text", { work: { days: "1,2" } }, (s) => s.work.days, [1, 2, 3, 4, 5]],
    ["work days out of range", { work: { days: [1, 7, -1, 3, 3] } }, (s) => s.work.days, [1, 3, 3]],
    ["work days odd types", { work: { days: ["2", 4.5, true, null, [3], 6] } }, (s) => s.work.days, [2, 6]],
    ["work start 9:00", { work: { start: "9:00" } }, (s) => s.work.start, "09:00"],
    ["work start 08:15", { work: { start: "08:15" } }, (s) => s.work.start, "08:15"],
    ["work end 24:00", { work: { end: "24:00" } }, (s) => s.work.end, "24:00"],
    ["work end number", { work: { end: 1730 } }, (s) => s.work.end, "17:30"],
    ["work off", { work: { on: false } }, (s) => s.work.on, false],
    // daily member
    ["clock at", { b: { clock: { at: "18:05" } } }, (s) => s.b.clock.at, "18:05"],
    ["clock at junk", { b: { clock: { at: "6pm" } } }, (s) => s.b.clock.at, "17:30"],
    ["clock days []", { b: { clock: { days: [] } } }, (s) => s.b.clock.days, []],
    ["clock days null", { b: { clock: { days: null } } }, (s) => s.b.clock.days, [1, 2, 3, 4, 5]],
    ["interval member has no at", { b: { stretch: { at: "10:00", days: [1] } } }, (s) => "at" in s.b.stretch, false],
    // focus
    ["focus mins 0", { focus: { mins: 0 } }, (s) => s.focus.mins, 45],
    ["focus mins 3", { focus: { mins: 3 } }, (s) => s.focus.mins, 5],
    ["focus mins 600", { focus: { mins: 600 } }, (s) => s.focus.mins, 480],
    ["focus mins 47.5", { focus: { mins: 47.5 } }, (s) => s.focus.mins, 47.5],
    ["focus mins text", { focus: { mins: "90" } }, (s) => s.focus.mins, 90],
    ["focus on text", { focus: { on: "yes" } }, (s) => s.focus.on, true],
    ["focus on 1", { focus: { on: 1 } }, (s) => s.focus.on, true],
    ["focus on 0", { focus: { on: 0 } }, (s) => s.focus.on, false],
    ["focus on empty text", { focus: { on: "" } }, (s) => s.focus.on, false],
    ["focus on object", { focus: { on: {} } }, (s) => s.focus.on, false],
    ["focus mode timer", { focus: { mode: "timer" } }, (s) => s.focus.mode, "timer"],
    ["focus mode Range", { focus: { mode: "Range" } }, (s) => s.focus.mode, "manual"],
    ["focus range", { focus: { from: "7:00", to: "12:30" } }, (s) => [s.focus.from, s.focus.to], ["", "12:30"]],
    ["focus start text", { focus: { start: "1700000000000" } }, (s) => s.focus.start, 1_700_000_000_000],
    ["focus end junk", { focus: { end: "soon" } }, (s) => s.focus.end, 0],
    [
      "focus missed",
      { focus: { missed: ["a", 2, true, "d", "e", "f", "g", "h", "i", "j", "k", "l"] } },
      (s) => s.focus.missed,
      ["a", "2", "true", "d", "e", "f", "g", "h", "i", "j"],
    ],
    ["focus missed text", { focus: { missed: "a" } }, (s) => s.focus.missed, []],
    // maps kept when objects
    ["memoFired kept", { memoFired: { "1|2026-01-14|09:00": 1 } }, (s) => s.memoFired, { "1|2026-01-14|09:00": 1 }],
    ["memoFired list", { memoFired: [1] }, (s) => s.memoFired, {}],
    ["memoSnooze kept", { memoSnooze: { "memo:1@09:00": 5 } }, (s) => s.memoSnooze, { "memo:1@09:00": 5 }],
    [
      "memoOpen keeps memo keys once, drops previews and junk",
      { memoOpen: ["memo:1@09:00", "memo:1@09:00", "water", "memo:2@preview", 3, "memo:2@10:30"] },
      (s) => s.memoOpen,
      ["memo:1@09:00", "memo:2@10:30"],
    ],
    ["memoOpen text", { memoOpen: "memo:1@09:00" }, (s) => s.memoOpen, []],
    ["hit kept", { hit: { "2026-1-13": 1 } }, (s) => s.hit, { "2026-1-13": 1 }],
    ["hit text", { hit: "2026-1-13" }, (s) => s.hit, {}],
    ["weekParty kept", { weekParty: "2026-1-12" }, (s) => s.weekParty, "2026-1-12"],
    ["weekParty number", { weekParty: 5 }, (s) => s.weekParty, ""],
    // streak
    [
      "streak text numbers",
      { streak: { cur: "4", best: "9", day: "2026-1-14" } },
      (s) => s.streak,
      { cur: 4, best: 9, day: "2026-1-14" },
    ],
    [
      "streak of an earlier day stays",
      { streak: { cur: 3, best: 5, day: "2026-1-2" } },
      (s) => s.streak,
      { cur: 3, best: 5, day: "2026-1-2" },
    ],
    ["streak junk", { streak: { cur: null, best: [], day: 7 } }, (s) => s.streak, { cur: 0, best: 0, day: "" }],
  ];

  it.each(table)("%s", (_, stored, pick, expected) => {
    expect(pick(load(stored))).toEqual(expected);
  });

  describe("due times", () => {
    it.each([
      ["a due time 9 minutes past stays", -9 * 60_000, -9 * 60_000],
      ["one exactly 10 minutes past is set anew", -10 * 60_000, 60 * 60_000],
      ["an older one is set anew", -3 * 3_600_000, 60 * 60_000],
      ["a future one stays", 5 * 60_000, 5 * 60_000],
    ])("%s", (_, storedOffset, expectedOffset) => {
      const s = load({ b: { stretch: { next: now() + storedOffset } } });
      expect(s.b.stretch.next - now()).toBe(expectedOffset);
    });

    it("sets a stale daily due time from the stored daily time and days", () => {
      // Wednesday 10:00; daily at 08:00 on Wednesdays only -> next Wednesday.
      const s = load({ b: { clock: { at: "08:00", days: [3], next: 0 } } });
      expect(s.b.clock.next).toBe(local(2026, 1, 21, 8));
    });

    it("reads a due time stored as numeric text, and not one stored as junk", () => {
      const t = now() + 60_000;
      expect(load({ b: { water: { next: String(t) } } }).b.water.next).toBe(t);
      expect(load({ b: { water: { next: true } } }).b.water.next).toBe(now() + 45 * 60_000);
    });
  });

  describe("tally and day history", () => {
    it("keeps today's tally, with its counts as numbers", () => {
      const s = load({ tally: { date: "2026-1-14", counts: { stretch: "3", water: 2, eyes: null } } });
      expect(s.tally).toEqual({ date: "2026-1-14", counts: { stretch: 3, water: 2, eyes: 0 }, skips: {} });
      s.tally.counts.stretch += 1;
      expect(s.tally.counts.stretch).toBe(4);
    });

    it.each([
      ["dated yesterday", { date: "2026-1-13", counts: { stretch: 3 } }],
      ["without counts", { date: "2026-1-14", skips: { stretch: 1 } }],
      ["with counts that are not a map", { date: "2026-1-14", counts: [3], skips: { stretch: 1 } }],
      ["dated as an IsoDay", { date: "2026-01-14", counts: { stretch: 3 } }],
    ])("replaces a tally %s by an empty one for today", (_, tally) => {
      expect(load({ tally }).tally).toEqual({ date: "2026-1-14", counts: {}, skips: {} });
    });

    it("gives the streak today's day when today's tally has Done counts, and leaves it empty otherwise", () => {
      expect(load({ tally: { date: "2026-1-14", counts: { water: 1 } }, streak: { cur: 1 } }).streak).toEqual({
        cur: 1,
        best: 0,
        day: "2026-1-14",
      });
      expect(load({ tally: { date: "2026-1-14", counts: {} }, streak: { cur: 1 } }).streak.day).toBe("");
    });

    it("seeds the day history from the legacy history when it has none", () => {
      const hist = { "2025-12-1": { stretch: [4, "x"], water: ["2"], eyes: "junk" }, "2025-12-2": null };
      const s = load({ hist });
      expect(s.hist).toEqual(hist);
      expect(s.days).toEqual({
        "2025-12-1": { stretch: [4, 0], water: [2, 0], eyes: [0, 0] },
        "2025-12-2": {},
      });
    });

    it("keeps a stored day history, its counts as numbers", () => {
      const s = load({
        hist: { "2025-12-1": { stretch: [9] } },
        days: { "2026-1-13": { stretch: [2, 1], water: ["3", "0"], eyes: [1] } },
      });
      expect(s.days).toEqual({ "2026-1-13": { stretch: [2, 1], water: [3, 0], eyes: [1, 0] } });
    });
  });

  it("does not share maps with the stored record", () => {
    const stored = { memoFired: { a: 1 }, hit: { "2026-1-1": 1 } };
    const s = load(stored);
    s.memoFired.b = 1;
    s.hit["2026-1-2"] = 1;
    expect(stored).toEqual({ memoFired: { a: 1 }, hit: { "2026-1-1": 1 } });
  });
});

describe("normaliseMemo", () => {
  const t = 1_768_380_000_000;

  it("gives a complete memo from an empty record", () => {
    expect(normaliseMemo({}, t, new Set())).toEqual({
      id: String(t),
      text: "",
      mode: "once",
      date: "",
      days: [],
      times: [],
      on: true,
    });
  });

  type MemoCase = [string, Record<string, unknown>, Record<string, unknown>];
  const table: MemoCase[] = [
    ["keeps a stored id", { id: "1700000000000" }, { id: "1700000000000" }],
    ["turns a numeric id into text", { id: 1_700_000_000_000 }, { id: "1700000000000" }],
    ["replaces an id of 0", { id: 0 }, { id: String(t) }],
    ["replaces an id of text 0", { id: "0" }, { id: String(t) }],
    ["replaces an empty id", { id: "" }, { id: String(t) }],
    ["replaces an id that is an object", { id: { x: 1 } }, { id: String(t) }],
    ["keeps text", { text: "Call Mum" }, { text: "Call Mum" }],
    ["turns a number into text", { text: 42 }, { text: "42" }],
    ["gives null no text", { text: null }, { text: "" }],
    ["cuts text to 200 code units", { text: "a".repeat(250) }, { text: "a".repeat(200) }],
    ["never cuts a surrogate pair in half", { text: "a".repeat(199) + "😀xyz" }, { text: "a".repeat(199) }],
    ["keeps a whole pair that ends at 200", { text: "a".repeat(198) + "😀xyz" }, { text: "a".repeat(198) + "😀" }],
    ["keeps weekly", { mode: "weekly" }, { mode: "weekly" }],
    ["reads Weekly as once", { mode: "Weekly" }, { mode: "once" }],
    ["keeps an IsoDay", { date: "2026-01-05" }, { date: "2026-01-05" }],
    ["drops a date without leading zeros", { date: "2026-1-5" }, { date: "" }],
    ["drops a date-time", { date: "2026-01-05T10:00" }, { date: "" }],
    [
      "keeps times that match the pattern",
      { times: ["9:00", "09:00", "25:61", 900, null, "09:00"] },
      { times: ["09:00", "25:61", "09:00"] },
    ],
    ["drops times that are not a list", { times: "09:00" }, { times: [] }],
    ["keeps weekdays", { days: [5, 1, 9] }, { days: [5, 1] }],
    ["defaults weekdays to none", { days: "mon" }, { days: [] }],
    ["switches off only on false", { on: false }, { on: false }],
    ["stays on for null", { on: null }, { on: true }],
  ];

  it.each(table)("%s", (_, stored, expected) => {
    expect(normaliseMemo(stored, t, new Set([String(t + 1)]))).toMatchObject(expected);
  });

  it("gives memos made in one millisecond distinct ids, clear of stored ones", () => {
    const taken = new Set<string>([String(t + 1)]);
    const ids = [normaliseMemo({}, t, taken), normaliseMemo({}, t, taken), normaliseMemo({}, t, taken)].map(
      (m) => m.id,
    );
    expect(ids).toEqual([String(t), String(t + 2), String(t + 3)]);
  });

  it("gives id-less stored memos distinct ids when the state loads", () => {
    const at = local(2026, 1, 14, 10);
    const s = normaliseState({ memos: [{ text: "a" }, { id: String(at), text: "b" }, { text: "c" }, "junk"] }, at);
    expect(s.memos.map((m) => m.id)).toEqual([String(at + 1), String(at), String(at + 2), String(at + 3)]);
    expect(new Set(s.memos.map((m) => m.id)).size).toBe(4);
  });
});

describe("save cycle", () => {
  it("hands the same live object to the save callback at once", () => {
    const s = normaliseState({}, local(2026, 1, 14, 10));
    const save = vi.fn();
    persist(s, save);
    persist(s, save);
    expect(save).toHaveBeenCalledTimes(2);
    expect(save.mock.calls[0][0]).toBe(s);
    expect(save.mock.calls[1][0]).toBe(s);
  });

  it("commits by saving, rendering, then updating the tray", () => {
    const s = normaliseState({}, local(2026, 1, 14, 10));
    const order: string[] = [];
    const hooks = {
      save: (x: SavedState) => order.push(x === s ? "save" : "save?"),
      render: () => order.push("render"),
      trayUpdate: () => order.push("tray"),
    };
    commit(s, hooks);
    const bound = saveCycle(s, hooks);
    bound.persist();
    bound.commit();
    expect(order).toEqual(["save", "render", "tray", "save", "save", "render", "tray"]);
  });
});
