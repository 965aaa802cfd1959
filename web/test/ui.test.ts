import { describe, expect, it } from "vitest";
import { formatLeft, formatTime } from "../src/ui";
import { pinTimeZone } from "./support/time-zone";

describe("formatLeft", () => {
  it.each([
    [0, "0m"],
    [-5_000, "0m"],
    [1, "1m"],
    [2_700_000, "45m"],
    [3_540_001, "1h"],
    [3_600_000, "1h"],
    [3_600_001, "1h 1m"],
    [5_400_000, "1h 30m"],
    [7_200_000, "2h"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatLeft(ms)).toBe(text);
  });
});

describe("formatTime", () => {
  const moment = Date.UTC(2026, 2, 4, 9, 5);
  const inZone = (zone: string) =>
    new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit", timeZone: zone }).format(moment);

  it("follows a change of the device's time zone", () => {
    for (const zone of ["Europe/Berlin", "Asia/Tokyo", "America/New_York", "Europe/Berlin"]) {
      pinTimeZone(zone);
      expect(formatTime(moment), zone).toBe(inZone(zone));
      expect(formatTime(moment + 30_000), zone).toBe(inZone(zone));
    }
  });

  it("reads a moment no date can hold as nothing", () => {
    pinTimeZone("Pacific/Kiritimati"); // 14 hours ahead: the last moment's local time is past the end
    for (const ms of [8.64e15 + 1, 8.64e15 - 1, NaN]) expect(formatTime(ms), String(ms)).toBe("");
  });
});
