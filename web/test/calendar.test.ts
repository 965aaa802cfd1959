import { afterEach, describe, expect, it, vi } from "vitest";
import { dayKey, fromIsoDay, isoDate, isoDayStart, localDayAt, timeNow, toIsoDay, todayKey } from "../src/calendar";
import { local, pinTimeZone, pinZone } from "./support/time-zone";

afterEach(() => vi.useRealTimers());

describe("day formats", () => {
  it.each([
    ["2026-1-5", "2026-01-05"],
    ["2026-12-31", "2026-12-31"],
    ["2026-01-05", "2026-01-05"],
    ["2026-10-10", "2026-10-10"],
  ])("toIsoDay(%s) is %s", (key, iso) => {
    expect(toIsoDay(key)).toBe(iso);
  });

  it.each([
    ["2026-01-05", "2026-1-5"],
    ["2026-01-05T10:00:00Z", "2026-1-5"],
    ["2026-12-31T23:59:59.999+14:00", "2026-12-31"],
    ["2026-1-5", "2026-1-5"],
  ])("fromIsoDay(%s) is %s", (iso, key) => {
    expect(fromIsoDay(iso)).toBe(key);
  });
});

// Midnight, as the UTC instant, on 5 January 2026 in zones far from UTC.
describe.each([
  ["Pacific/Kiritimati", Date.UTC(2026, 0, 4, 10)], // UTC+14
  ["Pacific/Pago_Pago", Date.UTC(2026, 0, 5, 11)], // UTC-11
  ["Pacific/Chatham", Date.UTC(2026, 0, 4, 10, 15)], // UTC+13:45 in summer
  ["Asia/Kolkata", Date.UTC(2026, 0, 4, 18, 30)], // UTC+5:30
])("day keys in %s", (zone, midnight) => {
  it("change at local midnight, not UTC midnight", () => {
    pinTimeZone(zone);
    expect(dayKey(midnight - 1)).toBe("2026-1-4");
    expect(dayKey(midnight)).toBe("2026-1-5");
    expect(dayKey(new Date(midnight))).toBe("2026-1-5");
  });

  it("follow the device clock for today", () => {
    pinTimeZone(zone);
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(midnight - 1);
    expect(todayKey(timeNow())).toBe("2026-1-4");
    vi.advanceTimersByTime(1);
    expect(todayKey(timeNow())).toBe("2026-1-5");
  });
});

describe.each([
  // Zone, the day of the spring change, the day of the autumn change, with the days around them.
  [
    "Europe/Berlin",
    [2026, 3, 29],
    ["2026-3-28", "2026-3-29", "2026-3-30"],
    [2026, 10, 25],
    ["2026-10-24", "2026-10-25", "2026-10-26"],
  ],
  [
    "America/New_York",
    [2026, 3, 8],
    ["2026-3-7", "2026-3-8", "2026-3-9"],
    [2026, 11, 1],
    ["2026-10-31", "2026-11-1", "2026-11-2"],
  ],
] as const)("local days across the daylight-saving changes in %s", (zone, spring, springKeys, autumn, autumnKeys) => {
  it.each([
    ["spring", spring, springKeys, 23],
    ["autumn", autumn, autumnKeys, 25],
  ] as const)("the %s change day is its own day of the right length", (_, [y, m, d], [prev, day, next], hours) => {
    pinTimeZone(zone);
    const start = local(y, m, d);
    const end = localDayAt(start, 1, "00:00");
    expect((end - start) / 3_600_000).toBe(hours);
    expect([dayKey(start - 1), dayKey(start), dayKey(end - 1), dayKey(end)]).toEqual([prev, day, day, next]);
  });

  it("steps calendar days keeping the time of day", () => {
    pinTimeZone(zone);
    const [y, m, d] = spring;
    const before = local(y, m, d - 1, 12);
    const after = localDayAt(before, 1, "12:00");
    expect(new Date(after).getHours()).toBe(12);
    expect(dayKey(after)).toBe(`${y}-${m}-${d}`);
    expect(after - before).toBe(23 * 3_600_000);
  });
});

describe("localDayAt", () => {
  it("rolls over month and year ends", () => {
    pinTimeZone("Australia/Sydney");
    expect(localDayAt(local(2026, 12, 31, 15), 1, "09:00")).toBe(local(2027, 1, 1, 9));
    expect(localDayAt(local(2028, 2, 28, 15), 1, "09:00")).toBe(local(2028, 2, 29, 9));
    expect(localDayAt(local(2026, 2, 28, 15), 1, "09:00")).toBe(local(2026, 3, 1, 9));
  });
});

describe("isoDate", () => {
  pinZone("Pacific/Kiritimati");
  it("pads month and day and follows the local date, not UTC", () => {
    expect(isoDate(new Date(2026, 0, 5, 0, 30))).toBe("2026-01-05");
    expect(isoDate(new Date(2026, 11, 31, 23, 59))).toBe("2026-12-31");
  });
});

describe("isoDayStart", () => {
  pinZone("Pacific/Kiritimati");
  it.each([
    ["2026-03-04", [2026, 2, 4]],
    ["0099-12-31", [99, 11, 31]],
    ["2026-02-30", null],
    ["2026-3-4", null],
    [20260304, null],
  ])("%j is %j", (day, want) => {
    const d = isoDayStart(day);
    expect(d && [d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual(want && [...want, 0]);
  });
});
