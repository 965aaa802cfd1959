// Pins the process's time zone. Node re-reads TZ when it is assigned (in the forked test
// process); the probe fails loudly should a runtime ever not do so.
import { afterEach, beforeEach } from "vitest";

const probeMoments = [Date.UTC(2026, 0, 15, 12), Date.UTC(2026, 6, 15, 12)];

export function pinTimeZone(zone: string): void {
  process.env.TZ = zone;
  const inZone = new Intl.DateTimeFormat("en-US", { timeZone: zone, hour: "numeric", hourCycle: "h23" });
  for (const t of probeMoments) {
    const expected = Number(inZone.format(t));
    const actual = new Date(t).getHours();
    if (actual !== expected) throw new Error(`time zone ${zone} did not take effect (hour ${actual} != ${expected})`);
  }
}

/**
 * Pins the zone for every test of the enclosing describe block, and at once, so that values the
 * block computes while it is collected (test tables) are in that zone too.
 */
export function pinZone(zone: string): void {
  pinTimeZone(zone);
  let before: string | undefined;
  beforeEach(() => {
    before = process.env.TZ;
    pinTimeZone(zone);
  });
  afterEach(() => {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  });
}

/** A moment by its local calendar fields in the pinned zone (month 1-12). */
export function local(y: number, month: number, d: number, h = 0, min = 0, s = 0, ms = 0): number {
  return new Date(y, month - 1, d, h, min, s, ms).getTime();
}

/** `local` from a list [year, month, day, hours?, minutes?, seconds?, ms?]. */
export function localAt(parts: readonly number[]): number {
  const [y, month, d, h = 0, min = 0, s = 0, ms = 0] = parts;
  return local(y, month, d, h, min, s, ms);
}
