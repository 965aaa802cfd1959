// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { partAt, parseTypedTime, stepTime } from "../src/timefield";
import { makeScreens, text } from "./screens-fixture";
import { local, pinZone } from "./support/time-zone";

pinZone("Europe/Berlin");
afterEach(() => void vi.useRealTimers());

describe("a typed time", () => {
  it.for([
    ["0930", "09:30"],
    ["930", "09:30"],
    ["9:30", "09:30"],
    ["09:30", "09:30"],
    ["17:45", "17:45"],
    ["1745", "17:45"],
    ["0459", "04:59"],
    ["123", "01:23"],
    ["9", "09:00"],
    ["17", "17:00"],
    ["0", "00:00"],
    ["23:59", "23:59"],
    ["9.30", "09:30"],
    ["9h30", "09:30"],
    ["9 30", "09:30"],
    ["7:5", "07:05"],
    [" 8:15 ", "08:15"],
    ["5pm", "17:00"],
    ["5:30 PM", "17:30"],
    ["930am", "09:30"],
    ["12am", "00:00"],
    ["12:15pm", "12:15"],
    ["11 p.m.", "23:00"],
    ["24:00", null],
    ["2400", null],
    ["12:60", null],
    ["960", null],
    ["13pm", null],
    ["0am", null],
    ["12345", null],
    ["9:", null],
    [":30", null],
    ["9::30", null],
    ["", null],
    ["   ", null],
    ["noon", null],
    ["-1:00", null],
  ] as const)("%j reads as %j", ([typed, time]) => {
    expect(parseTypedTime(typed)).toBe(time);
  });

  it.for([
    ["09:30", "hours", 1, "10:30"],
    ["23:30", "hours", 1, "00:30"],
    ["00:30", "hours", -1, "23:30"],
    ["09:59", "minutes", 1, "09:00"],
    ["09:00", "minutes", -1, "09:59"],
    ["09:30", "minutes", 1, "09:31"],
  ] as const)("%s with its %s moved by %i is %s", ([time, part, by, want]) => {
    expect(stepTime(time, part, by)).toBe(want);
  });

  it.for([
    ["09:30", 0, "hours"],
    ["09:30", 2, "hours"],
    ["09:30", 3, "minutes"],
    ["09:30", 5, "minutes"],
    ["930", 0, "minutes"],
    ["", 0, "hours"],
  ] as const)("in %j the caret at %i is on the %s", ([text, caret, part]) => {
    expect(partAt(text, caret)).toBe(part);
  });
});

describe("time fields on the settings and home screens", () => {
  const WED = local(2026, 3, 4, 10, 0);
  const field = (r: ReturnType<typeof makeScreens>, css: string) => r.doc.querySelector<HTMLInputElement>(css)!;
  /** Typed as a person types, then left (the engine's change on leaving the field). */
  const type = (f: HTMLInputElement, text: string) => {
    f.focus();
    f.value = text;
    f.dispatchEvent(new Event("input", { bubbles: true }));
    f.dispatchEvent(new Event("change", { bubbles: true }));
  };
  const key = (f: HTMLInputElement, k: string, caret: number) => {
    f.focus();
    f.setSelectionRange(caret, caret);
    const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
    f.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it("every kind of time field takes a typed time and keeps it as HH:MM", () => {
    const r = makeScreens({ now: WED });
    const cases: Array<[string, string, string, () => unknown]> = [
      ["#workStart", "830", "08:30", () => r.S.work.start],
      ["#workEnd", "5pm", "17:00", () => r.S.work.end],
      ["#at-clock", "1745", "17:45", () => r.S.b.clock.at],
      ["#fFrom", "9:30", "09:30", () => r.S.focus.from],
      ["#fTo", "0459", "04:59", () => r.S.focus.to],
    ];
    for (const [css, typed, time, stored] of cases) {
      const f = field(r, css);
      expect(f.type, css).toBe("text");
      type(f, typed);
      expect([f.value, stored()], css).toEqual([time, time]);
    }
  });

  it("a memo time typed in short form is saved as HH:MM; one that is no time is not saved", () => {
    const r = makeScreens({ now: WED });
    const area = r.$("memoText") as HTMLTextAreaElement;
    area.value = "Team call";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    type(field(r, "[data-mtime]"), "1130");
    expect(field(r, "[data-mtime]").value).toBe("11:30");
    r.click(r.$("memoSave"));
    expect(r.S.memos.map((m) => m.times)).toEqual([["11:30"]]);

    area.value = "Lunch";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    type(field(r, "[data-mtime]"), "24:30");
    r.click(r.$("memoSave"));
    expect(text(r.$("memoErr"))).toBe("Add at least one time.");
    expect(r.S.memos).toHaveLength(1);
  });

  it("no time typed: the field keeps the text, the state its time, nothing is saved", () => {
    const r = makeScreens({ now: WED });
    const saves = r.saves;
    const f = field(r, "#workStart");
    type(f, "25:00");
    expect([f.value, r.S.work.start, r.saves]).toEqual(["25:00", "09:00", saves]);
    type(f, "");
    expect([r.S.work.start, r.saves]).toEqual(["09:00", saves]);
  });

  it("the up and down arrows step the part under the caret, and save as typing does", () => {
    const r = makeScreens({ now: WED });
    const f = field(r, "#workStart");
    expect(key(f, "ArrowUp", 1)).toBe(true);
    expect([f.value, r.S.work.start]).toEqual(["10:00", "10:00"]);
    // The stepped part stays selected, so the next arrow steps it again.
    expect([f.selectionStart, f.selectionEnd]).toEqual([0, 2]);
    key(f, "ArrowDown", 4);
    expect([f.value, r.S.work.start]).toEqual(["10:59", "10:59"]);
    expect(key(f, "ArrowLeft", 4)).toBe(false);

    const to = field(r, "#fTo");
    to.value = "";
    key(to, "ArrowDown", 0);
    expect([to.value, r.S.focus.to]).toEqual(["23:00", "23:00"]);
  });

  it("a range field being stepped is not refilled by the render pass", () => {
    const r = makeScreens({ now: WED, state: { focus: { from: "11:00", to: "12:00" } } });
    const f = field(r, "#fFrom");
    key(f, "ArrowUp", 0);
    r.app.render();
    expect(f.value).toBe("12:00");
  });
});
