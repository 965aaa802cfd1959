import { describe, expect, it, vi } from "vitest";
import {
  collectMissed,
  endFocus,
  focusMinutes,
  focusNoteText,
  focusRunning,
  focusStatusText,
  refusedOrder,
  refusedPassed,
  startFocus,
  type FocusHolder,
} from "../src/focus";
import type { MemoLike } from "../src/memos";
import { cast } from "../src/cast";
import { local, pinZone } from "./support/time-zone";

const holder = (focus: Partial<FocusHolder["focus"]> = {}, memos: MemoLike[] = []): FocusHolder => ({
  focus: { on: false, start: 0, end: 0, mode: "manual", mins: 45, from: "", to: "", missed: [], ...focus },
  b: {
    stretch: { on: true, every: 60, next: 0 },
    water: { on: false, every: 45, next: 0 },
    eyes: { on: true, every: 20, next: 0 },
    posture: { on: true, every: 30, next: 0 },
    clock: { on: true, every: 240, next: 0, at: "17:30", days: [1, 2, 3, 4, 5] },
  },
  memos,
  memoFired: {},
});

const hhmm = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

describe("startFocus", () => {
  pinZone("Europe/Berlin");
  const at = (h: number, m = 0) => local(2026, 3, 4, h, m);

  it.each([
    ["before its span: on and waiting", at(13), at(14), at(15), "waiting"],
    ["inside its span: starts now", at(14, 30), at(14, 30), at(15), "running"],
  ])("a range 14:00-15:00 switched on %s", (_n, now, start, end, phase) => {
    const S = holder({ mode: "range", from: "14:00", to: "15:00", missed: ["old"] });
    const commit = vi.fn();
    expect(startFocus(S, now, commit)).toBeNull();
    expect(S.focus).toMatchObject({ on: true, start, end, missed: [] });
    expect(commit).toHaveBeenCalledOnce();
    expect(focusRunning(S.focus, now)).toBe(phase === "running");
    expect(focusRunning(S.focus, start)).toBe(true);
    expect(focusRunning(S.focus, at(15))).toBe(false);
    if (phase === "waiting") expect(focusStatusText(S.focus, now, hhmm)).toBe("Starts at 14:00, ends 15:00");
  });

  it.each([
    ["after its span", "14:00", "15:00", at(15, 30), refusedPassed],
    ["an empty finish", "14:00", "", at(9), refusedOrder],
    ["an empty start", "", "15:00", at(9), refusedOrder],
    ["an equal finish", "14:00", "14:00", at(9), refusedOrder],
    ["an inverted range", "15:00", "14:00", at(9), refusedOrder],
  ])("refuses %s", (_n, from, to, now, note) => {
    const S = holder({ mode: "range", from, to });
    const commit = vi.fn();
    expect(startFocus(S, now, commit)).toBe(note);
    expect(S.focus.on).toBe(false);
    expect(commit).not.toHaveBeenCalled();
    expect(focusNoteText(S.focus, now, note, hhmm)).toBe(note); // the refusal stays while off
  });

  it("manual has an open end, timer ends after its minutes", () => {
    const S = holder({ mode: "manual" });
    startFocus(S, at(10), () => {});
    expect([S.focus.start, S.focus.end]).toEqual([at(10), 0]);
    expect(focusStatusText(S.focus, at(11), hhmm)).toBe("On until you switch it off");
    const T = holder({ mode: "timer", mins: 25 });
    startFocus(T, at(10), () => {});
    expect([T.focus.start, T.focus.end]).toEqual([at(10), at(10, 25)]);
    expect(focusStatusText(T.focus, at(10, 1), hhmm)).toBe("On until 10:25");
  });
});

describe("endFocus", () => {
  pinZone("Europe/Berlin");
  const now = local(2026, 3, 4, 10, 30);

  it("after it began: grace for switched-on interval wuggles, then the welcome card with the list", () => {
    const S = holder({ on: true, start: now - 1_800_000, missed: ["Memo: tea"] });
    S.b.stretch.next = now + 120_000; // 2 minutes left: gets 5
    S.b.eyes.next = now + 900_000; // more than 5: unchanged
    S.b.water.next = now - 1; // switched off: unchanged
    S.b.clock.next = now + 1; // daily: unchanged
    const hooks = { commit: vi.fn(), persist: vi.fn(), welcome: vi.fn() };
    endFocus(S, now, true, hooks);
    expect(S.focus).toMatchObject({ on: false, end: 0, start: now - 1_800_000, missed: [] });
    expect([S.b.stretch.next, S.b.eyes.next, S.b.water.next, S.b.clock.next]).toEqual([
      now + 300_000,
      now + 900_000,
      now - 1,
      now + 1,
    ]);
    expect(hooks.welcome).toHaveBeenCalledWith(["Memo: tea"], true);
    expect(hooks.commit).toHaveBeenCalledOnce();
  });

  it("a waiting range switched off just ends: no grace, no card", () => {
    const S = holder({ on: true, mode: "range", start: now + 3_600_000, end: now + 7_200_000 });
    S.b.stretch.next = now + 1;
    const hooks = { commit: vi.fn(), persist: vi.fn(), welcome: vi.fn() };
    endFocus(S, now, true, hooks);
    expect(S.focus.on).toBe(false);
    expect(S.b.stretch.next).toBe(now + 1);
    expect(hooks.welcome).not.toHaveBeenCalled();
  });
});

describe("collectMissed", () => {
  pinZone("America/New_York");
  const day = (h: number, m = 0) => local(2026, 3, 4, h, m); // a Wednesday

  it("lists today's memo occurrences once and keeps the last ten", () => {
    const memos = Array.from({ length: 12 }, (_, i) => ({
      id: String(i),
      text: `Stand-up <b>${i}`,
      mode: "weekly",
      days: [3],
      date: "",
      times: [`09:${String(i).padStart(2, "0")}`],
      on: true,
    }));
    const S = holder({ on: true, start: day(8) }, memos);
    S.b.clock.next = day(17, 30);
    const persist = vi.fn();
    collectMissed(S, day(10), persist);
    collectMissed(S, day(10, 1), persist);
    expect(S.focus.missed).toEqual(memos.slice(2).map((m) => "Memo: " + m.text));
    expect(Object.keys(S.memoFired)).toHaveLength(12);
    expect(S.memoFired["0|2026-03-04|09:00"]).toBe(1);
    expect(persist).toHaveBeenCalledTimes(12);
  });

  it("lists the daily wuggle when it falls due and moves it to its next daily time", () => {
    const S = holder({ on: true, start: day(8) });
    S.b.clock.next = day(17, 30);
    collectMissed(S, day(17, 29), () => {});
    expect(S.focus.missed).toEqual([]);
    collectMissed(S, day(17, 30), () => {});
    const clock = cast.find((w) => w.id === "clock")!;
    expect(S.focus.missed).toEqual([`${clock.name}: ${clock.title}`]);
    expect(S.b.clock.next).toBe(local(2026, 3, 5, 17, 30));
  });
});

describe("focus minutes field", () => {
  it.each([
    [2, 45],
    [3, 5],
    [7, 5],
    [8, 10],
    [500, 480],
    [0, 45],
    ["", 45],
    ["abc", 45],
    [-20, 5],
    [47, 45],
  ])("%j gives %i", (v, want) => {
    expect(focusMinutes(v)).toBe(want);
  });
});
