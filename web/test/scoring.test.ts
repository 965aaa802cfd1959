import { describe, expect, it } from "vitest";
import {
  celebrates,
  celebrationText,
  countDone,
  countSkip,
  rollStreakDay,
  rollTally,
  type ScoreState,
} from "../src/scoring";

const TODAY = "2026-3-4";
const YESTERDAY = "2026-3-3";

function fresh(over: Partial<ScoreState> = {}): ScoreState {
  return {
    tally: { date: TODAY, counts: {}, skips: {} },
    streak: { cur: 0, best: 0, day: TODAY },
    hit: {},
    target: 10,
    ...over,
  };
}

function ctxFor(today = TODAY) {
  const ctx = { today, saves: 0, persist: () => void ctx.saves++ };
  return ctx;
}

/** Presses Done like the card does: asks `celebrates` first, then counts. */
function done(S: ScoreState, ctx: ReturnType<typeof ctxFor>, id = "stretch"): boolean {
  const party = celebrates(S, id, ctx);
  countDone(S, id, ctx);
  return party;
}

describe("the streak against its target", () => {
  it("celebrates every multiple of the target and marks the day at the first", () => {
    const S = fresh();
    const ctx = ctxFor();
    const parties: number[] = [];
    for (let n = 1; n <= 20; n++) {
      if (done(S, ctx, n % 2 ? "stretch" : "water")) parties.push(n);
      expect(S.streak.cur).toBe(n);
      expect(S.hit[TODAY] === 1).toBe(n >= 10);
    }
    expect(parties).toEqual([10, 20]);
    expect(S.streak.best).toBe(20);
    expect(S.tally.counts).toEqual({ stretch: 10, water: 10 });
  });

  it("a Skip ends the streak but keeps the best and the day's mark", () => {
    const S = fresh({ streak: { cur: 12, best: 12, day: TODAY }, hit: { [TODAY]: 1 } });
    const ctx = ctxFor();
    countSkip(S, "eyes", ctx);
    expect(S.streak).toEqual({ cur: 0, best: 12, day: TODAY });
    expect(S.tally.skips).toEqual({ eyes: 1 });
    expect(S.hit[TODAY]).toBe(1);
    const parties: number[] = [];
    for (let n = 1; n <= 10; n++) if (done(S, ctx)) parties.push(n);
    expect(parties).toEqual([10]);
    expect(S.streak.best).toBe(12);
  });

  it("a streak from yesterday starts again at the first Done of today", () => {
    const S = fresh({
      tally: { date: YESTERDAY, counts: { stretch: 7 }, skips: { water: 2 } },
      streak: { cur: 7, best: 9, day: YESTERDAY },
      target: 8,
    });
    const ctx = ctxFor();
    // 7 + 1 would be 8, a multiple of the target, but yesterday's streak counts as 0.
    expect(done(S, ctx)).toBe(false);
    expect(S.tally).toEqual({ date: TODAY, counts: { stretch: 1 }, skips: {} });
    expect(S.streak).toEqual({ cur: 1, best: 9, day: TODAY });
    expect(ctx.saves).toBe(2); // the new tally and the reset streak
  });

  it("a lowered target marks the day at once but celebrates only its multiples", () => {
    const S = fresh({ streak: { cur: 7, best: 7, day: TODAY } });
    const ctx = ctxFor();
    S.target = 5;
    expect(done(S, ctx)).toBe(false);
    expect(S.streak.cur).toBe(8);
    expect(S.hit[TODAY]).toBe(1);
    expect(done(S, ctx)).toBe(false);
    expect(done(S, ctx)).toBe(true); // 10
  });

  it("a raised target leaves today's mark alone", () => {
    const S = fresh({ streak: { cur: 10, best: 10, day: TODAY }, hit: { [TODAY]: 1 } });
    S.target = 50;
    done(S, ctxFor());
    expect(S.hit[TODAY]).toBe(1);
  });

  it.each(["clock", "memo", "memo:17@09:00", "welcome", "week", "nobody"])(
    "%s changes nothing and never celebrates",
    (id) => {
      const S = fresh({
        tally: { date: YESTERDAY, counts: {}, skips: {} },
        streak: { cur: 9, best: 9, day: TODAY },
      });
      const before = JSON.stringify(S);
      const ctx = ctxFor();
      expect(celebrates(S, id, ctx)).toBe(false);
      countDone(S, id, ctx);
      countSkip(S, id, ctx);
      expect(JSON.stringify(S)).toBe(before);
      expect(ctx.saves).toBe(0);
    },
  );

  it("counts kept as text in storage still add up as numbers", () => {
    const S = fresh({ tally: { date: TODAY, counts: { stretch: "3" as unknown as number }, skips: {} } });
    done(S, ctxFor());
    expect(S.tally.counts.stretch).toBe(4);
  });
});

describe("day rolls", () => {
  it("leave today's tally and streak alone and save nothing", () => {
    const S = fresh({ tally: { date: TODAY, counts: { water: 2 }, skips: {} } });
    const ctx = ctxFor();
    rollTally(S, ctx);
    rollStreakDay(S, ctx);
    expect(S.tally.counts).toEqual({ water: 2 });
    expect(ctx.saves).toBe(0);
  });

  it("a new day with no streak moves the day without a save", () => {
    const S = fresh({ streak: { cur: 0, best: 4, day: YESTERDAY } });
    const ctx = ctxFor();
    rollStreakDay(S, ctx);
    expect(S.streak).toEqual({ cur: 0, best: 4, day: TODAY });
    expect(ctx.saves).toBe(0);
  });
});

describe("the celebration text", () => {
  it.each([
    [9, 10, "10 happy wuggles in a row. You hit your target. Brilliant!"],
    [19, 10, "20 happy wuggles in a row. That’s double your target!"],
    [14, 5, "15 happy wuggles in a row. That’s triple your target!"],
    [49, 10, "50 happy wuggles in a row. That’s 5 times your target!"],
  ])("cur %i, target %i", (cur, target, text) => {
    expect(celebrationText(fresh({ streak: { cur, best: cur, day: TODAY }, target }))).toBe(text);
  });
});
