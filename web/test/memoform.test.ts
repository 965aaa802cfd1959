// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeScreens, memo, text } from "./screens-fixture";
import { local, pinZone } from "./support/time-zone";

pinZone("Europe/Berlin");
afterEach(() => void vi.useRealTimers());

const WED = local(2026, 3, 4, 10, 0); // a Wednesday inside working hours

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

  it("a memo being edited keeps its date as Settings opens a day later; only the earliest date moves on", () => {
    const r = makeScreens({ now: WED, state: { memos: [memo()] } });
    r.click(r.doc.querySelector("[data-medit]"));
    vi.setSystemTime(WED + 86_400_000);
    r.click(r.$("settingsBtn"));
    const date = r.$("memoDate") as HTMLInputElement;
    expect([text(r.$("memoFormTitle")), date.value, date.min]).toEqual(["Edit memo", "2026-03-04", "2026-03-05"]);
  });

  it.each([
    ["   ", [""], "once", "Write a message for Memo to show."],
    ["Tea", ["", "9:75"], "once", "Add at least one time."],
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
    expect(r.S.memos).toMatchObject([
      { text: "Stand up", times: ["11:00", "10:30"], date: "2026-03-04", mode: "once" },
    ]);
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
    // The name says which memo each one deletes, and follows the arming.
    expect(dels().map((b) => b.getAttribute("aria-label"))).toEqual([
      `Delete: ${r.S.memos[0].text}`,
      `Tap again to delete: ${r.S.memos[1].text}`,
    ]);
    r.run(60_000); // a new minute rebuilds the list: the armed button still says so
    expect(dels().map(text)).toEqual(["Delete", "Tap again to delete"]);
    r.click(dels()[1]);
    expect(r.S.memos.map((m) => m.id)).toEqual(["1"]);
  });

  it.each([
    ["the armed Delete", "[data-mrm]", "Tap again to delete"],
    ["an Edit button", "[data-medit]", "Edit"],
    ["a memo's switch", "[data-mon]", ""],
  ])("a rebuild of the list keeps the keyboard on %s", (_name, selector, label) => {
    const r = makeScreens({ now: WED, state: { memos: [memo({ id: "1" }), memo({ id: "2" })] } });
    r.click(r.$("settingsBtn"));
    r.run(1_000);
    const second = () => r.$("memoList").querySelectorAll<HTMLElement>(selector)[1];
    if (selector === "[data-mrm]") r.click(second());
    second().focus();
    const before = second();
    r.run(60_000);
    expect(second()).not.toBe(before); // rebuilt
    expect(r.doc.activeElement).toBe(second());
    expect(text(second())).toBe(label);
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
    const junk = [
      memo({ date: "soon", times: ["25:99", "x"] }),
      memo({ id: "9", mode: "weekly", days: "all" }),
      { id: 5 },
    ];
    const r = makeScreens({ now: WED, state: { memos: junk } });
    r.S.memos.push({ id: "bad" } as never);
    r.click(r.$("settingsBtn"));
    expect(() => r.run(120_000)).not.toThrow();
    expect(r.$("memoList").children.length).toBe(4);
  });
});
