import { describe, expect, it } from "vitest";
import { pinZone, local } from "./support/time-zone";
import { normaliseState, type MemoEntry, type SavedState } from "../src/state";
import { takeSynced } from "../src/synced";

pinZone("Europe/Berlin");
const NOW = local(2026, 3, 4, 10);
const MIN = 60_000;

const memo = (id: string, over: Partial<MemoEntry> = {}): MemoEntry => ({
  id,
  text: "Memo " + id,
  mode: "weekly",
  date: "",
  days: [1, 2, 3, 4, 5],
  times: ["11:00"],
  on: true,
  ...over,
});

/** The live state: water due in 7 minutes, a memo snoozed, paused, focus time set. */
function live(): SavedState {
  const S = normaliseState(
    {
      b: { water: { on: true, every: 45, next: NOW + 7 * MIN }, eyes: { on: true, every: 20, next: NOW + 3 * MIN } },
      memos: [memo("1"), memo("2")],
      memoSnooze: { "memo:1@11:00": NOW + 2 * MIN, "memo:2@11:00": NOW + 4 * MIN },
      memoFired: { "1|2026-03-04|09:00": 1 },
      pausedUntil: NOW + 20 * MIN,
      focus: { on: true, start: NOW, end: NOW + 30 * MIN, mode: "timer", mins: 30 },
      front: false,
      target: 10,
    },
    NOW,
  );
  return S;
}

/** Another device's state: the live one's synced fields, changed by `change`. */
function other(S: SavedState, change: (s: SavedState) => void = () => {}): SavedState {
  const from = normaliseState(structuredClone(S), NOW);
  // What comes from the account carries no device-only fields.
  from.pausedUntil = 0;
  from.memoSnooze = {};
  from.memoFired = {};
  from.front = true;
  change(from);
  return from;
}

describe("takeSynced: another device's state laid over the live one", () => {
  it("nothing changed: nothing taken, nothing touched", () => {
    const S = live();
    const before = structuredClone(S);
    const taken = takeSynced(S, other(S), NOW);
    expect(taken).toMatchObject({ changed: false, work: false });
    expect(S).toEqual(before);
  });

  it.for([
    { name: "a switch off", id: "water", change: { on: false }, off: true },
    { name: "a switch on", id: "water", change: { on: true }, off: false, startOff: true },
    { name: "an interval", id: "water", change: { every: 60 }, off: false },
    { name: "the daily time", id: "clock", change: { at: "16:00" }, off: false },
    { name: "the daily days", id: "clock", change: { days: [3] }, off: false },
  ] as const)("a wuggle's schedule changed ($name): it starts afresh, the others keep their time", (c) => {
    const S = live();
    if ("startOff" in c) S.b.water.on = false;
    const from = other(S, (f) => Object.assign(f.b[c.id], c.change));
    const eyesNext = S.b.eyes.next;
    const schedule = S.b[c.id];
    const taken = takeSynced(S, from, NOW);
    expect(taken.changed).toBe(true);
    expect(S.b[c.id]).toBe(schedule); // the same object, changed in place
    expect(S.b[c.id]).toMatchObject(c.change);
    if (c.id === "water") expect(S.b.water.next).toBe(NOW + S.b.water.every * MIN);
    else expect(S.b.clock.next).toBe(from.b.clock.at === "16:00" ? local(2026, 3, 4, 16) : local(2026, 3, 4, 17, 30));
    expect(S.b.eyes.next).toBe(eyesNext);
    expect(taken.unwanted(c.id)).toBe(c.off);
    expect(taken.unwanted("eyes")).toBe(false);
  });

  it("memos removed or switched off elsewhere: their cards are unwanted and their snoozes go", () => {
    const S = live();
    const from = other(S, (f) => {
      f.memos = [memo("2", { on: false }), memo("3")];
    });
    const taken = takeSynced(S, from, NOW);
    expect(S.memos.map((m) => [m.id, m.on])).toEqual([
      ["2", false],
      ["3", true],
    ]);
    expect(
      ["memo:1@11:00", "memo:2@09:30", "memo:2@preview", "memo:3@11:00", "memo:12@11:00", "water"].filter((k) =>
        taken.unwanted(k),
      ),
    ).toEqual(["memo:1@11:00", "memo:2@09:30", "memo:2@preview"]);
    expect(S.memoSnooze).toEqual({});
  });

  it("a memo edited elsewhere keeps its card and its snooze", () => {
    const S = live();
    const taken = takeSynced(
      S,
      other(S, (f) => void (f.memos[0].text = "Edited")),
      NOW,
    );
    expect(S.memos[0].text).toBe("Edited");
    expect(taken.unwanted("memo:1@11:00")).toBe(false);
    expect(Object.keys(S.memoSnooze)).toEqual(["memo:1@11:00", "memo:2@11:00"]);
  });

  it("working hours, general settings, history and streak are taken whole; device-only fields stay", () => {
    const S = live();
    const work = S.work;
    const from = other(S, (f) => {
      f.work = { on: false, start: "08:00", end: "16:00", days: [1, 2] };
      f.target = 12;
      f.sound = false;
      f.hats = false;
      f.days = { "2026-3-4": { water: [2, 0], stretch: [0, 0], eyes: [0, 0], posture: [0, 0] } };
      f.tally = { date: "2026-3-4", counts: { water: 2 }, skips: {} };
      f.hit = { "2026-3-3": 1 };
      f.streak = { cur: 2, best: 9, day: "2026-3-4" };
      f.weekParty = "2026-3-2";
    });
    const taken = takeSynced(S, from, NOW);
    expect(taken).toMatchObject({ changed: true, work: true });
    expect(work).not.toBe(S.work);
    expect(S).toMatchObject({
      work: { on: false, start: "08:00" },
      target: 12,
      sound: false,
      hats: false,
      tally: { counts: { water: 2 } },
      hit: { "2026-3-3": 1 },
      streak: { cur: 2, best: 9 },
      weekParty: "2026-3-2",
      // This device's own.
      pausedUntil: NOW + 20 * MIN,
      focus: { on: true, end: NOW + 30 * MIN },
      front: false,
      memoFired: { "1|2026-03-04|09:00": 1 },
    });
    expect(S.b.water.next).toBe(NOW + 7 * MIN);
  });
});
