// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeScreens } from "./screens-fixture";
import { local, pinZone } from "./support/time-zone";

pinZone("Europe/Berlin");
afterEach(() => void vi.useRealTimers());

const WED = local(2026, 3, 4, 10, 0); // a Wednesday inside working hours
const text = (el: Element | null) => el?.textContent ?? "";

describe("Today panel", () => {
  it("fills on the first render and saves today's day", () => {
    const r = makeScreens({ now: WED });
    expect(text(r.$("todaySum"))).toBe("Nothing answered yet today");
    expect(text(r.$("streakGoal"))).toBe("10 more to reach your target of 10");
    expect(text(r.$("streakBest"))).toBe("Longest: 0 in a row");
    expect(r.$("streakBox").classList.contains("zero")).toBe(true);
    expect(r.$("targetDays").hidden).toBe(true);
    expect([...r.$("tallyList").children].map((li) => text(li.querySelector("span")))).toEqual([
      "Zaduz: Stretch",
      expect.any(String),
      expect.any(String),
      expect.any(String),
    ]);
    expect([...r.$("weekBars").children].map((b) => [text(b.querySelector("span")), b.className])).toEqual([
      ["Mo", "wbar"],
      ["Tu", "wbar"],
      ["We", "wbar now"],
      ["Th", "wbar future"],
      ["Fr", "wbar future"],
    ]);
    expect(r.S.days["2026-3-4"]).toEqual({ stretch: [0, 0], water: [0, 0], eyes: [0, 0], posture: [0, 0] });
  });

  it("a render with nothing changed neither writes nor saves", () => {
    const r = makeScreens({ now: WED });
    r.$("todaySum").textContent = "untouched";
    const saves = r.saves;
    r.today.renderToday();
    r.run(3_000); // three ticks, each rendering
    expect(text(r.$("todaySum"))).toBe("untouched");
    expect(r.saves).toBe(saves);
  });

  it("a Done on a card shows in the panel and the day history", () => {
    const r = makeScreens({ now: WED });
    r.cards.showCard("stretch");
    r.click(r.$("doneBtn"));
    expect(text(r.$("todaySum"))).toBe("Today: 1 complete, 0 skipped");
    expect(text(r.$("streakNow"))).toBe("1");
    expect(r.$("streakBox").classList.contains("zero")).toBe(false);
    expect(r.S.days["2026-3-4"].stretch).toEqual([1, 0]);
    expect(r.$("weekBars").children[2].getAttribute("title")).toBe("1 complete, 0 skipped");
  });

  it("a streak of 100 or more shows smaller, and back again under 100", () => {
    const r = makeScreens({ now: WED, state: { streak: { cur: 100, best: 100, day: "2026-3-4" } } });
    expect((r.$("streakNow") as HTMLElement).style.fontSize).toBe("4.2px");
    r.S.streak.cur = 99;
    r.today.renderToday();
    expect((r.$("streakNow") as HTMLElement).style.fontSize).toBe("");
  });
});

describe("a target reached just before midnight", () => {
  it("counts the celebrated Done on the day it was pressed", () => {
    const late = local(2026, 3, 4, 23, 59) + 58_000;
    const r = makeScreens({
      now: late,
      state: { streak: { cur: 9, best: 9, day: "2026-3-4" }, tally: { date: "2026-3-4", counts: { stretch: 9 } } },
    });
    r.cards.showCard("stretch");
    r.click(r.$("doneBtn"));
    expect(r.cards.queue.celebrating).toBe(true);
    r.run(3_200); // midnight passes during the celebration, each tick rendering
    expect(r.cards.queue.celebrating).toBe(false);
    expect(r.S.streak.best).toBe(10);
    expect(r.S.hit["2026-3-4"]).toBe(1);
    expect(r.S.days["2026-3-4"].stretch).toEqual([10, 0]);
    // The new day starts its own streak and tally.
    expect([r.S.streak.cur, r.S.streak.day, r.S.tally.date]).toEqual([0, "2026-3-5", "2026-3-5"]);
    expect(text(r.$("streakBest"))).toBe("Longest: 10 in a row");
  });
});
