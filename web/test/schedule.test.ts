import { describe, expect, it } from "vitest";
import {
  clampEvery,
  dayWord,
  dueAfterClose,
  dueAfterFocus,
  dueAfterPause,
  dueFromStorage,
  dueUnlessOverdue,
  everyBounds,
  inWorkHours,
  minutesOf,
  nextDue,
  nextWorkStart,
  todayAt,
  type WorkingHours,
  type WuggleSchedule,
} from "../src/schedule";
import { local, localAt, pinTimeZone } from "./support/time-zone";

const hour = 3_600_000;
const daily = (at: string, days: number[]): WuggleSchedule => ({ on: true, every: 240, next: 0, at, days });
const work = (over: Partial<WorkingHours> = {}): WorkingHours => ({
  on: true,
  start: "09:00",
  end: "17:30",
  days: [1, 2, 3, 4, 5],
  ...over,
});

describe("nextDue", () => {
  describe("in Europe/Berlin", () => {
    // January 2026: Friday the 16th, Saturday the 17th, Monday the 19th.
    it.each([
      ["Friday 17:29:58 gives today", [2026, 1, 16, 17, 29, 58], [2026, 1, 16]],
      ["Friday 17:29:59.000, a second ahead, gives Monday", [2026, 1, 16, 17, 29, 59, 0], [2026, 1, 19]],
      ["Friday 17:29:59.500 gives Monday", [2026, 1, 16, 17, 29, 59, 500], [2026, 1, 19]],
      ["Saturday gives Monday", [2026, 1, 17, 12], [2026, 1, 19]],
      ["Sunday at 23:59 gives Monday", [2026, 1, 18, 23, 59], [2026, 1, 19]],
    ])("daily at 17:30 on weekdays: %s", (_, asked, [y, m, d]) => {
      pinTimeZone("Europe/Berlin");
      expect(nextDue(daily("17:30", [1, 2, 3, 4, 5]), localAt(asked))).toBe(local(y, m, d, 17, 30));
    });

    it("gives the same weekday a week later when its only day's time has passed", () => {
      pinTimeZone("Europe/Berlin");
      expect(nextDue(daily("08:00", [3]), local(2026, 1, 14, 9))).toBe(local(2026, 1, 21, 8));
    });

    it("rolls over the end of a year", () => {
      pinTimeZone("Europe/Berlin");
      expect(nextDue(daily("17:30", [1, 2, 3, 4, 5]), local(2026, 12, 31, 18))).toBe(local(2027, 1, 1, 17, 30));
    });

    it("puts a daily schedule with no days ten years off", () => {
      pinTimeZone("Europe/Berlin");
      const now = local(2026, 1, 14, 9);
      expect(nextDue(daily("17:30", []), now)).toBe(now + 315_360_000_000);
    });

    it("gives an interval schedule its interval from now, whatever the day", () => {
      pinTimeZone("Europe/Berlin");
      const sundayNight = local(2026, 3, 29, 1, 59);
      expect(nextDue({ on: true, every: 45, next: 0 }, sundayNight)).toBe(sundayNight + 2_700_000);
      expect(nextDue({ on: false, every: 240, next: 0 }, sundayNight)).toBe(sundayNight + 4 * hour);
    });
  });

  // The clock's 17:30 stays 17:30 local across each change, so the real time between differs.
  describe.each([
    ["Europe/Berlin", [2026, 3, 29], [2026, 10, 25]],
    ["America/New_York", [2026, 3, 8], [2026, 11, 1]],
  ] as const)("across the daylight-saving changes in %s", (zone, spring, autumn) => {
    it.each([
      ["spring", spring, -1],
      ["autumn", autumn, +1],
    ] as const)("%s: Saturday evening to the change day at 17:30", (_, [y, m, d], shift) => {
      pinTimeZone(zone);
      const now = local(y, m, d - 1, 18);
      const due = nextDue(daily("17:30", [0]), now);
      expect(new Date(due).getDate()).toBe(d);
      expect([new Date(due).getHours(), new Date(due).getMinutes()]).toEqual([17, 30]);
      expect(due - now).toBe((23.5 + shift) * hour);
    });

    it.each([
      ["spring", spring],
      ["autumn", autumn],
    ] as const)("%s: Friday evening to Monday 17:30", (_, [y, m, d]) => {
      pinTimeZone(zone);
      const friday = local(y, m, d - 2, 18);
      const due = nextDue(daily("17:30", [1, 2, 3, 4, 5]), friday);
      expect(due).toBe(local(y, m, d + 1, 17, 30));
      expect(new Date(due).getDay()).toBe(1);
      expect(new Date(due).getHours()).toBe(17);
    });

    it("finds the change day when asked late the evening before", () => {
      pinTimeZone(zone);
      for (const [y, m, d] of [spring, autumn]) {
        expect(nextDue(daily("17:30", [0]), local(y, m, d - 1, 23, 30))).toBe(local(y, m, d, 17, 30));
      }
    });

    it("gives the next week's day when asked just after the time on the change day", () => {
      pinTimeZone(zone);
      const [y, m, d] = spring;
      expect(nextDue(daily("17:30", [0]), local(y, m, d, 17, 31))).toBe(local(y, m, d + 7, 17, 30));
    });
  });

  it.each([
    // A time in the hour that is skipped, and one in the hour that happens twice.
    ["Europe/Berlin", "02:30", [2026, 3, 28], "2026-03-29T01:30:00.000Z"],
    ["Europe/Berlin", "02:30", [2026, 10, 24], "2026-10-25T00:30:00.000Z"],
    ["America/New_York", "02:30", [2026, 3, 7], "2026-03-08T07:30:00.000Z"],
    ["America/New_York", "01:30", [2026, 10, 31], "2026-11-01T05:30:00.000Z"],
  ] as const)("in %s resolves %s on the change day to one real moment that day", (zone, at, [y, m, d], expected) => {
    pinTimeZone(zone);
    const due = nextDue(daily(at, [0]), local(y, m, d, 12));
    expect(new Date(due).toISOString()).toBe(expected);
  });
});

describe("clampEvery", () => {
  it.each([
    [NaN, 5],
    [undefined, 5],
    [null, 5],
    ["", 5],
    ["abc", 5],
    [true, 5],
    [0, 5],
    [0.4, 5],
    [2.5, 5],
    [5, 5],
    [7.5, 8],
    [-3, 5],
    ["30", 30],
    ["7.5", 8],
    [240, 240],
    [241, 240],
    [1440, 240],
    [Infinity, 240],
  ])("%s gives %s", (value, expected) => {
    expect(clampEvery(value)).toBe(expected);
  });

  it("keeps within everyBounds", () => {
    expect(everyBounds).toEqual([5, 240]);
  });
});

describe("minutesOf", () => {
  it.each([
    ["00:00", 0],
    ["09:00", 540],
    ["17:30", 1050],
    ["23:59", 1439],
    ["24:00", 1440],
  ])("%s is %i", (t, m) => {
    expect(minutesOf(t)).toBe(m);
  });
});

describe("inWorkHours", () => {
  // Wednesday 14 and Saturday 17 January 2026, Sunday 18.
  it.each([
    ["start is inside", work(), [2026, 1, 14, 9, 0, 0], true],
    ["just before the start is outside", work(), [2026, 1, 14, 8, 59, 59, 999], false],
    ["the last second before the end is inside", work(), [2026, 1, 14, 17, 29, 59], true],
    ["the end is outside", work(), [2026, 1, 14, 17, 30, 0], false],
    ["a day not listed is outside", work(), [2026, 1, 17, 12], false],
    ["no days is never inside", work({ days: [] }), [2026, 1, 14, 12], false],
    ["hours off: a Sunday at 03:00 is inside", work({ on: false }), [2026, 1, 18, 3], true],
    ["hours off with no days is inside", work({ on: false, days: [] }), [2026, 1, 14, 12], true],
    ["end equal to start", work({ start: "09:00", end: "09:00" }), [2026, 1, 14, 9], false],
    ["overnight hours, late", work({ start: "22:00", end: "06:00" }), [2026, 1, 14, 23], false],
    ["overnight hours, early", work({ start: "22:00", end: "06:00" }), [2026, 1, 14, 3], false],
    ["end 24:00, last minute", work({ start: "09:00", end: "24:00" }), [2026, 1, 14, 23, 59, 59], true],
    ["end 24:00, next midnight", work({ start: "09:00", end: "24:00", days: [3] }), [2026, 1, 15, 0], false],
    ["all day, at midnight", work({ start: "00:00", end: "24:00" }), [2026, 1, 14, 0], true],
    ["start 24:00 is never inside", work({ start: "24:00", end: "24:00" }), [2026, 1, 14, 23, 59], false],
  ] as const)("%s", (_, hours, asked, expected) => {
    pinTimeZone("Europe/Berlin");
    expect(inWorkHours(hours, localAt(asked))).toBe(expected);
  });

  it("reads the local clock on a daylight-saving change day", () => {
    pinTimeZone("America/New_York");
    const hours = work({ start: "03:00", end: "04:00", days: [0] });
    // 02:00 EST is followed by 03:00 EDT on 8 March 2026.
    const jump = Date.UTC(2026, 2, 8, 7);
    expect(inWorkHours(hours, jump - 1)).toBe(false);
    expect(inWorkHours(hours, jump)).toBe(true);
    expect(inWorkHours(hours, jump + hour - 1)).toBe(true);
    expect(inWorkHours(hours, jump + hour)).toBe(false);
  });
});

describe("nextWorkStart", () => {
  it.each([
    ["before the start gives today", work(), [2026, 1, 14, 8, 59], [2026, 1, 14]],
    ["exactly at the start gives the next working day", work(), [2026, 1, 14, 9, 0, 0, 0], [2026, 1, 15]],
    ["Friday evening gives Monday", work(), [2026, 1, 16, 18], [2026, 1, 19]],
    ["after the only day's start gives a week later", work({ days: [3] }), [2026, 1, 14, 10], [2026, 1, 21]],
    ["ignores the switch", work({ on: false }), [2026, 1, 17, 10], [2026, 1, 19]],
  ] as const)("%s", (_, hours, asked, [ey, em, ed]) => {
    pinTimeZone("Europe/Berlin");
    expect(nextWorkStart(hours, localAt(asked))).toBe(local(ey, em, ed, 9));
  });

  it.each([
    ["no days", work({ days: [] })],
    ["end equal to start", work({ end: "09:00" })],
    ["end before start", work({ start: "22:00", end: "06:00" })],
  ])("gives 0 with %s", (_, hours) => {
    pinTimeZone("Europe/Berlin");
    expect(nextWorkStart(hours, local(2026, 1, 14, 8))).toBe(0);
  });

  it.each([
    ["Europe/Berlin", [2026, 3, 27], [2026, 3, 30]],
    ["America/New_York", [2026, 10, 30], [2026, 11, 2]],
  ] as const)("in %s keeps 09:00 local over the weekend of a change", (zone, [y, m, d], [ey, em, ed]) => {
    pinTimeZone(zone);
    const start = nextWorkStart(work(), local(y, m, d, 18));
    expect(start).toBe(local(ey, em, ed, 9));
    expect(new Date(start).getHours()).toBe(9);
  });
});

describe("dayWord", () => {
  it.each([
    ["earlier today", [2026, 1, 14, 0, 0], "today"],
    ["23:59 today", [2026, 1, 14, 23, 59], "today"],
    ["00:00 tomorrow", [2026, 1, 15, 0, 0], "tomorrow"],
    ["23:59 tomorrow", [2026, 1, 15, 23, 59], "tomorrow"],
    ["two days ahead", [2026, 1, 16, 9, 0], "Fri"],
    ["yesterday", [2026, 1, 13, 9, 0], "Tue"],
    ["a week ahead", [2026, 1, 21, 9, 0], "Wed"],
  ] as const)("%s is %s", (_, t, word) => {
    pinTimeZone("Pacific/Kiritimati");
    expect(dayWord(localAt(t), local(2026, 1, 14, 10))).toBe(word);
  });

  it.each([
    // New York: the night before the spring change; Santiago: its clocks jump from 00:00 to 01:00.
    ["America/New_York", [2026, 3, 7, 22], [2026, 3, 8, 23, 30], [2026, 3, 9, 0, 30]],
    ["America/Santiago", [2026, 9, 5, 22], [2026, 9, 6, 1, 30], [2026, 9, 7, 0, 0]],
  ] as const)("in %s says tomorrow for the whole change day", (zone, asked, tomorrow, after) => {
    pinTimeZone(zone);
    const now = localAt(asked);
    expect(dayWord(localAt(tomorrow), now)).toBe("tomorrow");
    expect(dayWord(localAt(after), now)).toBe("Mon");
  });
});

describe("todayAt", () => {
  it("gives today's time, also when it has passed", () => {
    pinTimeZone("Europe/Berlin");
    const now = local(2026, 1, 14, 10);
    expect(todayAt("08:00", now)).toBe(now - 2 * hour);
    expect(todayAt("17:30", now)).toBe(local(2026, 1, 14, 17, 30));
  });

  it("counts real time across a change earlier that day", () => {
    pinTimeZone("Europe/Berlin");
    const noon = local(2026, 3, 29, 12);
    expect(noon - todayAt("01:00", noon)).toBe(10 * hour);
  });
});

describe("due times after an event", () => {
  const now = 10 * hour;
  const min = 60_000;
  const interval = (next: number): WuggleSchedule => ({ on: true, every: 30, next });
  it.each([
    ["closed snoozed", dueAfterClose(interval(0), now, { snooze: true, preview: false }), now + 5 * min],
    ["a preview snoozed", dueAfterClose(interval(0), now, { snooze: true, preview: true }), now + 5 * min],
    ["answered", dueAfterClose(interval(0), now, { snooze: false, preview: false }), now + 30 * min],
    ["a preview answered: unchanged", dueAfterClose(interval(7), now, { snooze: false, preview: true }), 7],
    ["a pause ends after it came due", dueAfterPause(interval(now - 1), now), now + 30 * min],
    ["a pause ends before it is due", dueAfterPause(interval(now + 1), now), now + 1],
    ["overdue by more than 15 minutes", dueUnlessOverdue(interval(now - 15 * min - 1), now), now + 30 * min],
    ["overdue by exactly 15 minutes: kept", dueUnlessOverdue(interval(now - 15 * min), now), now - 15 * min],
    ["focus ends just before it is due", dueAfterFocus(interval(now + min), now), now + 5 * min],
    ["focus ends long before it is due", dueAfterFocus(interval(now + 20 * min), now), now + 20 * min],
    ["a stored time up to 10 minutes old", dueFromStorage(interval(0), now - 10 * min + 1, now), now - 10 * min + 1],
    ["a stored time older than that", dueFromStorage(interval(0), now - 10 * min, now), now + 30 * min],
    ["no stored time", dueFromStorage(interval(0), undefined, now), now + 30 * min],
  ])("%s", (_name, got, want) => {
    expect(got).toBe(want);
  });
});
