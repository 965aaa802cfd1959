// The home and settings screens in Debian's Chromium: the main app on the page's own markup and
// stylesheet (the engine's test-only harness page, signed in without a backend, the desktop
// bridge stood in), started from a saved record, with the browser's clock driven by the test.
// Screenshots go to $PELLIWIG_SCREENS (default build/screens) for a person to look at.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { launchChromium } from "./browser";
import { serveHarness, type HarnessServer } from "./harness/harness-server";

const shots = process.env.PELLIWIG_SCREENS ?? fileURLToPath(new URL("../../build/screens", import.meta.url));

// Wednesday 4 March 2026, 10:00 in Berlin: inside the default working hours.
const start = new Date("2026-03-04T10:00:00+01:00");
const day = (counts: number[]) => ({
  stretch: [counts[0], 0],
  water: [counts[1], 1],
  eyes: [counts[2], 0],
  posture: [counts[3], 0],
});
const record = {
  tally: { date: "2026-3-4", counts: { stretch: 2, water: 3, eyes: 1 }, skips: { posture: 1 } },
  streak: { cur: 6, best: 12, day: "2026-3-4" },
  days: { "2026-3-2": day([3, 4, 3, 2]), "2026-3-3": day([2, 5, 4, 1]), "2026-2-27": day([3, 3, 3, 3]) },
  hit: { "2026-3-2": 1, "2026-3-3": 1 },
  memos: [{ id: "1", text: "Water the plants", mode: "weekly", days: [1, 4], times: ["16:00"], on: true }],
};

let srv: HarnessServer;
let browser: Browser;
let page: Page;
const errors: string[] = [];

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  srv = await serveHarness();
  browser = await launchChromium();
  const context = await browser.newContext({
    timezoneId: "Europe/Berlin",
    locale: "en-US",
    viewport: { width: 900, height: 1000 },
  });
  page = await context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await page.clock.install({ time: start });
  await page.addInitScript((s) => {
    (window as unknown as { harnessState: unknown }).harnessState = s;
  }, record);
  await page.goto(srv.url);
  await page.waitForFunction(() => "harness" in window);
  await page.evaluate(() => document.fonts.ready);
});

afterAll(async () => {
  expect(errors).toEqual([]);
  await browser?.close();
  await srv?.close();
});

const text = async (sel: string) => ((await page.locator(sel).first().textContent()) ?? "").trim();

describe("home and settings screens", () => {
  it("shows the Today panel filled", async () => {
    await page.clock.runFor(1_000);
    expect(await text("#todaySum")).toBe("Today: 6 complete, 1 skipped");
    expect(await text("#streakNow")).toBe("6");
    expect(await text("#streakGoal")).toBe("4 more to reach your target of 10");
    expect(await text("#targetDays")).toBe("Target hit 2 days in a row");
    expect(await page.locator("#weekBars .wbar").count()).toBe(5);
    expect(await text("#weekTotal")).toBe("30 complete, 3 skipped");
    await page.screenshot({ path: join(shots, "home-today.png"), fullPage: true });
  });

  it("changes an interval and the working hours on the settings page", async () => {
    await page.click("#settingsBtn");
    expect(await page.locator("#settings").isVisible()).toBe(true);
    await page.fill("#ev-water", "30");
    await page.locator("#ev-water").blur();
    await page.clock.runFor(1_000);
    expect(await text("#next-water")).toBe("Next at 10:30 AM");
    await page.fill("#workEnd", "18:00");
    await page.locator("#workEnd").blur();
    await page.clock.runFor(1_000);
    expect(await text("#workNote")).toContain("Reminders stop at 6:00 PM");
    await page.click('#workDays [data-wday="3"]'); // Wednesday off: now off duty
    await page.clock.runFor(1_000);
    expect(await text("#next-water")).toMatch(/^Back /);
    await page.click('#workDays [data-wday="3"]');
    expect(await page.getAttribute('#workDays [data-wday="3"]', "aria-pressed")).toBe("true");
  });

  it("adds a memo, lists it literally, and it comes up at its time", async () => {
    const words = `Call <Mum> & "Dad"`;
    await page.fill("#memoText", words);
    await page.fill('[data-mtime="0"]', "10:05");
    await page.click("#memoSave");
    await page.clock.runFor(1_000);
    const item = page.locator("#memoList li").nth(1);
    expect(await item.locator(".mt").innerText()).toBe(words);
    expect(await item.locator(".ms").innerText()).toContain("next today at 10:05 AM");
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(shots, "settings.png"), fullPage: true });
    await page.click("#backBtn");
    await page.clock.runFor("05:00");
    expect(await page.locator("#stage").isVisible()).toBe(true);
    expect(await text("#popText")).toBe(words);
    await page.click("#doneBtn");
    await page.clock.runFor(1_000);
    expect(await page.locator("#stage").isVisible()).toBe(false);
  });

  it("switches focus time on and off and shows the welcome-back card", async () => {
    await page.click("#focusCard label.switch");
    await page.clock.runFor(1_000);
    expect(await page.locator("#focusCard").getAttribute("class")).toContain("on");
    expect(await text("#focusStatus")).toBe("On until you switch it off");
    expect(await text("#ringt-stretch")).toBe("zzz");
    // Its options are locked while it runs, and look it.
    const looks = (sel: string) =>
      page.$eval(sel, (e) => [(e as HTMLButtonElement).disabled, getComputedStyle(e).opacity]);
    expect(await looks('[data-fmode="timer"]')).toEqual([true, "0.5"]);
    expect(await looks("#fMins")).toEqual([true, "0.5"]);
    await page.screenshot({ path: join(shots, "focus-on.png") });
    await page.clock.runFor("20:00");
    expect(await page.locator("#stage").isVisible()).toBe(false); // countdowns stand still, nothing comes up
    await page.click("#focusCard label.switch");
    expect(await page.locator("#stage").isVisible()).toBe(true);
    expect(await text("#popTitle")).toBe("Great job!");
    expect(await page.locator("#stage").getAttribute("data-preview")).toBe("1");
    await page.screenshot({ path: join(shots, "welcome-back.png") });
    await page.click("#doneBtn");
    await page.clock.runFor(1_000);
    expect(await page.locator("#focusCard").getAttribute("class")).not.toContain("on");
    expect(await looks('[data-fmode="timer"]')).toEqual([false, "1"]);
  });

  it("names each wuggle's controls and each time field by what they belong to", async () => {
    const cdp = await page.context().newCDPSession(page);
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    /** The names Chromium gives the elements of a selector, as a screen reader reads them. */
    const namesOnce = async (selector: string) => {
      const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector });
      const out: string[] = [];
      for (const nodeId of nodeIds) {
        const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
        out.push(String(nodes[0]?.name?.value ?? ""));
      }
      return out;
    };
    // A render pass may rebuild a list between the query and the reading: read it again then.
    const names = async (selector: string) => {
      for (let attempt = 1; ; attempt++) {
        try {
          return await namesOnce(selector);
        } catch (e) {
          if (attempt === 3 || !String(e).includes("Could not find node")) throw e;
        }
      }
    };
    await page.click('[data-fmode="range"]');
    expect(await names("#fFrom, #fTo")).toEqual(["Focus time from", "Focus time to"]);
    await page.click('[data-fmode="timer"]');
    expect(await names("#fMins")).toEqual(["Focus time minutes"]);
    await page.click('[data-fmode="manual"]');

    await page.click("#settingsBtn");
    const tries = await names("#grid [data-try], #memoList [data-mtry]");
    expect(tries).toEqual([
      "Try it: Zaduz",
      "Try it: Vozi",
      "Try it: Rarod",
      "Try it: Dided",
      "Try it: Vara",
      "Try it: Water the plants",
      'Try it: Call <Mum> & "Dad"',
    ]);
    for (const step of ["less", "more"]) {
      const stepped = await names(`[data-step="${step === "less" ? "-5" : "5"}"]`);
      expect(stepped).toEqual(["Zaduz", "Vozi", "Rarod", "Dided"].map((n) => `${n}: 5 minutes ${step}`));
    }
    const fields = await names('#settings input.time, #settings input[type="date"]');
    expect(fields).toEqual(["Working hours from", "Working hours to", "Vara at", "Memo date", "Memo time 1"]);
    expect(await names("#grid input[type=number]")).toEqual(
      ["Zaduz", "Vozi", "Rarod", "Dided"].map((n) => `${n}: every how many minutes`),
    );
    await page.click('[data-mmode="weekly"]');
    expect(await names('#settings [role="group"]:not(#workDays)')).toEqual([
      "Vara: which days",
      "How often",
      "Memo days",
    ]);
    await page.click('[data-mmode="once"]');
    const memos = ["Water the plants", 'Call <Mum> & "Dad"'];
    expect(await names("#memoList [data-mon]")).toEqual(memos.map((m) => `Memo on: ${m}`));
    expect(await names("#memoList [data-medit]")).toEqual(memos.map((m) => `Edit: ${m}`));
    expect(await names("#memoList [data-mweekly]")).toEqual([`Repeat every week: ${memos[1]}`]);
    expect(await names("#memoList [data-mrm]")).toEqual(memos.map((m) => `Delete: ${m}`));

    await cdp.detach();
    await page.click("#backBtn");
  });

  it("the memo chip opens the memos on the settings page", async () => {
    expect(await page.getAttribute("#memoNext", "aria-label")).toMatch(
      /^Next memo (tomorrow|Thu) at 4:00 PM\. Open memos$/,
    );
    await page.click("#memoNext");
    expect(await page.locator("#settings").isVisible()).toBe(true);
    expect(await page.locator("#memos").isVisible()).toBe(true);
    await page.click("#backBtn");
  });
});

describe("the memo form's new draft", () => {
  it("follows the calendar while nobody has started on it: as Settings opens and as the day turns", async () => {
    const context = await browser.newContext({ timezoneId: "Europe/Berlin", locale: "en-US" });
    const p = await context.newPage();
    const late = new Date("2026-03-04T23:50:00+01:00");
    await p.clock.install({ time: late });
    await p.addInitScript(() => {
      const quiet = Object.fromEntries(
        ["stretch", "water", "eyes", "posture", "clock"].map((id) => [id, { on: false }]),
      );
      (window as unknown as { harnessState: unknown }).harnessState = { b: quiet };
    });
    await p.goto(srv.url);
    await p.waitForFunction(() => "harness" in window);
    const draft = () => p.$eval("#memoDate", (e) => [(e as HTMLInputElement).value, (e as HTMLInputElement).min]);

    await p.click("#settingsBtn");
    expect(await draft()).toEqual(["2026-03-04", "2026-03-04"]);
    // Midnight passes with Settings open.
    await p.clock.fastForward("15:00");
    await p.clock.runFor(1_000);
    expect(await draft()).toEqual(["2026-03-05", "2026-03-05"]);
    expect(await p.inputValue('[data-mtime="0"]')).toBe("00:20");

    // A draft with words in it keeps its date; only the earliest date moves on.
    await p.fill("#memoText", "Call the bank");
    await p.click("#backBtn");
    await p.clock.fastForward("24:00:00");
    await p.clock.runFor(1_000);
    await p.click("#settingsBtn");
    expect(await draft()).toEqual(["2026-03-05", "2026-03-06"]);
    expect(await p.inputValue("#memoText")).toBe("Call the bank");

    // Emptied again, it is a new draft by the next time Settings opens.
    await p.fill("#memoText", "");
    await p.click("#backBtn");
    await p.click("#settingsBtn");
    expect(await draft()).toEqual(["2026-03-06", "2026-03-06"]);
    await context.close();
  });
});
