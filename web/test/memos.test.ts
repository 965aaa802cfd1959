import { describe, expect, it, vi } from "vitest";
import {
  describeMemo,
  escapeHtml,
  fireMemos,
  memoForKey,
  memoOccurrences,
  nextMemo,
  type MemoFiringState,
  type MemoLike,
} from "../src/memos";
import { isoDate } from "../src/calendar";
import { local, pinZone } from "./support/time-zone";

const memo = (over: Partial<MemoLike> = {}): MemoLike => ({
  id: "100",
  text: "Team call",
  mode: "once",
  date: "2026-03-04",
  days: [],
  times: ["10:00"],
  on: true,
  ...over,
});

describe("memoOccurrences", () => {
  pinZone("Europe/Berlin");
  it.each([
    ["a one-off on its padded date", memo(), local(2026, 3, 4), ["10:00"]],
    ["a one-off on another date", memo(), local(2026, 3, 5), []],
    ["weekly on Sunday (0)", memo({ mode: "weekly", days: [0] }), local(2026, 3, 8), ["10:00"]],
    ["weekly on a day not chosen", memo({ mode: "weekly", days: [0] }), local(2026, 3, 9), []],
    ["switched off", memo({ on: false }), local(2026, 3, 4), []],
    ["empty text", memo({ text: "" }), local(2026, 3, 4), []],
    ["times in stored order", memo({ times: ["18:00", "08:05"] }), local(2026, 3, 4), ["18:00", "08:05"]],
  ])("%s", (_name, m, day, want) => {
    const got = memoOccurrences(m, day);
    expect(got.map((o) => o.t)).toEqual(want);
    for (const o of got) {
      const d = new Date(o.at);
      expect(isoDate(d)).toBe(isoDate(day));
      expect([d.getSeconds(), d.getMilliseconds()]).toEqual([0, 0]);
    }
  });

  it("never throws on malformed stored memos", () => {
    const junk = [
      memo({ date: "2026-3-4" }),
      memo({ times: ["9:00", "", "xx:yy"] }),
      memo({ times: null as unknown as string[] }),
      memo({ mode: "weekly", days: "mon" as unknown as number[] }),
      memo({ text: 5 as unknown as string }),
    ];
    for (const m of junk) expect(memoOccurrences(m, local(2026, 3, 4))).toEqual([]);
    expect(nextMemo(junk, local(2026, 3, 4))).toBeNull();
  });
});

describe("nextMemo", () => {
  pinZone("America/New_York");
  const now = local(2026, 3, 4, 10, 0);

  it("is strictly later than now", () => {
    const m = memo({ times: ["10:00", "10:01"] });
    expect(nextMemo([m], now)?.at).toBe(local(2026, 3, 4, 10, 1));
    expect(nextMemo([memo()], now)).toBeNull(); // exactly now, and a one-off: finished
  });

  it("looks eight days ahead across memos; ties keep list order", () => {
    const a = memo({ id: "a", mode: "weekly", days: [3], times: ["09:00"] }); // Wed; today is Wed past 09:00
    const b = memo({ id: "b", mode: "weekly", days: [3], times: ["09:00"] });
    const got = nextMemo([a, b], now);
    expect(got?.m.id).toBe("a");
    expect(got?.at).toBe(local(2026, 3, 11, 9, 0)); // across the DST change of 8 March
  });

  it("finds a far one-off only when asked for it alone", () => {
    const far = memo({ date: "2026-03-24" });
    expect(nextMemo([far], now)).toBeNull();
    expect(nextMemo([far], now, far)?.at).toBe(local(2026, 3, 24, 10, 0));
    expect(nextMemo([], now, memo({ date: "2026-03-01" }))).toBeNull();
  });
});

describe("fireMemos", () => {
  pinZone("Europe/Berlin");
  const t = local(2026, 3, 4, 10, 0);
  const setup = (
    memos: MemoLike[],
    fired: Record<string, unknown> = {},
    snooze: Record<string, unknown> = {},
    open: string[] = [],
  ) => {
    const S: MemoFiringState = { memos, memoFired: fired, memoSnooze: snooze, memoOpen: open };
    const shown: string[] = [];
    const hooks = { persist: vi.fn(), show: (k: string) => shown.push(k), isWaiting: (_k: string) => false };
    return { S, shown, hooks };
  };

  it.each([
    [-1, false],
    [0, true],
    [899_999, true],
    [900_000, false],
  ])("at t%+d ms shows: %s", (offset, fires) => {
    const { S, shown, hooks } = setup([memo()]);
    fireMemos(S, t + offset, hooks);
    expect(shown).toEqual(fires ? ["memo:100@10:00"] : []);
    expect(Object.keys(S.memoFired)).toEqual(fires ? ["100|2026-03-04|10:00"] : []);
  });

  it("shows an occurrence once, a duplicated time once, and two memos in list order", () => {
    const { S, shown, hooks } = setup([memo({ times: ["10:00", "10:00"] }), memo({ id: "200" })]);
    fireMemos(S, t + 1000, hooks);
    fireMemos(S, t + 2000, hooks);
    expect(shown).toEqual(["memo:100@10:00", "memo:200@10:00"]);
  });

  it("prunes keys of other days", () => {
    const { S, hooks } = setup([], { "1|2026-03-03|23:55": 1, "1|2026-03-04|08:00": 1, junk: 1 });
    fireMemos(S, t, hooks);
    expect(S.memoFired).toEqual({ "1|2026-03-04|08:00": 1 });
  });

  it("releases snoozes whose time has come, unless the card already waits", () => {
    const { S, shown, hooks } = setup([], {}, { "memo:1@09:00": t, "memo:2@09:00": t - 1, "memo:3@09:00": t + 1 });
    hooks.isWaiting = (k: string) => k === "memo:2@09:00";
    fireMemos(S, t, hooks);
    expect(shown).toEqual(["memo:1@09:00"]);
    expect(S.memoSnooze).toEqual({ "memo:3@09:00": t + 1 });
  });

  it("without occurrences looks at snoozes alone: no occurrence is shown, no mark pruned", () => {
    const { S, shown, hooks } = setup([memo()], { "1|2026-03-03|23:55": 1 }, { "memo:1@09:00": t });
    fireMemos(S, t, hooks, false);
    expect(shown).toEqual(["memo:1@09:00"]);
    expect(S.memoFired).toEqual({ "1|2026-03-03|23:55": 1 });
  });

  it("brings up the cards left open by an earlier page first, unless one is up or waits", () => {
    const open = ["memo:5@08:00", "memo:6@09:30"];
    const { S, shown, hooks } = setup([memo()], {}, {}, open);
    hooks.isWaiting = (k: string) => k === "memo:6@09:30" || shown.includes(k);
    fireMemos(S, t, hooks, false);
    expect(shown).toEqual(["memo:5@08:00"]);
    fireMemos(S, t, hooks);
    expect(shown).toEqual(["memo:5@08:00", "memo:100@10:00"]);
    // The cards keep the list: the firing step only reads it.
    expect(S.memoOpen).toEqual(open);
  });

  it("drops a snooze entry without a time and shows nothing for it", () => {
    const { S, shown, hooks } = setup([], {}, { "memo:1@09:00": "soon" });
    fireMemos(S, t, hooks);
    expect(shown).toEqual([]);
    expect(S.memoSnooze).toEqual({});
  });

  it("fires a memo set in the skipped DST hour once", () => {
    // 29 March 2026, Berlin: 02:00 jumps to 03:00.
    const m = memo({ date: "2026-03-29", times: ["02:30"] });
    const { S, shown, hooks } = setup([m]);
    for (let now = local(2026, 3, 29, 1, 50); now < local(2026, 3, 29, 4, 0); now += 60_000) fireMemos(S, now, hooks);
    expect(shown).toEqual(["memo:100@02:30"]);
  });
});

describe("memoForKey", () => {
  it("matches the part before the first @ and nothing else", () => {
    const memos = [memo({ id: "1" }), memo({ id: "12" })];
    expect(memoForKey(memos, "memo:12@09:00")?.id).toBe("12");
    expect(memoForKey(memos, "memo:1@preview")?.id).toBe("1");
    expect(memoForKey(memos, "memo:9@09:00")).toBeUndefined();
  });
});

describe("escapeHtml", () => {
  it("escapes the five markup characters", () => {
    expect(escapeHtml(`<a href="x">&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
    expect(escapeHtml("<".repeat(200))).toBe("&lt;".repeat(200));
  });
});

describe("describeMemo", () => {
  pinZone("Europe/London");
  const fmt = (ms: number) => {
    const d = new Date(ms);
    return `${d.getHours()}.${String(d.getMinutes()).padStart(2, "0")}`;
  };
  const names = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
  const now = local(2026, 3, 4, 12);
  it.each([
    [[1, 2, 3, 4, 5], "Every weekday at 9.00, 17.30"],
    [[6, 0], "Every Sat, Sun at 9.00, 17.30"],
    [[0, 1, 2, 3, 4, 5, 6], "Every day at 9.00, 17.30"],
    [[1, 2, 3, 4, 5, 6], "Every Mon, Tue, Wed, Thu, Fri, Sat at 9.00, 17.30"],
  ])("weekly %j", (days, want) => {
    expect(describeMemo(memo({ mode: "weekly", days, times: ["17:30", "09:00"] }), now, fmt, names)).toBe(want);
  });
  it("describes a one-off by its local date", () => {
    const want = new Date(2026, 2, 4).toLocaleDateString(undefined, {
      weekday: "short",
      day: "numeric",
      month: "short",
    });
    expect(describeMemo(memo(), now, fmt, names)).toBe(`One-off on ${want} at 10.00`);
  });
  it.each(["", "2026-02-30", "2026-13-01", "2026-00-10"])("a one-off dated %j names no day", (date) => {
    expect(describeMemo(memo({ date }), now, fmt, names)).toBe("One-off with no date, at 10.00");
  });
});
