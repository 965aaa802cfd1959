import { describe, expect, it } from "vitest";
import { mergeStreak } from "../src/account/merge";
import type { SnapshotStreak } from "../src/account/snapshot";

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
