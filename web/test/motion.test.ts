import { describe, expect, it } from "vitest";
import { blinkGap, motionAt, motionEnds, nextBlinkAt, nextBlinker } from "../src/motion";

const at = 1_000_000;
const shown = { focused: true, visible: true };

describe("motionAt", () => {
  it.each([
    ["right after a wake", 0, shown, "full"],
    ["just inside the motion window", 14_999, shown, "full"],
    ["once the window has passed", 15_000, shown, "still"],
    ["long after", 3_600_000, shown, "still"],
    ["unfocused, even right after a wake", 0, { focused: false, visible: true }, "paused"],
    ["hidden, even right after a wake", 0, { focused: true, visible: false }, "paused"],
    ["unfocused and long after", 3_600_000, { focused: false, visible: true }, "paused"],
    // A card up calls for attention whether or not the window has the focus, and rests as home does.
    ["a card up, unfocused, right after a wake", 0, { focused: false, visible: true, card: true }, "full"],
    [
      "a card up, unfocused, once the window has passed",
      15_000,
      { focused: false, visible: true, card: true },
      "still",
    ],
    ["a card up in a hidden window", 0, { focused: true, visible: false, card: true }, "paused"],
    // A clock set back leaves the wake in the future: someone just acted, so full motion.
    ["with the clock set back", -60_000, shown, "full"],
  ] as const)("%s", (_, since, looking, motion) => {
    expect(motionAt(at + since, at, looking)).toBe(motion);
  });
});

describe("motionEnds", () => {
  it("names the moment full motion ends while it lasts, and nothing after", () => {
    expect(motionEnds(at, at)).toBe(at + 15_000);
    expect(motionEnds(at + 14_999, at)).toBe(at + 15_000);
    expect(motionEnds(at + 15_000, at)).toBeNull();
  });
});

describe("resting blinks", () => {
  it.each([
    [0, 7_000],
    [0.5, 9_000],
    [0.999_999, 11_000],
    [-1, 7_000],
    [2, 11_000],
  ])("a random %d waits %d ms", (random, gap) => {
    expect(blinkGap(random)).toBe(gap);
  });

  it.each([
    ["on the grid", 0, 0.5, 10_000],
    ["just after a step", 1, 0.5, 10_000],
    ["so that the gap ends on a step", 1_000, 0.5, 10_000],
    ["a step later when the gap runs past one", 1_001, 0.5, 15_000],
    ["the shortest gap from a step", 0, 0, 10_000],
    ["the longest gap from a step", 0, 0.999_999, 15_000],
  ])("shuts the eyes on the rings' grid: %s", (_name, now, random, at) => {
    const t0 = 1_772_614_800_000; // a step of the grid
    expect(nextBlinkAt(t0 + now, random)).toBe(t0 + at);
  });

  it("goes round the wuggles in turn, and starts again when their number shrinks", () => {
    const turns: number[] = [];
    let last = -1;
    for (let i = 0; i < 7; i++) turns.push((last = nextBlinker(last, 3)));
    expect(turns).toEqual([0, 1, 2, 0, 1, 2, 0]);
    expect(nextBlinker(5, 3)).toBe(0);
    expect(nextBlinker(-1, 0)).toBe(-1);
  });
});
