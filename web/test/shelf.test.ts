import { describe, expect, it } from "vitest";
import { ringLength, ringOffset } from "../src/shelf";

describe("the countdown ring's offset", () => {
  it.each([
    ["nothing left: an empty ring", 0, ringLength],
    ["all left: a full ring", 1, 0],
    ["past due", -0.3, ringLength],
    ["further ahead than the interval", 1.7, 0],
    ["half left, to the half pixel", 0.5, 69],
  ])("%s", (_, f, offset) => {
    expect(ringOffset(f)).toBe(offset);
  });

  it("moves in half-pixel steps, so a 20-minute ring changes every few seconds, not every second", () => {
    const seconds = 20 * 60;
    const offsets = Array.from({ length: seconds + 1 }, (_, s) => ringOffset(1 - s / seconds));
    for (const [s, o] of offsets.entries()) {
      expect(Math.abs(o - ringLength * (s / seconds))).toBeLessThanOrEqual(0.25 + 1e-9);
    }
    const changes = offsets.filter((o, s) => s > 0 && o !== offsets[s - 1]).length;
    expect(changes).toBeLessThanOrEqual(Math.ceil(ringLength * 2) + 1);
    expect(changes).toBeGreaterThan(250);
  });
});
