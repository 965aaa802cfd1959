// When the wuggles move, in Debian's Chromium on the main app's page with the browser's clock
// driven by the test: full motion after start, input, focus or a new card; still (paused in
// place, one blink in turn) once nobody has acted for a while; nothing while unfocused or
// hidden; a card nobody answers rests the same way.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { harnessAndBrowser } from "./browser";

// Wednesday 4 March 2026, 10:00 in Berlin: working hours, nothing due for a long while.
const START = Date.UTC(2026, 2, 4, 9, 0, 0);
const far = { next: START + 3_600_000 };
const state = { b: { stretch: far, water: far, eyes: far, posture: far } };

const live = harnessAndBrowser();

async function open(reducedMotion: "reduce" | "no-preference" = "no-preference"): Promise<Page> {
  const context = await live.browser.newContext({
    viewport: { width: 460, height: 780 },
    timezoneId: "Europe/Berlin",
    locale: "en-GB",
    reducedMotion,
  });
  const page = await context.newPage();
  // Time stands at START from the first script on and moves only when the test says.
  await page.clock.install({ time: START - 60_000 });
  await page.clock.pauseAt(START);
  await page.addInitScript((s) => {
    (window as unknown as { harnessState: unknown }).harnessState = s;
    // Lets a test hide the page the way a minimised window does.
    let hidden = false;
    Object.defineProperty(document, "visibilityState", { get: () => (hidden ? "hidden" : "visible") });
    (window as unknown as { setHidden: (h: boolean) => void }).setHidden = (h) => {
      hidden = h;
      document.dispatchEvent(new Event("visibilitychange"));
    };
  }, state);
  await page.goto(live.srv.url);
  await page.waitForFunction(() => "harness" in window);
  return page;
}

const setHidden = (page: Page, hidden: boolean) =>
  page.evaluate((h) => (window as unknown as { setHidden: (h: boolean) => void }).setHidden(h), hidden);

const motion = (page: Page) => page.evaluate(() => document.documentElement.dataset.motion);

/** The play states of the CSS animations under `selector`, as a set. */
const playStates = (page: Page, selector: string) =>
  page.evaluate(
    (sel) =>
      [
        ...new Set(
          [...document.querySelectorAll(sel)].flatMap((e) =>
            e.getAnimations({ subtree: true }).map((a) => a.playState),
          ),
        ),
      ].sort(),
    selector,
  );

/**
 * Each shelf animation's current time, to see that a pause keeps every pose. A pause takes hold
 * at the next frame (until then the time still runs), so it waits for each to be ready.
 */
const shelfTimes = (page: Page) =>
  page.evaluate(async () => {
    const all = document.getElementById("row")!.getAnimations({ subtree: true });
    await Promise.all(all.map((a) => a.ready));
    return all.map((a) => Number(a.currentTime));
  });

async function rest(page: Page): Promise<void> {
  await page.clock.runFor(15_000);
  expect(await motion(page)).toBe("still");
}

// Each with what it sets moving: a card moves, the page behind it rests.
const wakers: Array<[string, (page: Page) => Promise<void>, string?]> = [
  ["a pointer move", (p) => p.mouse.move(100, 200)],
  ["a press", (p) => p.mouse.click(5, 5)],
  ["a key", (p) => p.keyboard.press("Shift")],
  ["the wheel", (p) => p.mouse.wheel(0, 40)],
  ["the window gaining focus", (p) => p.evaluate(() => void window.dispatchEvent(new Event("focus")))],
  ["coming back into view", (p) => setHidden(p, false)],
  ["a change that shows at once (a pause from the tray)", (p) => p.evaluate(() => window.harness.pause())],
  ["a card coming up", (p) => p.evaluate(() => window.harness.show("water", true)), "#pop"],
];

describe("the wuggles' motion in a real browser", () => {
  it("moves in full for 15 s after start, then rests paused in place", async () => {
    const page = await open();
    expect(await motion(page)).toBe("full");
    expect(await playStates(page, "#row")).toEqual(["running"]);
    await page.clock.runFor(14_999);
    expect(await motion(page)).toBe("full");
    await page.clock.runFor(1);
    expect(await motion(page)).toBe("still");
    expect(await playStates(page, "#row")).toEqual(["paused"]);
    // Paused, not stopped: every animation keeps its time (its pose) while real time passes.
    const before = await shelfTimes(page);
    expect(before.some((t) => t > 0)).toBe(true);
    await page.waitForTimeout(300);
    expect(await shelfTimes(page)).toEqual(before);
    await page.context().close();
  });

  it.each(wakers)("%s brings full motion back for another 15 s", async (_, act, moving = "#row") => {
    const page = await open();
    await rest(page);
    await act(page);
    // Input reaches the page on its own time.
    await expect.poll(() => motion(page)).toBe("full");
    expect(await playStates(page, moving)).toEqual(["running"]);
    await page.clock.runFor(14_000);
    expect(await motion(page)).toBe("full");
    await page.clock.runFor(1_000);
    expect(await motion(page)).toBe("still");
    await page.context().close();
  });

  it.each(["pointermove", "pointerdown"])(
    "wakes on a pointer that moved, not on the engine's own move to where the last %s was",
    async (seenBy) => {
      const page = await open();
      const pointer = (type: string, x: number) =>
        page.evaluate(([t, sx]) => void window.dispatchEvent(new PointerEvent(t, { screenX: sx, screenY: 300 })), [
          type,
          x,
        ] as const);
      await pointer(seenBy, 200);
      await rest(page);
      // What the engine sends when the page changes under a resting pointer.
      await pointer("pointermove", 200);
      expect(await motion(page)).toBe("still");
      await pointer("pointermove", 201);
      expect(await motion(page)).toBe("full");
      await page.context().close();
    },
  );

  it.each([
    ["unfocused", "blur", (p: Page) => p.evaluate(() => window.dispatchEvent(new Event("blur")))],
    ["hidden", "hide", (p: Page) => setHidden(p, true)],
  ])("pauses everything while %s, whatever input comes", async (_, __, leave) => {
    const page = await open();
    await leave(page);
    expect(await motion(page)).toBe("paused");
    expect(await playStates(page, "#row")).toEqual(["paused"]);
    await page.mouse.move(50, 50);
    await page.keyboard.press("Shift");
    expect(await motion(page)).toBe("paused");
    // No blinks either.
    await page.clock.runFor(30_000);
    expect(await page.locator(".blinking").count()).toBe(0);
    await page.context().close();
  });

  it("blinks one resting wuggle at a time, each in turn, on the rings' 5 s grid, 7 to 11 s apart at least", async () => {
    const page = await open();
    // The middle of the 7-11 s range, so the test knows when each blink comes: 9 s after the
    // last, put off to the next step of the grid, so every 10 s here.
    await page.evaluate(() => (Math.random = () => 0.5));
    await rest(page);
    const blinkers: number[] = [];
    for (let i = 0; i < 7; i++) {
      await page.clock.runFor(i === 0 ? 9_999 : 9_849);
      expect(await page.locator(".blinking").count()).toBe(0);
      await page.clock.runFor(1);
      const seen = await page.evaluate(() => {
        const all = [...document.querySelectorAll("#row svg.char")];
        const on = all.filter((c) => c.classList.contains("blinking"));
        const rest = all.filter((c) => !on.includes(c));
        return {
          who: on.map((c) => all.indexOf(c)),
          blink: on
            .map((c) => c.querySelector(".blink")!)
            .map((b) => ({
              animations: b.getAnimations().length,
              transform: getComputedStyle(b).transform,
            }))[0],
          others: [...new Set(rest.flatMap((c) => c.getAnimations({ subtree: true }).map((a) => a.playState)))],
        };
      });
      expect(seen.who).toHaveLength(1);
      // Shut at once, no tween: two painted frames per blink.
      expect(seen.blink).toEqual({ animations: 0, transform: "matrix(1, 0, 0, 0.1, 0, 0)" });
      expect(seen.others).toEqual(["paused"]);
      blinkers.push(seen.who[0]);
      // One short blink, over well before the next.
      await page.clock.runFor(150);
      expect(await page.locator(".blinking").count()).toBe(0);
    }
    expect(blinkers).toEqual([0, 1, 2, 3, 4, 5, 0]);
    await page.context().close();
  });

  it("lets sleeping wuggles keep their eyes shut", async () => {
    const page = await open();
    await page.evaluate(() => (Math.random = () => 0.5));
    await page.evaluate(() => window.harness.pause());
    expect(await page.locator("#row .wuggle.sleep").count()).toBe(5);
    await rest(page);
    await page.clock.runFor(10_000);
    // Only Memo, who never sleeps, blinks.
    const blinking = await page.evaluate(() =>
      [...document.querySelectorAll("#row .blinking")].map((c) => c.closest(".wuggle")?.getAttribute("data-try")),
    );
    expect(blinking).toEqual(["memo"]);
    await page.context().close();
  });

  it.each([
    ["focused", async () => {}],
    ["unfocused", (p: Page) => p.evaluate(() => void window.dispatchEvent(new Event("blur")))],
  ] as const)(
    "rests a card nobody answers like home, %s: full for 15 s, then still with its own blink",
    async (_, leave) => {
      const page = await open();
      await page.evaluate(() => (Math.random = () => 0.5));
      await rest(page);
      await leave(page);
      await page.evaluate(() => window.harness.show("clock", true));
      await expect.poll(() => page.locator("#stage").isVisible()).toBe(true);
      expect(await motion(page)).toBe("full");
      expect(await playStates(page, "#pop")).toEqual(["running"]);
      // The page behind the card rests all along.
      expect(await playStates(page, "#row")).toEqual(["paused"]);
      await page.clock.runFor(15_000);
      expect(await motion(page)).toBe("still");
      expect(await playStates(page, "#pop")).toEqual(["paused"]);
      // The card's wuggle takes the blinks, none of those behind it.
      await page.clock.runFor(10_000);
      expect(await page.locator("#stage .blinking").count()).toBe(1);
      expect(await page.locator("#row .blinking").count()).toBe(0);
      // A key brings its motion back for another while.
      await page.keyboard.press("Shift");
      await expect.poll(() => motion(page)).toBe("full");
      expect(await playStates(page, "#pop")).toEqual(["running"]);
      await page.context().close();
    },
  );

  it("hands the blinks back to the page once the card has closed", async () => {
    const page = await open();
    await page.evaluate(() => (Math.random = () => 0.5));
    await page.evaluate(() => window.harness.show("water", true));
    await expect.poll(() => page.locator("#stage").isVisible()).toBe(true);
    await page.locator("#doneBtn").click();
    await expect.poll(() => page.locator("#stage").isVisible()).toBe(false);
    expect(await page.evaluate(() => "card" in document.documentElement.dataset)).toBe(false);
    await rest(page);
    await page.clock.runFor(10_000);
    expect(await page.locator("#row .blinking").count()).toBe(1);
    expect(await playStates(page, "#row")).toEqual(["paused"]);
    await page.context().close();
  });

  it("with reduced motion the drawings stay still, as before, and no blink plays", async () => {
    const page = await open("reduce");
    await page.evaluate(() => (Math.random = () => 0.5));
    expect(await page.evaluate(() => document.getElementById("row")!.getAnimations({ subtree: true }).length)).toBe(0);
    await rest(page);
    // The moment a resting blink would shut the eyes.
    await page.clock.runFor(10_000);
    expect(await page.evaluate(() => document.getElementById("row")!.getAnimations({ subtree: true }).length)).toBe(0);
    const shut = await page.evaluate(
      () =>
        [...document.querySelectorAll("#row .blink")].filter((b) => getComputedStyle(b).transform !== "none").length,
    );
    expect(shut).toBe(0);
    await page.context().close();
  });
});
