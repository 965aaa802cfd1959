// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { createTour, tourKey, type TourAlerts } from "../src/tour";
import { at } from "./engine-fixture";
import { makeScreens, type Screens } from "./screens-fixture";
import { pinZone } from "./support/time-zone";

pinZone("Europe/Berlin");

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string): string | null {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string): void {
    this.items.set(k, v);
  }
}

const grantedAlerts = (): TourAlerts & { asked: number } => {
  const a = {
    asked: 0,
    state: "granted",
    permissionState: () => a.state,
    alertsStatusText: () => (a.state === "granted" ? "Alerts are on for this device." : "Alerts are off."),
    requestAlerts: async () => {
      a.asked++;
      a.state = "granted";
    },
  };
  return a;
};

function rig(opts: { state?: Record<string, unknown>; alerts?: TourAlerts; storage?: () => Storage } = {}) {
  const screens: Screens = makeScreens({ now: at("10:00"), state: opts.state });
  const storage = new MemoryStorage();
  const { page } = screens;
  const tour = createTour({
    el: page,
    alerts: opts.alerts ?? grantedAlerts(),
    storage: opts.storage ?? (() => storage as unknown as Storage),
  });
  const body = () => page.tourBody;
  const q = <T extends HTMLElement = HTMLElement>(sel: string) => page.tour.querySelector<T>(sel);
  const next = (times = 1) => {
    for (let i = 0; i < times; i++) page.tourNext.click();
  };
  // The screens object itself: its counters keep counting.
  return Object.assign(screens, { tour, storage, body, q, next });
}

afterEach(() => {
  vi.useRealTimers();
});

describe("the steps", () => {
  it.each([
    [0, "Welcome to Pelliwig!", { back: false, skip: true, next: "Let’s go" }],
    [1, "Meet the wuggles", { back: true, skip: true, next: "Next" }],
    [2, "When do you work?", { back: true, skip: true, next: "Next" }],
    [3, "Turn on alerts", { back: true, skip: true, next: "Next" }],
    [4, "Keep them close", { back: true, skip: true, next: "Next" }],
    [5, "You're all set!", { back: true, skip: false, next: "Start" }],
  ])("step %i: %s", (index, heading, bar) => {
    const r = rig();
    r.tour.showTour("u1");
    r.next(index);
    expect(r.body().querySelector("h2")?.textContent).toBe(heading);
    expect({ back: !r.page.tourBack.hidden, skip: !r.page.tourSkip.hidden, next: r.page.tourNext.textContent }).toEqual(
      bar,
    );
    const dots = [...r.page.tourDots.children];
    expect(dots.map((d) => `${d.localName}${d.className ? "." + d.className : ""}`)).toEqual(
      [0, 1, 2, 3, 4, 5].map((i) => (i === index ? "i.on" : "i")),
    );
    expect(r.doc.activeElement).toBe(r.page.tourNext);
  });

  it("shows the texts of each step", () => {
    const r = rig();
    r.tour.showTour("u1");
    const texts: string[] = [];
    for (let i = 0; i < 6; i++) {
      texts.push(r.body().textContent ?? "");
      r.next();
    }
    expect(texts[0]).toContain(
      "Little friends who pop up through the day to nudge you to look after yourself. This takes about a minute.",
    );
    expect(texts[1]).toContain(
      "When a wuggle pops up, press Done! to grow your streak, Skip if not now, or Snooze for 5 minutes.",
    );
    expect(texts[2]).toContain("The wuggles only pop up in your working hours, and nap the rest of the time.");
    expect(texts[2]).toContain("You can change this, and how often each wuggle pops up, in Settings.");
    expect(texts[3]).toContain("So the wuggles can nudge you even when Pelliwig is behind other windows.");
    expect(texts[4]).toContain(
      "For now the wuggles keep time while Pelliwig is open, so keep it open (or minimised) while you work.",
    );
    expect(texts[5]).toContain(
      "Tap any wuggle on the shelf to see their reminder now. You can see this tour again from Settings.",
    );
  });

  it("lists the cast with coloured dots and bold names", () => {
    const r = rig();
    r.tour.showTour("u1");
    r.next();
    const rows = [...r.body().querySelectorAll(".tlist li")].map((li) => [
      (li.querySelector(".tdot") as HTMLElement).style.background,
      li.querySelector("b")?.textContent,
      li.textContent,
    ]);
    expect(rows).toEqual(
      [
        ["#ef4b3c", "Zaduz", "Zaduz reminds you to stretch"],
        ["#2f8fe0", "Vozi", "Vozi reminds you to drink water"],
        ["#7a5bd6", "Rarod", "Rarod helps you rest your eyes"],
        ["#e9a400", "Dided", "Dided checks you're sitting up tall"],
        ["#0f9b8e", "Vara", "Vara tells you when to wind down"],
        ["#f28c28", "Memo", "Memo shows reminders you write yourself"],
      ].map(([c, n, t]) => [expect.stringMatching(new RegExp(`^(${c}|rgb)`)), n, t]),
    );
    expect([...r.body().querySelectorAll("p b")].map((b) => b.textContent)).toEqual(["Done!", "Skip", "Snooze"]);
  });

  it("draws the four wuggles with clip ids of their own in the first and last steps", () => {
    const r = rig();
    r.tour.showTour("u1");
    const ids = () => [...r.body().querySelectorAll(".tchars clipPath")].map((c) => c.id);
    expect(r.body().querySelectorAll(".tchars svg")).toHaveLength(4);
    expect(ids()).toEqual(["tclip1"]);
    r.next(5);
    expect(ids()).toEqual(["tclip11"]);
  });

  it.each([
    ["granted: the status and no button", "granted", "Alerts are on for this device.", false],
    ["default: the status and the button", "default", "Alerts are off.", true],
  ])("the alerts step, %s", async (_, state, text, button) => {
    const alerts = grantedAlerts();
    (alerts as unknown as { state: string }).state = state;
    const r = rig({ alerts });
    r.tour.showTour("u1");
    r.next(3);
    expect(r.q("#tAlertText")?.textContent).toBe(text);
    expect(!!r.q("#tAlertBtn")).toBe(button);
    if (!button) return;
    r.q("#tAlertBtn")!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(alerts.asked).toBe(1);
    expect(r.q("#tAlertText")?.textContent).toBe("Alerts are on for this device.");
    expect(r.q("#tAlertBtn")).toBeNull();
    expect(r.doc.activeElement).toBe(r.page.tourNext);
  });

  it("the keeping-open step of the desktop program: installed, no install button", () => {
    const r = rig();
    r.tour.showTour("u1");
    r.next(4);
    expect(r.body().querySelector("p")?.textContent).toBe("Pelliwig is installed on this device. Nice!");
    expect(r.q("#tInstallBtn")).toBeNull();
  });

  it("Back goes one step back and never before the first", () => {
    const r = rig();
    r.tour.showTour("u1");
    r.next(2);
    r.page.tourBack.click();
    expect(r.body().querySelector("h2")?.textContent).toBe("Meet the wuggles");
    r.page.tourBack.click();
    r.page.tourBack.click();
    expect(r.body().querySelector("h2")?.textContent).toBe("Welcome to Pelliwig!");
  });
});

describe("opening and closing", () => {
  it("opens over the app, and closes only by Skip or Start, storing the flag", () => {
    const r = rig();
    expect(r.tour.tourSeen("u1")).toBe(false);
    r.tour.showTour("u1");
    expect(r.page.tour.hidden).toBe(false);
    expect(r.doc.body.classList.contains("touring")).toBe(true);
    r.page.tourNext.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    r.page.tour.click();
    r.doc.body.click();
    expect(r.page.tour.hidden).toBe(false);
    r.page.tourSkip.click();
    expect(r.page.tour.hidden).toBe(true);
    expect(r.doc.body.classList.contains("touring")).toBe(false);
    expect(r.storage.items.get(tourKey("u1"))).toBe("1");
    expect(r.tour.tourSeen("u1")).toBe(true);
    expect(r.tour.tourSeen("u2")).toBe(false);
  });

  it("opened again starts at the first step and stores the flag again at Start", () => {
    const r = rig();
    r.tour.showTour("u1");
    r.next(3);
    r.page.tourSkip.click();
    r.storage.items.clear();
    r.tour.showTour("u1");
    expect(r.body().querySelector("h2")?.textContent).toBe("Welcome to Pelliwig!");
    r.next(6);
    expect(r.page.tour.hidden).toBe(true);
    expect(r.storage.items.get(tourKey("u1"))).toBe("1");
  });

  it.each([
    ["reading fails: counts as seen", "getItem", true],
    ["writing fails: the flag is simply missing", "setItem", false],
  ])("storage %s", (_, failing, seenAfter) => {
    const storage = new MemoryStorage();
    (storage as unknown as Record<string, () => never>)[failing] = () => {
      throw new Error("denied");
    };
    const r = rig({ storage: () => storage as unknown as Storage });
    r.tour.showTour("u1");
    expect(() => r.page.tourSkip.click()).not.toThrow();
    expect(r.page.tour.hidden).toBe(true);
    expect(r.tour.tourSeen("u1")).toBe(seenAfter);
  });

  it("a storage that cannot even be reached counts as seen", () => {
    const r = rig({
      storage: () => {
        throw new Error("SecurityError");
      },
    });
    expect(r.tour.tourSeen("u1")).toBe(true);
  });
});

describe("the working-hours step drives the settings page", () => {
  const toHours = (r: ReturnType<typeof rig>) => {
    r.tour.showTour("u1");
    r.next(2);
  };
  const typeInto = (r: ReturnType<typeof rig>, id: string, value: string) => {
    const f = r.q<HTMLInputElement>("#" + id)!;
    f.value = value;
    f.dispatchEvent(new Event("change", { bubbles: true }));
  };

  it("shows the settings' values as they read when the step is shown", () => {
    const r = rig({ state: { work: { on: true, start: "08:30", end: "16:00", days: [1, 3] } } });
    toHours(r);
    expect(r.q<HTMLInputElement>("#tStart")!.value).toBe("08:30");
    expect(r.q<HTMLInputElement>("#tEnd")!.value).toBe("16:00");
    // Named as the settings' own fields, not by their "From" and "to" alone.
    expect(["#tStart", "#tEnd"].map((s) => r.q(s)!.getAttribute("aria-label"))).toEqual([
      "Working hours from",
      "Working hours to",
    ]);
    const days = [...r.q("#tDays")!.querySelectorAll("button")];
    expect(days.map((b) => `${b.textContent}:${b.getAttribute("aria-pressed")}`)).toEqual([
      "Mon:true",
      "Tue:false",
      "Wed:true",
      "Thu:false",
      "Fri:false",
      "Sat:false",
      "Sun:false",
    ]);
    // Changed in Settings meanwhile: leaving the step and coming back reads them again.
    r.change(r.page.workEnd, "18:00");
    r.click(r.page.workDays.querySelector('[data-wday="2"]'));
    r.next();
    r.page.tourBack.click();
    expect(r.q<HTMLInputElement>("#tEnd")!.value).toBe("18:00");
    expect(r.q('[data-tday="2"]')!.getAttribute("aria-pressed")).toBe("true");
  });

  it("with working hours off, a new start time is stored and switches them on, and each change is saved", () => {
    const r = rig({ state: { work: { on: false, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] } } });
    toHours(r);
    const saves = r.saves;
    typeInto(r, "tStart", "07:45");
    expect(r.S.work).toMatchObject({ on: true, start: "07:45" });
    expect(r.page.workStart.value).toBe("07:45");
    expect(r.page.workOn.checked).toBe(true);
    const afterStart = r.saves;
    expect(afterStart).toBeGreaterThan(saves);
    typeInto(r, "tEnd", "15:15");
    expect(r.S.work.end).toBe("15:15");
    expect(r.saves).toBeGreaterThan(afterStart);
  });

  it("an emptied field changes no stored time, but working hours still come on", () => {
    const r = rig({ state: { work: { on: false, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] } } });
    toHours(r);
    typeInto(r, "tEnd", "");
    expect(r.page.workEnd.value).toBe("");
    expect(r.S.work).toMatchObject({ on: true, end: "17:30" });
  });

  it("Wednesday pressed when it is a working day leaves the working days; both buttons read not pressed", () => {
    const r = rig();
    toHours(r);
    const wed = r.q('[data-tday="3"]')!;
    expect(wed.getAttribute("aria-pressed")).toBe("true");
    const saves = r.saves;
    r.click(wed);
    expect(r.S.work.days).not.toContain(3);
    expect(wed.getAttribute("aria-pressed")).toBe("false");
    expect(r.page.workDays.querySelector('[data-wday="3"]')!.getAttribute("aria-pressed")).toBe("false");
    expect(r.saves).toBeGreaterThan(saves);
    r.click(wed);
    expect(r.S.work.days).toContain(3);
    expect(wed.getAttribute("aria-pressed")).toBe("true");
  });

  it("other clicks in the overlay change nothing", () => {
    const r = rig();
    toHours(r);
    const before = JSON.stringify(r.S.work);
    r.click(r.q("h2"));
    r.click(r.q("#tDays"));
    expect(JSON.stringify(r.S.work)).toBe(before);
  });
});
