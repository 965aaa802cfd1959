// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { at, makeRig } from "./engine-fixture";
import { nextTickAt } from "../src/engine/tick";
import { pinTimeZone } from "./support/time-zone";

pinTimeZone("Europe/Berlin");

afterEach(() => {
  vi.useRealTimers();
});

const MIN = 60_000;
/** The four interval wuggles switched off, so only the card under test comes up. */
const quiet = Object.fromEntries(["stretch", "water", "eyes", "posture"].map((id) => [id, { on: false }]));
const memo = { id: "17", text: "Stand-up", mode: "weekly", date: "", days: [3], times: ["08:59"], on: true };

/** Jumps the clock without running the ticks in between (a sleeping device). */
function sleepUntil(t: number): void {
  vi.setSystemTime(t);
}

describe("a sleep from 12:00 to 13:00", () => {
  it("resets due times more than 15 minutes past and brings up the recent ones at once", () => {
    const r = makeRig({
      now: at("12:00"),
      state: {
        b: {
          stretch: { next: at("12:20") },
          water: { next: at("12:50") },
          eyes: { next: at("12:45") + 1_000 }, // exactly 15 minutes before the first tick
          posture: { next: at("12:45") + 999 }, // one millisecond more
        },
      },
    });
    sleepUntil(at("13:00"));
    r.run(1_000);
    const now = at("13:00") + 1_000;
    expect(r.S.b.stretch.next).toBe(now + 60 * MIN);
    expect(r.S.b.posture.next).toBe(now + 30 * MIN);
    expect(r.cards.queue.current).toBe("water");
    expect(r.cards.queue.waiting).toEqual(["eyes"]);
    // The long gap did not move anything forward.
    expect(r.S.b.water.next).toBe(at("12:50"));
  });
});

describe("countdowns stand still while held", () => {
  it("pausing keeps each interval's time left and moves the daily time on", () => {
    const r = makeRig({
      now: at("10:00"),
      state: { b: { stretch: { next: at("10:40") }, clock: { at: "10:30", days: [1, 2, 3, 4, 5] } } },
    });
    expect(r.S.b.clock.next).toBe(at("10:30"));
    r.engine.pause();
    expect(r.engine.isHolding()).toBe(true);
    r.run(59 * MIN + 59_000);
    expect(r.S.pausedUntil).toBe(at("11:00"));
    expect(r.cards.queue.current).toBeNull();
    r.run(1_000); // the tick at 11:00:00 ends the pause
    expect(r.S.pausedUntil).toBe(0);
    expect(r.engine.isHolding()).toBe(false);
    // The tick that ends the pause is no longer held, so one second of it runs down.
    expect(r.S.b.stretch.next - Date.now()).toBe(40 * MIN - 1_000);
    expect(r.S.b.clock.next).toBe(at("10:30", 5));
    expect(r.cards.queue.current).toBeNull();
  });

  it.each([
    ["a gap just under 5 minutes", 299_999, true],
    ["a gap of 5 minutes", 300_000, false],
    ["a clock turned back", -60_000, false],
  ])("%s off duty", (_name, gap, moves) => {
    const r = makeRig({ now: at("18:00"), state: { b: { water: { next: at("19:00") } } } });
    r.run(1_000);
    const before = r.S.b.water.next;
    sleepUntil(Date.now() + gap - 1_000);
    r.run(1_000);
    expect(r.S.b.water.next).toBe(moves ? before + gap : before);
  });

  it("while held moves the countdowns every second and saves them once a minute", () => {
    const r = makeRig({ now: at("18:00"), state: { b: { water: { next: at("19:00") } } } });
    const saves = r.saves;
    const before = r.S.b.water.next;
    r.run(1_000);
    expect(r.S.b.water.next).toBe(before + 1_000);
    r.run(179_000);
    expect(r.S.b.water.next).toBe(before + 180_000);
    expect(r.saves - saves).toBe(3);
  });
});

describe("working hours", () => {
  it("beginning restarts intervals and takes interval cards out of the queue", () => {
    const r = makeRig({
      now: at("08:59") + 50_000,
      state: { memos: [memo], b: { stretch: { next: at("09:30") } } },
    });
    r.run(1_000); // 08:59:51, outside: only noted
    r.cards.showCard("clock");
    r.cards.showCard("water");
    r.cards.showCard("memo:17@08:59");
    r.cards.showCard("posture");
    r.run(9_000); // 09:00:00
    const now = at("09:00");
    expect(r.S.b.stretch.next).toBe(now + 60 * MIN);
    expect(r.S.b.water.next).toBe(now + 45 * MIN);
    expect(r.S.b.eyes.next).toBe(now + 20 * MIN);
    expect(r.cards.queue.current).toBe("clock");
    expect(r.cards.queue.waiting).toEqual(["memo:17@08:59"]);
    expect(r.cards.queue.isNotified("water")).toBe(false);
  });

  it("a start inside working hours, or an edit that makes now inside, is no fresh start", () => {
    const r = makeRig({ now: at("10:00"), state: { b: { stretch: { next: at("10:30") } } } });
    r.run(1_000);
    expect(r.S.b.stretch.next).toBe(at("10:30"));
    r.S.work.end = "10:00";
    r.commit(); // as Settings saves each edit
    r.run(5_000);
    r.S.work.end = "17:30";
    r.engine.workHoursChanged();
    expect(r.engine.lastOnDuty).toBeNull();
    r.run(1_000);
    // Five seconds off duty stood still; no whole new interval.
    expect(r.S.b.stretch.next).toBe(at("10:30") + 5_000);
  });

  it("after the end, intervals stop coming due while the daily wuggle comes up", () => {
    const r = makeRig({ now: at("17:29"), state: { b: { eyes: { next: at("17:31") } } } });
    r.run(3 * MIN);
    expect(r.cards.queue.current).toBe("clock");
    expect(r.cards.queue.waiting).toEqual([]);
    expect(r.S.b.eyes.next).toBeGreaterThan(Date.now());
  });
});

describe("a card left unanswered", () => {
  it("closes by itself 10 minutes after first falling due, uncounted, also after waiting in the queue", () => {
    const r = makeRig({ now: at("10:00"), state: { memos: [memo], b: { stretch: { next: at("10:00") + 500 } } } });
    r.cards.showCard("memo:17@08:59");
    r.run(1_000);
    expect(r.cards.queue.waiting).toEqual(["stretch"]);
    r.run(4 * MIN);
    r.$("doneBtn").click(); // the memo; stretch follows 400 ms later
    r.run(6 * MIN - 2_000);
    expect(r.cards.queue.current).toBe("stretch");
    r.run(1_000); // 10:10:00, ten minutes after 10:00:01 is still to come
    expect(r.cards.queue.current).toBe("stretch");
    r.run(1_000);
    expect(r.cards.queue.current).toBeNull();
    expect(r.S.tally).toMatchObject({ counts: {}, skips: {} });
    expect(r.S.b.stretch.next).toBe(Date.now() + 60 * MIN);
    expect(r.restores).toBe(1);
  });

  it("a preview stays up", () => {
    const r = makeRig({ now: at("10:00"), state: { b: quiet } });
    r.cards.showCard("stretch", true);
    r.cards.markDue("stretch", Date.now());
    r.run(30 * MIN);
    expect(r.cards.queue.current).toBe("stretch");
  });

  it.each([
    ["the daily card", "clock"],
    ["a memo card", "memo:17@08:59"],
  ])("%s stays up", (_name, key) => {
    const r = makeRig({
      now: at("10:00"),
      state: { memos: [memo], b: { ...quiet, clock: { at: "10:00", days: [3] } } },
    });
    r.S.b.clock.next = at("10:00") + 500;
    if (key !== "clock") r.cards.showCard(key);
    r.run(30 * MIN);
    expect(r.cards.queue.current).toBe(key);
  });

  it("does not close during the celebration, which then counts the Done", () => {
    const r = makeRig({
      now: at("10:00"),
      state: { streak: { cur: 9, best: 9, day: "2026-3-4" }, b: { stretch: { next: at("10:00") + 500 } } },
    });
    r.run(10 * MIN - 1_000); // stretch came up at 10:00:01
    r.$("doneBtn").click();
    r.run(2_000); // ten minutes pass during the party
    expect(r.cards.queue.celebrating).toBe(true);
    r.run(2_000);
    expect(r.S.streak.cur).toBe(10);
    expect(r.S.tally.counts).toEqual({ stretch: 1 });
  });
});

describe("the pause between two cards", () => {
  it("a tick in it leaves the waiting key alone; one that waited too long is dropped, not shown", () => {
    const r = makeRig({
      now: at("10:00"),
      state: { memos: [memo], b: { ...quiet, stretch: { on: true, next: at("10:00") + 500 } } },
    });
    r.cards.showCard("memo:17@08:59");
    r.run(1_000);
    expect(r.cards.queue.waiting).toEqual(["stretch"]);
    r.run(10 * MIN + 800); // stretch now waited ten minutes; the next tick is 200 ms away
    r.$("doneBtn").click();
    r.run(200); // a tick in the pause: stretch is due, stale, and must stay untouched
    expect(r.cards.queue.current).toBeNull();
    expect(r.cards.queue.dueSince("stretch")).toBeDefined();
    r.run(200);
    expect(r.cards.queue.current).toBeNull();
    expect(r.S.b.stretch.next).toBe(Date.now() + 60 * MIN);
    expect(r.restores).toBe(1);
    r.run(5 * MIN);
    expect(r.cards.queue.current).toBeNull();
  });

  it("working hours beginning in it cancel a waiting interval card and the next one follows", () => {
    const r = makeRig({ now: at("08:59") + 58_000, state: { memos: [memo] } });
    r.run(1_000); // 08:59:59, off duty
    r.cards.showCard("clock");
    r.cards.showCard("water");
    r.cards.showCard("memo:17@08:59");
    r.run(800);
    r.$("doneBtn").click(); // water waits 400 ms; working hours begin 200 ms from now
    r.run(200);
    expect(r.cards.queue.upNext).toBe("memo:17@08:59");
    r.run(400);
    expect(r.cards.queue.current).toBe("memo:17@08:59");
    expect(r.notes.filter((n) => n[0].startsWith("Vozi"))).toHaveLength(1);
  });
});

describe("notifying a waiting card again", () => {
  it("goes out only while hidden and only once more than 10 minutes have passed", () => {
    const r = makeRig({ now: at("10:00"), state: { b: { ...quiet, clock: { at: "10:00", days: [3] } } } });
    r.S.b.clock.next = at("10:00") + 500;
    r.run(1_000);
    expect(r.notes).toHaveLength(1);
    r.run(15 * MIN);
    expect(r.notes).toHaveLength(1); // visible
    r.hidden = true;
    r.run(1_000);
    expect(r.notes).toHaveLength(2);
    r.run(10 * MIN);
    expect(r.notes).toHaveLength(2); // exactly 10 minutes: not yet
    r.run(1_000);
    expect(r.notes).toHaveLength(3);
    expect(r.notes[2]).toEqual(r.notes[0]);
  });

  it("never for a preview", () => {
    const r = makeRig({ now: at("10:00"), state: { b: quiet } });
    r.hidden = true;
    r.cards.showCard("clock", true);
    r.run(30 * MIN);
    expect(r.notes).toHaveLength(0);
  });
});

describe("holding", () => {
  it("focus time holds reminders, collects what it misses and ends at its end with a real card", () => {
    const r = makeRig({
      now: at("14:00"),
      state: { focus: { on: true, start: at("14:00"), end: at("15:00"), mode: "range" } },
    });
    r.S.b.water.next = at("14:30");
    r.run(60 * MIN - 1_000);
    expect(r.engine.isFocusing()).toBe(true);
    expect(r.cards.queue.current).toBeNull();
    expect(r.calls.filter((c) => c === "collectMissed")).toHaveLength(3599);
    expect(r.S.b.water.next).toBe(at("14:30") + 60 * MIN - 1_000);
    r.run(1_000);
    expect(r.calls).toContain("endFocus:false");
  });

  it("nothing comes due while paused; a daily time passed in the pause moves on; the party waits for no card", () => {
    const r = makeRig({ now: at("17:29") + 50_000, state: { memos: [memo] } });
    r.weekDue = true;
    r.S.pausedUntil = at("18:00");
    r.run(5 * MIN);
    expect(r.cards.queue.current).toBeNull();
    r.engine.resume();
    expect(r.S.b.clock.next).toBe(at("17:30", 5));
    r.cards.showCard("memo:17@08:59");
    r.run(1_000);
    expect(r.cards.queue.current).toBe("memo:17@08:59");
    expect(r.cards.queue.waiting).toEqual([]);
    r.$("doneBtn").click();
    r.run(1_000);
    expect(r.cards.queue.current).toBe("week");
  });
});

describe("a whole working day", () => {
  it("answering every card at the next tick fills the tally and the streak", () => {
    const r = makeRig({ now: at("08:00") });
    const shown: string[] = [];
    for (let s = 0; s < 10 * 3600; s++) {
      r.run(1_000);
      const key = r.cards.queue.current;
      if (key !== null && !r.cards.queue.celebrating) {
        shown.push(key);
        r.$("doneBtn").click();
      }
    }
    expect(r.S.tally.counts).toEqual({ stretch: 8, water: 11, eyes: 25, posture: 16 });
    expect(r.S.streak.cur).toBe(60);
    expect(r.S.hit["2026-3-4"]).toBe(1);
    expect(shown.filter((k) => k === "clock")).toHaveLength(1);
    expect(r.cards.queue.waiting).toEqual([]);
  });
});

describe("when the next tick runs", () => {
  const now = 1_000_000_300;
  it.each([
    ["nothing due: the next whole second", Number.POSITIVE_INFINITY, 1_000_001_000],
    ["a wuggle due before it: its due time", now + 450, now + 450],
    ["due at the whole second itself", 1_000_001_000, 1_000_001_000],
    ["due later than the next second", now + 5_000, 1_000_001_000],
    ["a due time already past is the tick's own business", now - 10, 1_000_001_000],
    ["due this very moment", now, 1_000_001_000],
  ])("%s", (_, soonest, expected) => {
    expect(nextTickAt(now, soonest)).toBe(expected);
  });

  it("a tick on the whole second waits a whole second", () => {
    expect(nextTickAt(1_000_001_000, Number.POSITIVE_INFINITY)).toBe(1_000_002_000);
  });
});
