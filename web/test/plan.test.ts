import { describe, expect, it } from "vitest";
import { buildPlan, planLimit } from "../src/plan";
import { normaliseState, type MemoEntry, type SavedState } from "../src/state";
import { cast, type CastId } from "../src/cast";
import type { WuggleSchedule } from "../src/schedule";
import { local, pinZone } from "./support/time-zone";

// Berlin moves its clocks from 02:00 to 03:00 on Sunday 29 March 2026, inside the week planned
// from Wednesday the 25th.
pinZone("Europe/Berlin");

const wed = (h: number, m = 0) => local(2026, 3, 25, h, m);

/** Everything switched off, working hours off; `over` switches on what a case needs. */
function stateAt(
  now: number,
  over: Partial<Omit<SavedState, "b">> & { b?: Partial<Record<CastId, Partial<WuggleSchedule>>> } = {},
): SavedState {
  const S = normaliseState({}, now);
  for (const m of cast) S.b[m.id].on = false;
  S.work.on = false;
  const { b, ...rest } = over;
  Object.assign(S, rest);
  for (const [id, s] of Object.entries(b ?? {})) Object.assign(S.b[id as CastId], { on: true }, s);
  return S;
}

const memo = (over: Partial<MemoEntry>): MemoEntry => ({
  id: "1",
  text: "Call the dentist",
  mode: "weekly",
  date: "",
  days: [0, 1, 2, 3, 4, 5, 6],
  times: ["11:00"],
  on: true,
  ...over,
});

/** Local "D HH:MM" of each item, D the day of March/April 2026. */
const localTimes = (items: { due_at: string }[]) =>
  items.map((i) => {
    const d = new Date(i.due_at);
    return `${d.getDate()} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  });

describe("buildPlan", () => {
  it("gives each item its member, ISO time, title and text", () => {
    const now = wed(10);
    const S = stateAt(now, { b: { stretch: { every: 60, next: wed(10, 30) }, clock: { at: "17:30", days: [3] } } });
    const plan = buildPlan(S, now);
    expect(plan[0]).toEqual({
      wuggle: "stretch",
      due_at: "2026-03-25T09:30:00.000Z",
      title: "Zaduz says: Stretch time!",
      body: cast[0].texts[0],
    });
    expect(plan.every((i) => i.due_at.length === 24 && Object.keys(i).join() === "wuggle,due_at,title,body")).toBe(
      true,
    );
    const daily = plan.find((i) => i.wuggle === "clock")!;
    expect(daily.title).toBe("Vara says: Home time soon!");
    expect(daily.body).toMatch(/^Hey, it’s (5:30\sPM|17:30)! You should think about winding up/);
  });

  it("is sorted by due time and changes nothing in the state", () => {
    const now = wed(10);
    const S = stateAt(now, {
      b: { stretch: { every: 60, next: wed(10, 30) }, water: { every: 45, next: wed(10, 5) }, clock: {} },
      memos: [memo({ times: ["10:50", "16:00"] })],
    });
    const before = JSON.stringify(S);
    const plan = buildPlan(S, now);
    expect(plan.map((i) => i.due_at)).toEqual(plan.map((i) => i.due_at).sort());
    expect(new Set(plan.map((i) => i.wuggle))).toEqual(new Set(["stretch", "water", "clock", "memo"]));
    expect(JSON.stringify(S)).toBe(before);
  });

  describe("the daily member", () => {
    it.each([
      // The horizon is Wednesday 1 April 11:00 summer time: seven whole days of 24 hours.
      [
        "from the morning, across the clock change",
        wed(10),
        ["25 17:30", "26 17:30", "27 17:30", "30 17:30", "31 17:30"],
      ],
      [
        "after today's time, from tomorrow to next Wednesday",
        wed(18),
        ["26 17:30", "27 17:30", "30 17:30", "31 17:30", "1 17:30"],
      ],
    ])("at 17:30 on weekdays, %s", (_, now, expected) => {
      const plan = buildPlan(stateAt(now, { b: { clock: { at: "17:30", days: [1, 2, 3, 4, 5] } } }), now);
      expect(localTimes(plan)).toEqual(expected);
    });

    it("ignores working hours and keeps its local time over the clock change", () => {
      const now = local(2026, 3, 28, 9);
      const S = stateAt(now, {
        work: { on: true, start: "09:00", end: "17:30", days: [1] },
        b: { clock: { at: "08:00", days: [0, 6] } },
      });
      const plan = buildPlan(S, now);
      expect(localTimes(plan)).toEqual(["29 08:00", "4 08:00"]);
      expect(plan[0].due_at).toBe("2026-03-29T06:00:00.000Z");
    });
  });

  describe("an interval member", () => {
    it("steps by its interval plus the ten minutes a counted card waits", () => {
      const now = wed(10);
      const plan = buildPlan(stateAt(now, { b: { stretch: { every: 60, next: wed(10, 30) } } }), now);
      expect(localTimes(plan).slice(0, 3)).toEqual(["25 10:30", "25 11:40", "25 12:50"]);
    });

    it("takes its texts in turn", () => {
      const now = wed(10);
      const plan = buildPlan(stateAt(now, { b: { water: { every: 45, next: wed(10, 30) } } }), now);
      const texts = cast[1].texts;
      expect(plan.slice(0, 5).map((i) => i.body)).toEqual([texts[0], texts[1], texts[2], texts[0], texts[1]]);
    });

    it("with its due time an hour past, starts one period after that time, not at it", () => {
      const now = wed(10);
      const plan = buildPlan(stateAt(now, { b: { stretch: { every: 60, next: wed(9) } } }), now);
      expect(localTimes(plan)[0]).toBe("25 10:10");
    });

    it("with working hours off, runs round the clock on two calendar days, the second 23 hours long", () => {
      // Saturday 20:00 winter time; Sunday loses 02:00-03:00.
      const now = local(2026, 3, 28, 20);
      const plan = buildPlan(stateAt(now, { b: { eyes: { every: 20, next: local(2026, 3, 28, 20, 20) } } }), now);
      const times = localTimes(plan);
      expect(times.length).toBe(54);
      expect(times.slice(11, 13)).toEqual(["29 01:50", "29 03:20"]);
      expect(times.at(-1)).toBe("29 23:50");
    });

    it("stops at 60 items", () => {
      const now = wed(10);
      const plan = buildPlan(stateAt(now, { b: { eyes: { every: 5, next: wed(10, 5) } } }), now);
      expect(plan.length).toBe(60);
      expect(localTimes(plan).at(-1)).toBe("26 00:50");
    });

    it("on a Friday evening, starts Monday after the clock change, an interval after the working start", () => {
      const now = local(2026, 3, 27, 18);
      const S = stateAt(now, {
        work: { on: true, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] },
        b: { water: { every: 45, next: local(2026, 3, 27, 18, 30) } },
      });
      const plan = buildPlan(S, now);
      const times = localTimes(plan);
      expect(plan[0].due_at).toBe("2026-03-30T07:45:00.000Z");
      // Monday 09:45 to 17:05 every 55 minutes, then Tuesday afresh from 09:45; never a third day.
      expect(times.filter((t) => t.startsWith("30 "))).toEqual(
        ["09:45", "10:40", "11:35", "12:30", "13:25", "14:20", "15:15", "16:10", "17:05"].map((t) => "30 " + t),
      );
      expect(times.filter((t) => t.startsWith("31 "))[0]).toBe("31 09:45");
      expect(times.length).toBe(18);
    });

    it.each([
      ["no working days", { on: true, start: "09:00", end: "17:30", days: [] }],
      ["an end before the start", { on: true, start: "17:00", end: "09:00", days: [1, 2, 3, 4, 5] }],
    ])("has no items with %s", (_, work) => {
      const now = wed(10);
      const S = stateAt(now, { work, b: { stretch: { every: 60, next: wed(10, 30) } } });
      expect(buildPlan(S, now)).toEqual([]);
    });
  });

  describe("held windows", () => {
    const all = (now: number, over: Partial<SavedState>) =>
      stateAt(now, {
        ...over,
        b: { stretch: { every: 60, next: wed(10, 30) }, clock: { at: "10:30", days: [3, 4] } },
        memos: [memo({ mode: "once", date: "2026-03-25", times: ["10:45", "11:00", "14:30", "15:00"] })],
      });

    it("a one-hour pause moves the interval member to its end plus an interval and leaves out what falls in it", () => {
      const now = wed(10);
      const plan = buildPlan(all(now, { pausedUntil: wed(11) }), now);
      expect(localTimes(plan.filter((i) => i.wuggle === "stretch")).slice(0, 2)).toEqual(["25 12:00", "25 13:10"]);
      expect(localTimes(plan.filter((i) => i.wuggle === "clock"))).toEqual(["26 10:30", "1 10:30"]);
      expect(localTimes(plan.filter((i) => i.wuggle === "memo"))).toEqual(["25 11:00", "25 14:30", "25 15:00"]);
    });

    it("a pause ending the next day", () => {
      const now = wed(10);
      const plan = buildPlan(all(now, { pausedUntil: local(2026, 3, 26, 9) }), now);
      expect(localTimes(plan).slice(0, 3)).toEqual(["26 10:00", "26 10:30", "26 11:10"]);
      expect(plan.some((i) => i.wuggle === "memo")).toBe(false);
    });

    it("focus time without an end holds everything from its start on", () => {
      const now = wed(10);
      const focus = { ...stateAt(now).focus, on: true, start: wed(9, 30), end: 0, mode: "manual" as const };
      expect(buildPlan(all(now, { focus }), now)).toEqual([]);
    });

    it("a focus range ahead holds only its own span", () => {
      const now = wed(10);
      const focus = {
        ...stateAt(now).focus,
        on: true,
        start: wed(14),
        end: wed(15),
        mode: "range" as const,
        from: "14:00",
        to: "15:00",
      };
      const plan = buildPlan(all(now, { focus }), now);
      expect(localTimes(plan.filter((i) => i.wuggle === "stretch")).slice(0, 5)).toEqual([
        "25 10:30",
        "25 11:40",
        "25 12:50",
        "25 16:00",
        "25 17:10",
      ]);
      expect(localTimes(plan.filter((i) => i.wuggle === "memo"))).toEqual(["25 10:45", "25 11:00", "25 15:00"]);
    });
  });

  describe("memos", () => {
    it("a weekly memo with two times gives two items on each listed day; a one-off only on its date", () => {
      const now = wed(10);
      const S = stateAt(now, {
        memos: [
          memo({ id: "1", days: [1, 4], times: ["08:15", "16:00"] }),
          memo({ id: "2", text: "Pay rent", mode: "once", date: "2026-03-27", days: [], times: ["12:00"] }),
        ],
      });
      const plan = buildPlan(S, now);
      expect(localTimes(plan)).toEqual(["26 08:15", "26 16:00", "27 12:00", "30 08:15", "30 16:00"]);
      expect(plan[2]).toMatchObject({ wuggle: "memo", title: "Memo for you!", body: "Pay rent" });
    });

    it.each([
      ["switched off", { on: false }],
      ["without text", { text: "" }],
      ["one-off on a past date", { mode: "once" as const, date: "2026-03-24" }],
    ])("has no items when %s", (_, over) => {
      const now = wed(10);
      expect(buildPlan(stateAt(now, { memos: [memo(over)] }), now)).toEqual([]);
    });
  });

  it("keeps the 200 earliest items", () => {
    const now = wed(10);
    const memos = Array.from({ length: 50 }, (_, i) =>
      memo({ id: String(i + 1), text: "Memo " + i, times: ["13:00", "12:00", "11:00"] }),
    );
    const plan = buildPlan(stateAt(now, { memos }), now);
    expect(plan.length).toBe(planLimit);
    // 150 today, then Thursday's 11:00s.
    expect(localTimes(plan).slice(148, 152)).toEqual(["25 13:00", "25 13:00", "26 11:00", "26 11:00"]);
    expect(localTimes(plan).at(-1)).toBe("26 11:00");
  });

  it("has nothing for switched-off wuggles", () => {
    const now = wed(10);
    expect(buildPlan(stateAt(now), now)).toEqual([]);
  });
});
