// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeScreens, memo, text } from "./screens-fixture";
import { local, pinZone } from "./support/time-zone";

pinZone("Europe/Berlin");
afterEach(() => void vi.useRealTimers());

const WED = local(2026, 3, 4, 10, 0); // a Wednesday inside working hours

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

  it("the timer's field stays plain until its row first shows and keeps its value; the range's are time fields", () => {
    const r = makeScreens({ now: WED, state: { focus: { mins: 45, from: "11:00", to: "12:30" } } });
    const type = (id: string) => [(r.$(id) as HTMLInputElement).type, (r.$(id) as HTMLInputElement).value];
    expect([type("fMins"), type("fFrom"), type("fTo")]).toEqual([
      ["text", "45"],
      ["text", "11:00"],
      ["text", "12:30"],
    ]);
    r.click(r.doc.querySelector('[data-fmode="timer"]'));
    expect([type("fMins"), type("fFrom")]).toEqual([
      ["number", "45"],
      ["text", "11:00"],
    ]);
    r.click(r.doc.querySelector('[data-fmode="range"]'));
    expect([r.$("fTimer").hidden, r.$("fRange").hidden]).toEqual([true, false]);
    expect([type("fFrom"), type("fTo")]).toEqual([
      ["text", "11:00"],
      ["text", "12:30"],
    ]);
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

  it.each([["fFrom"], ["fTo"]])("the range field %s being typed in is not refilled by the render pass", (id) => {
    const r = makeScreens({ now: WED, state: { focus: { mode: "range", from: "11:00", to: "12:00" } } });
    const field = r.$(id) as HTMLInputElement;
    expect(field.value).not.toBe("");
    field.focus();
    field.value = "";
    r.run(3_000);
    expect(field.value).toBe("");
    field.blur();
    r.run(1_000);
    expect(field.value).toBe(id === "fFrom" ? "11:00" : "12:00");
  });
});
