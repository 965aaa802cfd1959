// Time-zone pinning for tests: Node re-reads TZ whenever process.env.TZ is assigned.
import { afterEach, beforeEach } from "vitest";

/**
 * Pins the zone for every test of the enclosing describe block, and at once, so that values the
 * block computes while it is collected (test tables) are in that zone too.
 */
export function pinZone(tz: string): void {
  process.env.TZ = tz;
  let before: string | undefined;
  beforeEach(() => {
    before = process.env.TZ;
    process.env.TZ = tz;
  });
  afterEach(() => {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  });
}

export { local } from "./support/time-zone";
