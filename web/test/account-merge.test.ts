import { describe, expect, it } from "vitest";
import { memoChange, mergeSnapshots, mergeStreak } from "../src/account/merge";
import {
  emptySnapshot,
  type RemoteSnapshot,
  type SnapshotMemo,
  type SnapshotSettings,
  type SnapshotStreak,
} from "../src/account/snapshot";

const streak = (current: number, current_day: string | null, best = current, lpw: string | null = null) =>
  ({ current, current_day, best, last_perfect_week: lpw }) as SnapshotStreak;

describe("this device's streak laid over the account's", () => {
  it.for([
    {
      name: "the account on a later day keeps its run; the best still counts",
      account: streak(2, "2026-03-04", 5),
      base: streak(9, "2026-03-03"),
      mine: streak(9, "2026-03-03", 9),
      want: streak(2, "2026-03-04", 9),
    },
    {
      name: "this device on a later day brings its run",
      account: streak(7, "2026-03-03", 7),
      base: streak(7, "2026-03-03"),
      mine: streak(1, "2026-03-04", 7),
      want: streak(1, "2026-03-04", 7),
    },
    {
      name: "the same day: a stale roll to 0 never undoes the longer run",
      account: streak(12, "2026-03-04", 12),
      base: streak(3, "2026-03-03", 3),
      mine: streak(0, "2026-03-04", 3),
      want: streak(12, "2026-03-04", 12),
    },
    {
      name: "the same day: a Skip here since the base goes through",
      account: streak(5, "2026-03-04", 5),
      base: streak(4, "2026-03-04", 5),
      mine: streak(0, "2026-03-04", 5),
      want: streak(0, "2026-03-04", 5),
    },
    {
      name: "the last perfect week is the later one",
      account: streak(1, "2026-03-04", 1, "2026-03-02"),
      base: null,
      mine: streak(1, "2026-03-04", 1, "2026-02-23"),
      want: streak(1, "2026-03-04", 1, "2026-03-02"),
    },
    {
      name: "no streak in the account: this device's",
      account: null,
      base: null,
      mine: streak(3, "2026-03-04", 4),
      want: streak(3, "2026-03-04", 4),
    },
  ])("$name", ({ account, base, mine, want }) => {
    expect(mergeStreak(account, base, mine)).toEqual(want);
  });
});

describe("this device's changes laid over the account's, field by field", () => {
  const work = { on: true, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] };
  const wuggles = { water: { on: true, every: 45 }, clock: { on: true, at: "17:30", days: [1, 5] } };
  const settings = (over: Partial<SnapshotSettings> = {}): SnapshotSettings => ({
    work,
    wuggles,
    streak_target: 10,
    sound: true,
    hats: true,
    ...over,
  });
  const snap = (s: SnapshotSettings | null, memos: SnapshotMemo[] = []): RemoteSnapshot => ({
    ...emptySnapshot(),
    settings: s,
    memos,
  });

  it.for([
    {
      name: "working hours: the switch off there, the end time here",
      account: settings({ work: { ...work, on: false } }),
      mine: settings({ work: { ...work, end: "18:30" } }),
      want: settings({ work: { ...work, on: false, end: "18:30" } }),
    },
    {
      name: "one wuggle: off there, five minutes more here",
      account: settings({ wuggles: { ...wuggles, water: { on: false, every: 45 } } }),
      mine: settings({ wuggles: { ...wuggles, water: { on: true, every: 50 } } }),
      want: settings({ wuggles: { ...wuggles, water: { on: false, every: 50 } } }),
    },
    {
      name: "the daily wuggle: its days there, its time here",
      account: settings({ wuggles: { ...wuggles, clock: { on: true, at: "17:30", days: [2] } } }),
      mine: settings({ wuggles: { ...wuggles, clock: { on: true, at: "16:00", days: [1, 5] } } }),
      want: settings({ wuggles: { ...wuggles, clock: { on: true, at: "16:00", days: [2] } } }),
    },
    {
      name: "the same field on both: this device's, the later write",
      account: settings({ work: { ...work, end: "19:00" } }),
      mine: settings({ work: { ...work, end: "18:30" } }),
      want: settings({ work: { ...work, end: "18:30" } }),
    },
    {
      name: "a wuggle the account lacks: the changed fields alone, as the account's merge makes it",
      account: settings({ wuggles: { clock: wuggles.clock } }),
      mine: settings({ wuggles: { ...wuggles, water: { on: true, every: 50 } } }),
      want: settings({ wuggles: { clock: wuggles.clock, water: { every: 50 } } }),
    },
  ])("$name", ({ account, mine, want }) => {
    expect(mergeSnapshots(snap(account), snap(settings()), snap(mine)).settings).toEqual(want);
  });

  const memo = (over: Partial<SnapshotMemo> = {}): SnapshotMemo => ({
    id: "1",
    text: "tea",
    mode: "weekly",
    date: null,
    days: [1],
    times: ["10:00"],
    enabled: true,
    ...over,
  });

  it.for([
    {
      name: "the text edited there, the switch flipped here: both",
      account: [memo({ text: "green tea" })],
      mine: [memo({ enabled: false })],
      want: [memo({ text: "green tea", enabled: false })],
    },
    {
      name: "the days there, a time added here: both",
      account: [memo({ days: [1, 3] })],
      mine: [memo({ times: ["10:00", "15:00"] })],
      want: [memo({ days: [1, 3], times: ["10:00", "15:00"] })],
    },
    {
      name: "removed there, only switched here: stays removed",
      account: [],
      mine: [memo({ enabled: false })],
      want: [],
    },
    {
      name: "removed there, its text edited here: back, as this device has it",
      account: [],
      mine: [memo({ text: "water", enabled: false })],
      want: [memo({ text: "water", enabled: false })],
    },
    {
      name: "removed there, untouched here: stays removed",
      account: [],
      mine: [memo()],
      want: [],
    },
    {
      name: "removed here, switched there: stays removed",
      account: [memo({ enabled: false })],
      mine: [],
      want: [],
    },
    {
      name: "added on both: each kept",
      account: [memo(), memo({ id: "2", text: "there" })],
      mine: [memo(), memo({ id: "3", text: "here" })],
      want: [memo(), memo({ id: "3", text: "here" }), memo({ id: "2", text: "there" })],
    },
  ])("memos: $name", ({ account, mine, want }) => {
    const base = snap(null, [memo()]);
    expect(mergeSnapshots(snap(null, account), base, snap(null, mine)).memos).toEqual(want);
  });

  it.for([
    { name: "a new memo: every field, may be added", base: undefined, mine: memo(), fields: 6, create: true },
    { name: "the switch alone: never adds", base: memo(), mine: memo({ enabled: false }), fields: 1, create: false },
    { name: "a time: may add", base: memo(), mine: memo({ times: [] }), fields: 1, create: true },
    { name: "text and switch", base: memo(), mine: memo({ text: "x", enabled: false }), fields: 2, create: true },
  ])("what a memo change sends: $name", ({ base, mine, fields, create }) => {
    const change = memoChange(base, mine);
    expect([change?.fields.length, change?.create, change?.memo]).toEqual([fields, create, mine]);
    expect(memoChange(mine, mine)).toBeNull();
  });
});
