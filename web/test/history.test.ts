import { describe, expect, it, vi } from "vitest";
import { dayKey } from "../src/calendar";
import {
  clockSummary,
  perfectWeekDue,
  saveDay,
  streakGoalText,
  targetDaysRun,
  targetDaysText,
  weekDays,
  weekStart,
  weekView,
  type HistoryState,
} from "../src/history";
import { local, pinZone } from "./support/time-zone";

const state = (over: Partial<HistoryState> = {}): HistoryState => ({
  work: { on: true, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] },
  b: { clock: { on: true, at: "17:30", days: [1, 2, 3, 4, 5] } },
  tally: { date: "", counts: {}, skips: {} },
  days: {},
  hit: {},
  weekParty: "",
  ...over,
});

/** Answers on a local date: [done, skipped] put on one wuggle. */
const answered = (S: HistoryState, y: number, m: number, d: number, done: number, skipped = 0, hit = false) => {
  const key = dayKey(new Date(y, m - 1, d));
  S.days[key] = { stretch: [done, skipped] };
  if (hit) S.hit[key] = 1;
};

describe("saveDay", () => {
  pinZone("Europe/Berlin");
  it.each([
    [2024, "2024-1-2", "2024-1-1"], // leap year: 1 March minus 59 days is 2 January
    [2025, "2025-1-1", "2024-12-31"],
  ])("on 1 March %i keeps exactly the last 60 days", (y, oldest, gone) => {
    const S = state({ tally: { date: `${y}-3-1`, counts: { stretch: 2, water: 1 }, skips: { eyes: 3 } } });
    for (let h = 0; h < 70; h++) {
      const key = dayKey(new Date(y, 2, 1 - h));
      S.days[key] = { stretch: [1, 0] };
      S.hit[key] = 1;
    }
    S.days[`${y}-03-01`] = {}; // padded: never a key of ours
    S.hit.junk = 1;
    saveDay(S, local(y, 3, 1, 12));
    expect(Object.keys(S.days)).toHaveLength(60);
    expect(Object.keys(S.hit)).toHaveLength(60);
    expect(S.days[oldest]).toBeDefined();
    expect(S.days[gone]).toBeUndefined();
    expect(S.hit[gone]).toBeUndefined();
    expect(S.days[`${y}-3-1`]).toEqual({ stretch: [2, 0], water: [1, 0], eyes: [0, 3], posture: [0, 0] });
  });
});

describe("weeks", () => {
  pinZone("America/New_York");
  it("weekStart on a Sunday is the Monday before, at local midnight, across a DST change", () => {
    // Sunday 8 March 2026 is the day clocks go forward in New York.
    const sunday = local(2026, 3, 8, 12);
    expect(weekStart(sunday).getTime()).toBe(local(2026, 3, 2));
    expect(weekStart(local(2026, 3, 9, 0, 0)).getTime()).toBe(local(2026, 3, 9));
    expect(weekStart(local(2026, 3, 9, 8), 1).getTime()).toBe(local(2026, 3, 2));
    // 1 November 2026: clocks go back.
    expect(weekStart(local(2026, 11, 4, 1), 1).getTime()).toBe(local(2026, 10, 26));
    const days = weekDays({ on: false, start: "", end: "", days: [] }, weekStart(local(2026, 11, 1, 23)));
    expect(days.map((d) => [d.getDate(), d.getHours()])).toEqual([
      [26, 0],
      [27, 0],
      [28, 0],
      [29, 0],
      [30, 0],
      [31, 0],
      [1, 0],
    ]);
  });

  it.each([
    [{ on: false, days: [1, 2, 3, 4, 5] }, ["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"]],
    [{ on: true, days: [1, 2, 3, 4, 5] }, ["Mo", "Tu", "We", "Th", "Fr"]],
    [{ on: true, days: [] }, ["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"]],
    [{ on: true, days: [0, 3] }, ["We", "Su"]],
  ])("bars for working hours %j", (w, labels) => {
    const S = state({ work: { start: "09:00", end: "17:30", ...w } });
    expect(weekView(S, local(2026, 3, 4, 12)).bars.map((b) => b.label)).toEqual(labels);
  });
});

describe("week bars", () => {
  pinZone("Europe/London");
  const wed = local(2026, 3, 4, 12);
  it("with no answers: 0px skips, 3px done, future days flagged", () => {
    const v = weekView(state({ work: { on: false, start: "", end: "", days: [] } }), wed);
    expect(v.total).toBe("0 complete, 0 skipped");
    expect(v.bars.map((b) => [b.skipHeight, b.doneHeight, b.today, b.future])).toEqual([
      ["0px", "3px", false, false],
      ["0px", "3px", false, false],
      ["0px", "3px", true, false],
      ["0px", "3px", false, true],
      ["0px", "3px", false, true],
      ["0px", "3px", false, true],
      ["0px", "3px", false, true],
    ]);
  });

  it.each([
    // [done, skipped] per day Monday.., then the expected [skip, done] heights of Monday
    [
      [
        [3, 1],
        [4, 0],
      ],
      ["11px", "33px"],
    ],
    [
      [
        [1, 0],
        [2, 1],
      ],
      ["0px", "14.666666666666666px"],
    ],
    [
      [
        [0, 2],
        [0, 1],
      ],
      ["44px", "3px"],
    ],
  ])("scales to the busiest day: %j", (week, [sk, dn]) => {
    const S = state();
    week.forEach(([n, s], i) => answered(S, 2026, 3, 2 + i, n, s));
    const v = weekView(S, wed);
    expect([v.bars[0].skipHeight, v.bars[0].doneHeight]).toEqual([sk, dn]);
    const n = week.reduce((a, [x]) => a + x, 0);
    const s = week.reduce((a, [, x]) => a + x, 0);
    expect(v.total).toBe(`${n} complete, ${s} skipped`);
  });
});

describe("targetDaysRun", () => {
  pinZone("Europe/Berlin");
  const friday = local(2026, 3, 6, 12);
  it.each([
    [
      "Fri, Thu marked, Wed answered unmarked",
      (S: HistoryState) => {
        answered(S, 2026, 3, 6, 10, 0, true);
        answered(S, 2026, 3, 5, 10, 0, true);
        answered(S, 2026, 3, 4, 3);
        answered(S, 2026, 3, 3, 10, 0, true);
      },
      2,
    ],
    [
      "Wed silent, Tue and Mon marked, weekend ignored",
      (S: HistoryState) => {
        answered(S, 2026, 3, 6, 10, 0, true);
        answered(S, 2026, 3, 5, 10, 0, true);
        answered(S, 2026, 3, 3, 10, 0, true);
        answered(S, 2026, 3, 2, 10, 0, true);
        answered(S, 2026, 3, 1, 2); // Sunday, answered, unmarked: passed over
        answered(S, 2026, 2, 27, 1); // the Friday before, answered, unmarked: ends the run
      },
      4,
    ],
    [
      "today unmarked does not break",
      (S: HistoryState) => {
        answered(S, 2026, 3, 6, 2);
        answered(S, 2026, 3, 5, 10, 0, true);
      },
      1,
    ],
    ["nothing marked", () => {}, 0],
  ])("%s", (_n, fill, want) => {
    const S = state();
    fill(S);
    expect(targetDaysRun(S, friday)).toBe(want);
  });

  it("texts", () => {
    expect(targetDaysText(1)).toBe("Target hit 1 day in a row");
    expect(targetDaysText(2)).toBe("Target hit 2 days in a row");
    expect([0, 10, 13, 20, 9].map((c) => streakGoalText(c, 10))).toEqual([
      "10 more to reach your target of 10",
      "Target of 10 reached!",
      "7 more to your next 10",
      "Target of 10 reached!",
      "1 more to reach your target of 10",
    ]);
  });
});

describe("perfectWeekDue", () => {
  pinZone("Europe/Berlin");
  const week = (S: HistoryState, skipWednesday = false) => {
    for (let d = 2; d <= 6; d++) if (!(skipWednesday && d === 4)) answered(S, 2026, 3, d, 10, 0, true);
  };

  it("fires on Friday at 17:30, not at 17:29, and only once", () => {
    const S = state();
    week(S);
    const persist = vi.fn();
    expect(perfectWeekDue(S, local(2026, 3, 6, 17, 29, 59, 999), persist)).toBe(false);
    expect(perfectWeekDue(S, local(2026, 3, 6, 17, 30), persist)).toBe(true);
    expect(S.weekParty).toBe("2026-3-2");
    expect(persist).toHaveBeenCalledTimes(1);
    expect(perfectWeekDue(S, local(2026, 3, 6, 18, 0), persist)).toBe(false);
  });

  it.each([
    [
      "a Wednesday without answers does not spoil it",
      (S: HistoryState) => week(S, true),
      local(2026, 3, 6, 17, 30),
      true,
    ],
    [
      "an answered day without a mark spoils it",
      (S: HistoryState) => {
        week(S);
        delete S.hit["2026-3-4"];
      },
      local(2026, 3, 6, 17, 30),
      false,
    ],
    ["no answers never fires", () => {}, local(2026, 3, 6, 18), false],
    ["not on Thursday", week, local(2026, 3, 5, 18), false],
    ["not on Saturday", week, local(2026, 3, 7, 18), false],
  ])("%s", (_n, fill, now, want) => {
    const S = state();
    fill(S);
    expect(perfectWeekDue(S, now, () => {})).toBe(want);
  });

  it("with working hours off, uses the daily wuggle's days and time", () => {
    const S = state({
      work: { on: false, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] },
      b: { clock: { on: true, at: "19:00", days: [6] } },
    });
    answered(S, 2026, 3, 2, 10, 0, true);
    answered(S, 2026, 3, 7, 10, 0, true);
    expect(perfectWeekDue(S, local(2026, 3, 7, 18, 59), () => {})).toBe(false);
    expect(perfectWeekDue(S, local(2026, 3, 7, 19), () => {})).toBe(true);
  });
});

describe("clockSummary", () => {
  pinZone("Europe/Berlin");
  const tally = (done: number, skipped: number) => ({ date: "", counts: { stretch: done }, skips: { water: skipped } });

  it("is empty for other cards and on a quiet Wednesday", () => {
    const S = state();
    expect(clockSummary("stretch", state({ tally: tally(3, 1) }), local(2026, 3, 4, 17, 30))).toBe("");
    expect(clockSummary("clock", S, local(2026, 3, 4, 17, 30))).toBe("");
    expect(clockSummary("clock", state({ tally: tally(3, 1) }), local(2026, 3, 4, 17, 30))).toBe(
      " Today: 3 complete, 1 skipped.",
    );
  });

  it.each([
    ["best week", 9, [4, 0, 8], " Your best week yet!"],
    ["beaten before", 9, [4, 12], " Well done!"],
    ["no earlier week", 9, [], " Well done!"],
  ])("on Friday adds the week: %s", (_n, thisWeek, earlier, tail) => {
    const S = state({ tally: tally(2, 0) });
    answered(S, 2026, 3, 6, thisWeek, 1);
    earlier.forEach((n, i) => n && answered(S, 2026, 3, 2 - 7 * (i + 1), n));
    expect(clockSummary("clock", S, local(2026, 3, 6, 17, 30))).toBe(
      ` Today: 2 complete, 0 skipped. This week: ${thisWeek} complete, 1 skipped.${tail}`,
    );
  });
});
