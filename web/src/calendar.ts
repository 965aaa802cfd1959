// Day and time-of-day formats, and stepping through the device's local calendar.
// Days always move through the Date constructor's local fields, never by adding 24 hours:
// a day across a daylight-saving change is 23 or 25 hours long.

/** A local day as "2026-1-5": year, month and day without leading zeros. */
export type DayKey = string;
/** A day as "2026-01-05". */
export type IsoDay = string;
/** A time of day as "09:00" on the 24-hour clock. */
export type TimeOfDay = string;
/** 0 (Sunday) to 6 (Saturday). */
export type Weekday = number;

/** Short weekday names, index 0 = Sunday. */
export const weekdayNames: readonly string[] = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

/** The weekdays as every row of day buttons lists them: Monday first. */
export const weekOrder: readonly Weekday[] = [1, 2, 3, 4, 5, 6, 0];

/** The device clock, in ms since the epoch. The one place the page reads it. */
export function timeNow(): number {
  return Date.now();
}

/** Two digits, a colon, two digits; hours and minutes are not held to their ranges. */
export const timePattern = /^[0-9]{2}:[0-9]{2}$/;

export function isTimeOfDay(value: unknown): value is TimeOfDay {
  return typeof value === "string" && timePattern.test(value);
}

/** Four digits, two and two, joined by dashes; whether the date exists is not checked. */
export const isoDayPattern = /^[0-9]{4}-[0-9]{2}-[0-9]{2}$/;

/** The `DayKey` of the local date of a moment. */
export function dayKey(date: Date | number): DayKey {
  const d = new Date(date);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

export function todayKey(now: number): DayKey {
  return dayKey(now);
}

export const pad2 = (n: number): string => String(n).padStart(2, "0");

/** `DayKey` to `IsoDay`; an `IsoDay` comes back unchanged. */
export function toIsoDay(key: string): IsoDay {
  const [y, m, d] = key.split("-").map(Number);
  return `${y}-${pad2(m)}-${pad2(d)}`;
}

/** `IsoDay` (or an ISO date-time) to `DayKey`; a `DayKey` comes back unchanged. */
export function fromIsoDay(iso: string): DayKey {
  return iso.slice(0, 10).split("-").map(Number).join("-");
}

/** The `IsoDay` ("2026-01-05") of the local calendar date of a moment. */
export function isoDate(when: Date | number): string {
  const d = typeof when === "number" ? new Date(when) : when;
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** Local midnight of an `IsoDay`, or null when the text is not one. Never `new Date(text)`: that reads UTC. */
export function isoDayStart(day: unknown): Date | null {
  if (typeof day !== "string" || !isoDayPattern.test(day)) return null;
  const [y, month, dd] = day.split("-").map(Number);
  const mo = month - 1;
  const d = new Date(y, mo, dd);
  d.setFullYear(y); // years below 100 would otherwise land in the 1900s
  // "2026-02-30" would roll over into March: it names no day.
  return d.getFullYear() === y && d.getMonth() === mo && d.getDate() === dd ? d : null;
}

/** The moment of a `TimeOfDay` on the local date of `day`, or null for a text that is no time. */
export function atTimeOn(day: Date | number, t: unknown): number | null {
  if (!isTimeOfDay(t)) return null;
  const [h, m] = splitTime(t);
  const d = typeof day === "number" ? new Date(day) : day;
  const at = new Date(d.getFullYear(), d.getMonth(), d.getDate(), h, m, 0, 0).getTime();
  return Number.isNaN(at) ? null : at;
}

/** The local date of `from` moved by `days` calendar days, at the given local time of day. */
export function localDayAt(from: number, days: number, time: TimeOfDay): number {
  const d = new Date(from);
  const [h, m] = splitTime(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, h, m, 0, 0).getTime();
}

/** Local midnight of the date of `from` moved by `days` calendar days. */
export function localMidnight(from: number, days = 0): Date {
  const d = new Date(from);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days);
}

export function splitTime(time: TimeOfDay): [number, number] {
  const [h, m] = time.split(":").map(Number);
  return [h, m];
}
