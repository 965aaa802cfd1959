// The reminder engine in Debian's Chromium: a card comes up when its time comes, Done closes
// it, and the shelf and the tally follow. The browser's clock is driven by the test. Screenshots
// go to $PELLIWIG_SCREENS (default build/screens) for a person to look at.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { launchChromium } from "./browser";
import { serveHarness, type HarnessServer } from "./harness/harness-server";

const screens = process.env.PELLIWIG_SCREENS ?? fileURLToPath(new URL("../../build/screens", import.meta.url));
mkdirSync(screens, { recursive: true });

// Wednesday 4 March 2026, 10:00 in Berlin.
const START = Date.UTC(2026, 2, 4, 9, 0, 0);

let srv: HarnessServer;
let browser: Browser;
beforeAll(async () => {
  srv = await serveHarness();
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await srv?.close();
});

async function open(
  state: Record<string, unknown>,
  viewport = { width: 460, height: 780 },
): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext({ viewport, timezoneId: "Europe/Berlin", locale: "en-GB" });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  // The page loads a little before START; from START on, time moves only when the test says.
  await page.clock.install({ time: START - 60_000 });
  // Paused from the first script on: a slow load on a busy machine can't run past START.
  await page.clock.pauseAt(START - 10_000);
  await page.addInitScript((s) => {
    (window as unknown as { harnessState: unknown }).harnessState = s;
    // Count the chime's notes as the page asks for them.
    const w = window as unknown as { notes: number };
    w.notes = 0;
    const make = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function (this: AudioContext) {
      w.notes++;
      return make.call(this);
    };
  }, state);
  await page.goto(srv.url);
  await page.waitForFunction(() => "harness" in window);
  await page.evaluate(() => document.fonts.ready);
  await page.clock.pauseAt(START);
  return { page, errors };
}

const text = (page: Page, id: string) => page.locator("#" + id).textContent();

describe("the reminder engine in a real browser", () => {
  it("brings up a card when its time comes; Done closes it and the shelf and tally follow", async () => {
    const { page, errors } = await open({ b: { water: { next: START + 30_000 } } });
    expect(await page.locator("#row button.wuggle").count()).toBe(6);
    expect(await text(page, "ringt-water")).toBe("1m");
    expect(await text(page, "ringt-clock")).toBe("17:30");
    expect(await page.locator("#stage").isHidden()).toBe(true);

    await page.clock.runFor(29_000);
    expect(await page.locator("#stage").isHidden()).toBe(true);
    await page.clock.runFor(2_000);
    await expect.poll(() => page.locator("#stage").isVisible()).toBe(true);
    expect(await text(page, "popTitle")).toBe("Sip sip!");
    expect(await page.locator("#skipBtn").isVisible()).toBe(true);
    expect(await page.locator("#popChar svg.char").count()).toBe(1);
    const notes = await page.evaluate(() => window.harness.notes);
    expect(notes.map((n) => n[0])).toEqual(["Vozi says: Sip sip!"]);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("doneBtn");
    await page.screenshot({ path: join(screens, "engine-card.png") });

    await page.locator("#doneBtn").click();
    expect(await page.locator("#stage").isHidden()).toBe(true);
    const S = await page.evaluate(() => window.harness.S);
    expect(S.tally.counts).toEqual({ water: 1 });
    expect(S.streak.cur).toBe(1);
    expect(await text(page, "ringt-water")).toBe("45m");
    const arc = await page.locator("#arc-water").evaluate((el) => (el as SVGElement).style.strokeDashoffset);
    expect(Number(arc)).toBeCloseTo(0, 1);

    // The account write goes out 1.5 s after the change.
    await page.clock.runFor(2_000);
    expect(await page.evaluate(() => window.harness.writes.length)).toBeGreaterThan(0);
    expect(errors).toEqual([]);
  });

  it("a second card due in the same tick waits and follows 400 ms after the first closes", async () => {
    const { page, errors } = await open({
      b: { stretch: { next: START + 1_500 }, posture: { next: START + 1_500 } },
    });
    await page.clock.runFor(2_000);
    expect(await text(page, "popTitle")).toBe("Stretch time!");
    // No sound before the page's first press; the press on Skip unlocks it for the next card.
    expect(await page.evaluate(() => (window as unknown as { notes: number }).notes)).toBe(0);
    await page.locator("#skipBtn").click();
    expect(await page.evaluate(() => window.harness.isShowing())).toBe(false);
    await page.clock.runFor(400);
    await expect.poll(() => text(page, "popTitle")).toBe("Sit tall like me!");
    expect(await page.evaluate(() => (window as unknown as { notes: number }).notes)).toBe(3);
    expect(await page.evaluate(() => window.harness.notes.length)).toBe(2);
    await page.keyboard.press("Escape");
    const S = await page.evaluate(() => window.harness.S);
    expect(S.tally.skips).toEqual({ stretch: 1 });
    expect(S.b.posture.next).toBe(START + 2_400 + 300_000);
    expect(errors).toEqual([]);
  });

  it("the tenth Done in a row turns into the 'Target reached!' card", async () => {
    const { page, errors } = await open({
      streak: { cur: 9, best: 9, day: "2026-3-4" },
      b: { eyes: { next: START + 1_500 } },
    });
    await page.clock.runFor(2_000);
    expect(await text(page, "popTimer")).toBe("20s");
    await page.screenshot({ path: join(screens, "engine-eyes-card.png") });
    await page.locator("#doneBtn").click();
    expect(await text(page, "popTitle")).toBe("Target reached!");
    expect(await page.locator("#pop .confetti svg").count()).toBe(48);
    await page.clock.runFor(300);
    await page.screenshot({ path: join(screens, "engine-target-reached.png") });
    await page.clock.runFor(3_000);
    expect(await page.locator("#stage").isHidden()).toBe(true);
    expect(await page.evaluate(() => window.harness.S.streak.cur)).toBe(10);
    expect(errors).toEqual([]);
  });

  it("paused: no card comes up and the shelf sleeps until the hour is over", async () => {
    const { page, errors } = await open({ pausedUntil: START + 3_600_000, b: { eyes: { next: START + 60_000 } } });
    expect(await page.locator("#paused").isVisible()).toBe(true);
    expect(await text(page, "pausedText")).toBe("All wuggles are napping until 11:00.");
    expect(await text(page, "ringt-eyes")).toBe("zzz");
    await page.clock.runFor(10 * 60_000);
    expect(await page.locator("#stage").isHidden()).toBe(true);
    await page.screenshot({ path: join(screens, "engine-paused-shelf.png") });
    await page.locator("#resumeBtn").click();
    expect(await page.locator("#paused").isHidden()).toBe(true);
    // Frozen since the page loaded, ten seconds before START.
    expect(await text(page, "ringt-eyes")).toBe("2m");
    expect(errors).toEqual([]);
  });
});
