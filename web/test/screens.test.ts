// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeScreens } from "./screens-fixture";
import { local, pinZone } from "./support/time-zone";

pinZone("Europe/Berlin");
afterEach(() => void vi.useRealTimers());

const WED = local(2026, 3, 4, 10, 0); // a Wednesday inside working hours
const text = (el: Element | null) => el?.textContent ?? "";
const memo = (over: Record<string, unknown> = {}) => ({
  id: "17",
  text: "Team call",
  mode: "once",
  date: "2026-03-04",
  days: [],
  times: ["10:05"],
  on: true,
  ...over,
});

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

describe("settings page", () => {
  it("builds the working days and one card per wuggle, once", () => {
    const r = makeScreens({ now: WED });
    expect([...r.$("workDays").children].map((b) => [text(b), b.getAttribute("aria-pressed")])).toEqual([
      ["Mon", "true"], ["Tue", "true"], ["Wed", "true"], ["Thu", "true"], ["Fri", "true"], ["Sat", "false"], ["Sun", "false"],
    ]);
    const cards = r.$("grid").children;
    expect([...cards].map((c) => c.className)).toEqual(["card", "card", "card", "card", "card wide"]);
    expect((r.$("ev-water") as HTMLInputElement).value).toBe("45");
    expect((r.$("at-clock") as HTMLInputElement).value).toBe("17:30");
    expect((r.$("on-eyes") as HTMLInputElement).checked).toBe(true);
  });

  it("opens and closes with the focus on the way back", () => {
    const r = makeScreens({ now: WED });
    r.click(r.$("settingsBtn"));
    expect([r.$("home").hidden, r.$("settings").hidden, r.$("settingsBtn").hidden]).toEqual([true, false, true]);
    expect(r.doc.activeElement?.id).toBe("backBtn");
    r.click(r.$("backBtn"));
    expect([r.$("home").hidden, r.$("settings").hidden]).toEqual([false, true]);
    expect(r.$("settingsBtn").getAttribute("aria-expanded")).toBe("false");
    expect(r.doc.activeElement?.id).toBe("settingsBtn");
  });

  it.each([
    ["0", 10], ["", 10], ["0.4", 10], ["2", 3], ["2.5", 3], ["150", 100], ["12", 12], ["abc", 10], ["-4", 3],
  ])("target typed %j gives %i, written back", (typed, want) => {
    const r = makeScreens({ now: WED });
    r.change(r.$("targetIn"), typed);
    expect(r.S.target).toBe(want);
    expect((r.$("targetIn") as HTMLInputElement).value).toBe(String(want));
  });

  it("the target stepper stops at its bounds", () => {
    const r = makeScreens({ now: WED, state: { target: 3 } });
    const [less, more] = r.doc.querySelectorAll("[data-tstep]");
    r.click(less);
    expect(r.S.target).toBe(3);
    r.S.target = 100;
    r.click(more);
    expect(r.S.target).toBe(100);
    r.click(less);
    expect(r.S.target).toBe(99);
  });

  it.each([
    ["7", 7], ["0", 5], ["", 5], ["1000", 240], ["abc", 5], ["7.5", 8],
  ])("interval typed %j gives %i and restarts the countdown", (typed, want) => {
    const r = makeScreens({ now: WED });
    r.run(60_000);
    r.change(r.$("ev-stretch"), typed);
    expect(r.S.b.stretch.every).toBe(want);
    expect((r.$("ev-stretch") as HTMLInputElement).value).toBe(String(want));
    expect(r.S.b.stretch.next).toBe(Date.now() + want * 60_000);
  });

  it("the interval stepper stops at 5 and 240", () => {
    const r = makeScreens({ now: WED, state: { b: { eyes: { every: 5 }, water: { every: 240 } } } });
    r.click(r.doc.querySelector('[data-step="-5"][data-id="eyes"]'));
    r.click(r.doc.querySelector('[data-step="5"][data-id="water"]'));
    expect([r.S.b.eyes.every, r.S.b.water.every]).toEqual([5, 240]);
    r.click(r.doc.querySelector('[data-step="5"][data-id="eyes"]'));
    expect(r.S.b.eyes.every).toBe(10);
    expect((r.$("ev-eyes") as HTMLInputElement).value).toBe("10");
  });

  it("a working day switched off and on goes to the end; edits are never the start of working hours", () => {
    const r = makeScreens({ now: WED });
    r.run(1_000);
    expect(r.engine.lastOnDuty).toBe(true);
    const monday = r.$("workDays").children[0];
    r.click(monday);
    expect(monday.getAttribute("aria-pressed")).toBe("false");
    expect(r.engine.lastOnDuty).toBeNull();
    r.click(monday);
    expect(r.S.work.days).toEqual([2, 3, 4, 5, 1]);
    expect([...r.$("workDays").children].map(text)[0]).toBe("Mon");
    r.run(1_000);
    r.change(r.$("workEnd"), "");
    expect(r.S.work.end).toBe("17:30");
    r.change(r.$("workEnd"), "18:00");
    expect(r.S.work.end).toBe("18:00");
    expect(r.engine.lastOnDuty).toBeNull();
    r.change(r.$("workOn"), false);
    expect(r.S.work.on).toBe(false);
  });

  it("the daily card's days and time set its next time", () => {
    const r = makeScreens({ now: WED });
    r.change(r.$("at-clock"), "09:30"); // passed today: next weekday
    expect(r.S.b.clock.next).toBe(local(2026, 3, 5, 9, 30));
    r.click(r.doc.querySelector('[data-day="4"][data-id="clock"]')); // Thursday off
    expect(r.S.b.clock.days).toEqual([1, 2, 3, 5]);
    expect(r.S.b.clock.next).toBe(local(2026, 3, 6, 9, 30));
    r.change(r.$("at-clock"), "");
    expect(r.S.b.clock.at).toBe("09:30");
  });

  it("switching a wuggle on restarts it; Try it shows a preview", () => {
    const r = makeScreens({ now: WED });
    r.change(r.$("on-water"), false);
    expect(r.S.b.water.on).toBe(false);
    r.run(120_000);
    r.change(r.$("on-water"), true);
    expect(r.S.b.water.next).toBe(Date.now() + 45 * 60_000);
    r.click(r.doc.querySelector('#grid [data-try="eyes"]'));
    expect(r.$("stage").hidden).toBe(false);
    expect(r.$("stage").dataset.preview).toBe("1");
  });
});

describe("memo form and list", () => {
  const fill = (r: ReturnType<typeof makeScreens>, body: string, times: string[]) => {
    const area = r.$("memoText") as HTMLTextAreaElement;
    area.value = body;
    area.dispatchEvent(new Event("input", { bubbles: true }));
    r.doc.querySelectorAll<HTMLInputElement>("[data-mtime]").forEach((f, i) => {
      f.value = times[i] ?? "";
      f.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };

  it("starts a fresh draft: today, 15 minutes on, rounded down to 5", () => {
    const r = makeScreens({ now: local(2026, 3, 4, 10, 7) });
    expect((r.$("memoDate") as HTMLInputElement).value).toBe("2026-03-04");
    expect((r.doc.querySelector("[data-mtime]") as HTMLInputElement).value).toBe("10:20");
    expect(text(r.$("memoFormTitle"))).toBe("New memo");
    expect(r.$("memoCancel").hidden).toBe(true);
  });

  it.each([
    ["   ", [""], "once", "Write a message for Memo to show."],
    ["Tea", ["", "9:00"], "once", "Add at least one time."],
    ["Tea", ["09:00"], "weekly-none", "Pick at least one day."],
    ["Tea", ["09:00"], "bad-date", "Pick a date."],
  ])("checks in order: %j %j %s", (body, times, mode, error) => {
    const r = makeScreens({ now: WED });
    if (mode !== "once" && mode !== "bad-date") {
      r.click(r.doc.querySelector('[data-mmode="weekly"]'));
      r.click(r.doc.querySelector('[data-mday="3"]')); // today's day, picked by the mode switch: off again
    }
    if (times.length > 1) r.click(r.$("memoAddTime"));
    fill(r, body, times);
    if (mode === "bad-date") {
      const d = r.$("memoDate") as HTMLInputElement;
      d.value = "";
      d.dispatchEvent(new Event("input", { bubbles: true }));
    }
    r.click(r.$("memoSave"));
    expect(text(r.$("memoErr"))).toBe(error);
    expect(r.S.memos).toEqual([]);
  });

  it("saves a memo once per time and lists it with its next time", () => {
    const r = makeScreens({ now: WED });
    r.click(r.$("memoAddTime"));
    r.click(r.$("memoAddTime"));
    fill(r, "  Stand up  ", ["11:00", "11:00", "10:30"]);
    r.click(r.$("memoSave"));
    expect(r.S.memos).toMatchObject([{ text: "Stand up", times: ["11:00", "10:30"], date: "2026-03-04", mode: "once" }]);
    expect(r.S.memos[0].id).toBe(String(WED));
    r.click(r.$("settingsBtn"));
    r.run(1_000);
    const li = r.$("memoList").children[0];
    expect(text(li.querySelector(".mt"))).toBe("Stand up");
    expect(text(li.querySelector(".ms"))).toMatch(/ at .*10.?30.*11.?00.* · next today at /);
    expect(text(r.$("memoFormTitle"))).toBe("New memo");
  });

  it("shows markup in memo text literally and handles hostile ids without selectors", () => {
    const id = `x"]; <b>'`;
    const r = makeScreens({ now: WED, state: { memos: [memo({ id, text: "<".repeat(200) })] } });
    r.click(r.$("settingsBtn"));
    r.run(1_000);
    const li = r.$("memoList").children[0];
    expect(text(li.querySelector(".mt"))).toBe("<".repeat(200));
    expect(li.querySelector("b")).toBeNull();
    expect(li.querySelector("[data-medit]")?.getAttribute("data-medit")).toBe(id);
    r.click(li.querySelector("[data-medit]"));
    expect((r.$("memoText") as HTMLTextAreaElement).value).toBe("<".repeat(200));
    expect(text(r.$("memoFormTitle"))).toBe("Edit memo");
    const del = () => r.$("memoList").querySelector("[data-mrm]");
    r.click(del());
    expect(text(del())).toBe("Tap again to delete");
    r.click(del());
    expect(r.S.memos).toEqual([]);
    r.run(1_000);
    expect(text(r.$("memoList"))).toMatch(/^No memos yet/);
    // Editing a memo deleted meanwhile adds it back at the end.
    r.click(r.$("memoSave"));
    expect(text(r.$("memoErr"))).toBe("");
    expect(r.S.memos.map((m) => m.id)).toEqual([id]);
  });

  it("two taps on the same Delete delete; another Delete in between arms that one instead", () => {
    const r = makeScreens({ now: WED, state: { memos: [memo({ id: "1" }), memo({ id: "2" })] } });
    r.click(r.$("settingsBtn"));
    r.run(1_000);
    const dels = () => [...r.$("memoList").querySelectorAll("[data-mrm]")];
    r.click(dels()[0]);
    r.click(dels()[1]);
    expect(dels().map(text)).toEqual(["Delete", "Tap again to delete"]);
    r.run(60_000); // a new minute rebuilds the list: the button reads Delete, but stays armed
    expect(dels().map(text)).toEqual(["Delete", "Delete"]);
    r.click(dels()[1]);
    expect(r.S.memos.map((m) => m.id)).toEqual(["1"]);
  });

  it("Every week picks today's weekday; Repeat every week takes the memo's date", () => {
    const r = makeScreens({ now: WED, state: { memos: [memo({ date: "2026-03-07" })] } });
    r.click(r.doc.querySelector('[data-mmode="weekly"]'));
    expect(r.$("memoDays").hidden).toBe(false);
    expect(r.doc.querySelector('[data-mday="3"]')?.getAttribute("aria-pressed")).toBe("true");
    r.click(r.$("settingsBtn"));
    r.run(1_000);
    r.click(r.$("memoList").querySelector("[data-mweekly]"));
    expect(r.S.memos[0]).toMatchObject({ mode: "weekly", days: [6] });
  });

  it("a memo comes up at its time, once, and a snooze brings it back", () => {
    const off = { on: false };
    const b = { stretch: off, water: off, eyes: off, posture: off, clock: off };
    const r = makeScreens({ now: WED, state: { memos: [memo()], b } });
    r.run(4 * 60_000 + 59_000);
    expect(r.$("stage").hidden).toBe(true);
    r.run(1_000);
    expect(r.$("stage").hidden).toBe(false);
    expect(text(r.$("popText"))).toBe("Team call");
    r.click(r.$("snoozeBtn"));
    r.run(299_000);
    expect(r.$("stage").hidden).toBe(true);
    r.run(1_000);
    expect(text(r.$("popText"))).toBe("Team call");
    r.click(r.$("doneBtn"));
    r.run(20 * 60_000);
    expect(r.$("stage").hidden).toBe(true);
  });

  it("malformed stored memos never break the render pass or the tick", () => {
    const junk = [memo({ date: "soon", times: ["25:99", "x"] }), memo({ id: "9", mode: "weekly", days: "all" }), { id: 5 }];
    const r = makeScreens({ now: WED, state: { memos: junk } });
    r.S.memos.push({ id: "bad" } as never);
    r.click(r.$("settingsBtn"));
    expect(() => r.run(120_000)).not.toThrow();
    expect(r.$("memoList").children.length).toBe(4);
  });
});

describe("focus card", () => {
  it("a timer ends at its time with a real welcome-back card listing what it held back", () => {
    const r = makeScreens({ now: WED, state: { memos: [memo()], focus: { mode: "timer", mins: 25 } } });
    r.click(r.doc.querySelector('[data-fmin="25"]'));
    r.change(r.$("focusOn"), true);
    expect(r.$("focusCard").classList.contains("on")).toBe(true);
    expect(text(r.$("focusNote"))).toMatch(/^Shh/);
    r.run(10 * 60_000);
    expect(r.$("stage").hidden).toBe(true); // the memo at 10:05 was held
    expect(r.S.focus.missed).toEqual(["Memo: Team call"]);
    r.run(15 * 60_000);
    expect(r.S.focus.on).toBe(false);
    expect(r.$("stage").hidden).toBe(false);
    expect(r.$("stage").dataset.preview).toBe("");
    expect(text(r.$("popTitle"))).toBe("Great job!");
    expect([...r.$("popList").children].map(text)).toEqual(["While you focused: Memo: Team call"]);
    expect(r.notes.map(([t]) => t)).toContain("Focus time is over");
  });

  it("switched off by the user: a preview card and five minutes' grace", () => {
    const r = makeScreens({ now: WED });
    r.change(r.$("focusOn"), true);
    r.run(30 * 60_000);
    r.S.b.eyes.next = Date.now() + 120_000;
    r.change(r.$("focusOn"), false);
    expect(r.$("stage").dataset.preview).toBe("1");
    expect(r.S.b.eyes.next).toBe(Date.now() + 300_000);
    expect(r.notes).toEqual([]);
  });

  it("a range refused shows why and stays off; the mode buttons clear the note", () => {
    const r = makeScreens({ now: WED });
    r.click(r.doc.querySelector('[data-fmode="range"]'));
    expect(r.$("fRange").hidden).toBe(false);
    r.change(r.$("fFrom"), "11:00");
    r.change(r.$("fTo"), "10:30");
    r.change(r.$("focusOn"), true);
    expect((r.$("focusOn") as HTMLInputElement).checked).toBe(false);
    r.run(2_000);
    expect(text(r.$("focusNote"))).toBe("Pick a finish time that is after the start time.");
    r.click(r.doc.querySelector('[data-fmode="timer"]'));
    expect(text(r.$("focusNote"))).toBe("Wuggles hold their reminders while you focus. Switch it on to start.");
  });

  it("a waiting range says when it starts; presses change nothing while on", () => {
    const r = makeScreens({ now: WED });
    r.click(r.doc.querySelector('[data-fmode="range"]'));
    r.change(r.$("fFrom"), "14:00");
    r.change(r.$("fTo"), "15:00");
    r.change(r.$("focusOn"), true);
    expect(text(r.$("focusStatus"))).toMatch(/^Starts at .*2.?00.*, ends .*3.?00/);
    expect(r.$("focusCard").classList.contains("on")).toBe(false);
    r.click(r.doc.querySelector('[data-fmode="manual"]'));
    expect(r.S.focus.mode).toBe("range");
    expect((r.doc.querySelector('[data-fmode="manual"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["running with an end beyond the calendar", { on: true, start: 1, end: 1e20 }, true],
    ["with a start beyond the calendar, read as no start", { on: true, start: 1e20, end: 2e20 }, true],
    ["waiting for its start", { on: true, start: Date.UTC(2030, 0, 1), end: Date.UTC(2030, 0, 2) }, false],
  ])("stored focus %s never breaks the render pass", (_n, focus, running) => {
    const r = makeScreens({ now: WED, state: { focus } });
    expect(() => r.run(2_000)).not.toThrow();
    expect(r.$("focusCard").classList.contains("on")).toBe(running);
    expect((r.$("focusOn") as HTMLInputElement).checked).toBe(true);
  });

  it("the minutes field being typed in is not overwritten by the render pass", () => {
    const r = makeScreens({ now: WED, state: { focus: { mode: "timer" } } });
    const field = r.$("fMins") as HTMLInputElement;
    field.focus();
    field.value = "7";
    r.run(3_000);
    expect(field.value).toBe("7");
    r.change(field);
    field.blur();
    r.run(1_000);
    expect([r.S.focus.mins, field.value]).toEqual([5, "5"]);
  });
});
