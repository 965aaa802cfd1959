import { describe, expect, it } from "vitest";
import { pinZone, local } from "./support/time-zone";
import { fingerprint, fromRemote, isEmptyAccount, toRemote, type RemoteRows } from "../src/account/snapshot";
import { normaliseState } from "../src/state";

pinZone("Europe/Berlin");
const now = local(2026, 1, 5, 10);
const noRows = (): RemoteRows => ({ settings: null, memos: [], tallies: [], summary: [], streak: null });

describe("toRemote", () => {
  it("keeps account fields only, in the account's shape", () => {
    const S = normaliseState({ sound: false, target: 0, weekParty: "", hats: true }, now);
    S.memos = [{ id: "7", text: "t", mode: "once", date: "", days: [], times: ["09:00"], on: true }];
    S.days = { "2026-1-5": { stretch: [1, 0] } };
    S.hit = { "2026-1-5": 1 };
    S.streak = { cur: 2, best: 5, day: "2026-1-5" };
    const snap = toRemote(S);
    expect(snap.settings).toEqual({
      work: S.work,
      wuggles: {
        stretch: { on: true, every: 60 },
        water: { on: true, every: 45 },
        eyes: { on: true, every: 20 },
        posture: { on: true, every: 30 },
        clock: { on: true, at: "17:30", days: [1, 2, 3, 4, 5] },
      },
      streak_target: 10,
      sound: false,
      hats: true,
    });
    expect(snap.memos).toEqual([
      { id: "7", text: "t", mode: "once", date: null, days: [], times: ["09:00"], enabled: true },
    ]);
    expect(snap.days).toEqual({ "2026-01-05": { stretch: [1, 0] } });
    expect(snap.hit).toEqual({ "2026-01-05": true });
    expect(snap.streak).toEqual({ current: 2, current_day: "2026-01-05", best: 5, last_perfect_week: null });
  });

  it.for([
    {
      name: "no streak at all",
      state: { weekParty: "2026-1-4" },
      streak: { current: 0, current_day: null, best: 0, last_perfect_week: "2026-01-04" },
    },
    {
      name: "streak numbers as text",
      state: { streak: { cur: "3", best: null, day: "" } },
      streak: { current: 3, current_day: null, best: 0, last_perfect_week: null },
    },
  ])("streak: $name", ({ state, streak }) => {
    expect(toRemote(state).streak).toEqual(streak);
  });

  it("is a copy: changes made in place to the state later leave it as it was", () => {
    const S = normaliseState({ memos: [{ id: "7", text: "t", mode: "weekly", days: [1], times: ["09:00"] }] }, now);
    S.days = { "2026-1-5": { stretch: [1, 0] } };
    const snap = toRemote(S);
    const before = JSON.stringify(snap);
    S.work.start = "08:15";
    S.work.days.push(6);
    S.b.clock.days!.push(6);
    S.memos[0].days.push(2);
    S.memos[0].times.push("10:00");
    S.days["2026-1-5"].stretch[0] = 2;
    expect(JSON.stringify(snap)).toBe(before);
  });

  it("fields missing from a stored copy become null, false and 0 pass", () => {
    expect(toRemote({ sound: false, target: 0 }).settings).toEqual({
      work: null,
      wuggles: {},
      streak_target: 0,
      sound: false,
      hats: null,
    });
    expect(toRemote({ memos: [{ id: 5, on: false }] }).memos).toEqual([
      { id: "5", text: null, mode: null, date: null, days: [], times: [], enabled: false },
    ]);
  });
});

describe("fromRemote", () => {
  it("turns rows back into state fields", () => {
    const rows: RemoteRows = {
      settings: {
        user_id: "u",
        work: { on: false },
        wuggles: { water: { on: false, every: 30 } },
        streak_target: null,
        sound: false,
        hats: null,
      },
      memos: [{ id: "1", text: "x", mode: "weekly", date: null, days: [1], times: ["08:00"], enabled: false }],
      tallies: [
        { day: "2026-01-05", wuggle: "stretch", done: 2, skipped: 1 },
        { day: "2026-01-05T00:00:00Z", wuggle: "water", done: 1, skipped: 0 },
        { day: "2026-01-04", wuggle: "eyes", done: 4, skipped: 0 },
      ],
      summary: [
        { day: "2026-01-05", target_hit: true },
        { day: "2026-01-03", target_hit: false },
      ],
      streak: { current: 3, current_day: "2026-01-05", best: 9, last_perfect_week: null },
    };
    expect(fromRemote(rows, now)).toEqual({
      work: { on: false },
      b: { water: { on: false, every: 30 } },
      sound: false,
      memos: [{ id: "1", text: "x", mode: "weekly", date: "", days: [1], times: ["08:00"], on: false }],
      days: { "2026-1-5": { stretch: [2, 1], water: [1, 0] }, "2026-1-4": { eyes: [4, 0] } },
      hit: { "2026-1-5": 1 },
      streak: { cur: 3, best: 9, day: "2026-1-5" },
      weekParty: "",
      tally: { date: "2026-1-5", counts: { stretch: 2, water: 1 }, skips: { stretch: 1, water: 0 } },
      hist: {},
    });
  });

  it("an empty load gives empty lists and no streak", () => {
    const out = fromRemote(noRows(), now);
    expect(out).toEqual({ memos: [], days: {}, hit: {}, tally: { date: "2026-1-5", counts: {}, skips: {} }, hist: {} });
  });

  it("rows of the wrong shape are skipped or left to the normalisation, never thrown on", () => {
    const rows: RemoteRows = {
      settings: { work: "junk", wuggles: { ghost: { on: 1 }, stretch: "x" }, streak_target: "12" },
      memos: [{ id: null, text: 5, days: "Mon", times: null }],
      tallies: [
        { day: null, wuggle: "stretch", done: 1, skipped: 0 },
        { day: "2026-01-05", wuggle: 7, done: 1, skipped: 0 },
        { day: "2026-01-05", wuggle: "stretch", done: "3", skipped: null },
        { day: "2026-01-05", wuggle: "ghost", done: 1, skipped: 0 },
      ],
      summary: [{ day: 20260105, target_hit: true }],
      streak: { current: "4", best: "x", current_day: 5, last_perfect_week: "" },
    };
    const out = fromRemote(rows, now);
    const S = normaliseState(out, now);
    expect(S.days["2026-1-5"]).toEqual({ stretch: [3, 0], ghost: [1, 0] });
    expect(S.tally.counts).toEqual({ stretch: 3, ghost: 1 });
    expect(S.target).toBe(12);
    expect(S.work.start).toBe("09:00");
    expect(S.b.stretch.every).toBe(60);
    expect(S.hit).toEqual({});
    expect(S.streak).toMatchObject({ cur: 4, best: 0 });
    expect(S.memos).toHaveLength(1);
    expect(S.memos[0]).toMatchObject({ text: "5", days: [], times: [] });
  });
});

describe("fingerprint", () => {
  const base = () => {
    const S = normaliseState({}, now);
    S.days = { "2026-1-5": { stretch: [1, 0] }, "2026-1-4": { stretch: [2, 0] } };
    S.memos = [
      { id: "1", text: "a", mode: "once", date: "2026-01-06", days: [], times: ["09:00"], on: true },
      { id: "2", text: "b", mode: "once", date: "2026-01-06", days: [], times: ["10:00"], on: true },
    ];
    return S;
  };
  const same = fingerprint(toRemote(base()), now);

  it.for([
    {
      name: "a day before today",
      change: (S: ReturnType<typeof base>) => void (S.days["2026-1-4"] = { stretch: [9, 9] }),
      equal: true,
    },
    { name: "the order of memos", change: (S: ReturnType<typeof base>) => void S.memos.reverse(), equal: true },
    { name: "an old target day", change: (S: ReturnType<typeof base>) => void (S.hit["2026-1-1"] = 1), equal: true },
    {
      name: "device-only fields",
      change: (S: ReturnType<typeof base>) => void ((S.pausedUntil = 5), (S.b.water.next = 1)),
      equal: true,
    },
    {
      name: "today's tally",
      change: (S: ReturnType<typeof base>) => void (S.days["2026-1-5"] = { stretch: [2, 0] }),
      equal: false,
    },
    { name: "today a target day", change: (S: ReturnType<typeof base>) => void (S.hit["2026-1-5"] = 1), equal: false },
    { name: "a memo's text", change: (S: ReturnType<typeof base>) => void (S.memos[1].text = "c"), equal: false },
    { name: "a setting", change: (S: ReturnType<typeof base>) => void (S.target = 11), equal: false },
    { name: "the streak", change: (S: ReturnType<typeof base>) => void (S.streak.best = 3), equal: false },
  ])("differs only in $name: equal=$equal", ({ change, equal }) => {
    const S = base();
    change(S);
    expect(fingerprint(toRemote(S), now) === same).toBe(equal);
  });
});

describe("isEmptyAccount", () => {
  it.for([
    { name: "no rows", rows: {}, empty: true },
    { name: "only target days", rows: { summary: [{ day: "2026-01-05", target_hit: true }] }, empty: true },
    { name: "a streaks row with best 0", rows: { streak: { best: 0 } }, empty: true },
    { name: "a settings row without work", rows: { settings: { work: null, sound: false } }, empty: true },
    { name: "settings with work", rows: { settings: { work: { on: true } } }, empty: false },
    { name: "a memo", rows: { memos: [{ id: "1" }] }, empty: false },
    { name: "a tally", rows: { tallies: [{ day: "2026-01-05", wuggle: "water", done: 0, skipped: 0 }] }, empty: false },
    { name: "a best streak", rows: { streak: { best: 2 } }, empty: false },
  ])("$name: $empty", ({ rows, empty }) => {
    expect(isEmptyAccount({ ...noRows(), ...rows } as RemoteRows)).toBe(empty);
  });
});
