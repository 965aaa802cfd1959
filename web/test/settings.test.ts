// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeScreens } from "./screens-fixture";
import { local, pinZone } from "./support/time-zone";

pinZone("Europe/Berlin");
afterEach(() => void vi.useRealTimers());

const WED = local(2026, 3, 4, 10, 0); // a Wednesday inside working hours
const text = (el: Element | null) => el?.textContent ?? "";

describe("settings page", () => {
  it("builds the working days and one card per wuggle, once", () => {
    const r = makeScreens({ now: WED });
    expect([...r.$("workDays").children].map((b) => [text(b), b.getAttribute("aria-pressed")])).toEqual([
      ["Mon", "true"],
      ["Tue", "true"],
      ["Wed", "true"],
      ["Thu", "true"],
      ["Fri", "true"],
      ["Sat", "false"],
      ["Sun", "false"],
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
    ["0", 10],
    ["", 10],
    ["0.4", 10],
    ["2", 3],
    ["2.5", 3],
    ["150", 100],
    ["12", 12],
    ["abc", 10],
    ["-4", 3],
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
    ["7", 7],
    ["0", 5],
    ["", 5],
    ["1000", 240],
    ["abc", 5],
    ["7.5", 8],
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
