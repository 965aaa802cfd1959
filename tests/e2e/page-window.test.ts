// The page as the real window (WebKitGTK) shows it, signed in through the program harness: long
// memo texts on the card, the memo form's times, keyboard focus on time fields, the memo chip,
// the layout at 900 px and the day turning while the window is hidden. Screenshots go to the
// test artifacts for a person to look at.
import { describe, expect } from "vitest";
import { type Driver, sleep, test, waitUntil } from "./harness";
import { runApp } from "./program";
import { click, mouseClick, painted } from "./signin.ts";

const main = { label: "main" };
const link = "https://example.com/shared/notes/" + "a1b2c3d4e5f6".repeat(12);
/**
 * A memo for tomorrow: listed and next on the chip, but never due today, so no card of its own and
 * nothing held back by focus time comes up while a test looks, whatever the hour the test runs.
 */
const tomorrow = new Date(Date.now() + 86_400_000).toISOString().slice(0, 10);
const memo = (id: string, text: string) => ({ id, text, mode: "once", date: tomorrow, times: ["16:00"], on: true });
/** Every wuggle off: nothing comes up on its own while a test looks. */
const quiet = Object.fromEntries(["stretch", "water", "eyes", "posture", "clock"].map((id) => [id, { on: false }]));

async function press(d: Driver, key: string): Promise<void> {
  await d.actions([
    {
      type: "key",
      id: "kb",
      actions: [
        { type: "keyDown", value: key },
        { type: "keyUp", value: key },
      ],
    },
  ]);
}
const TAB = "\uE004";
const ENTER = "\uE007";

/** The parts of each element's text that reach outside the card (none when it wraps). */
function overflowing(d: Driver, css: string): Promise<string[]> {
  return d.evaluate(`(() => {
    const pop = document.getElementById('pop').getBoundingClientRect();
    const out = [];
    for (const el of document.querySelectorAll(${JSON.stringify(css)})) {
      const range = document.createRange();
      range.selectNodeContents(el);
      for (const r of range.getClientRects()) if (r.right > pop.right + 0.5 || r.left < pop.left - 0.5) out.push(el.id || el.localName);
      if (el.scrollWidth > el.clientWidth + 1) out.push(el.id || el.localName);
    }
    return out;
  })()`);
}

/** Scrolls an element of the window's page into the middle of the view. */
function showInView(d: Driver, css: string): Promise<unknown> {
  return d.run(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: 'center' }); done(1);`);
}

describe("the page in the real window", () => {
  test("a pasted link wraps on the card, in the pop-up window and in the welcome-back list", async ({ desk }) => {
    const { d } = await runApp(desk, { b: quiet, memos: [memo("1", link)] });
    await d.run("program.api.show('memo:1@preview', true); done(1);");
    await painted(d);
    expect(await d.evaluate("document.getElementById('popText').textContent")).toBe(link);
    expect(await overflowing(d, "#popText")).toEqual([]);
    await desk.screenshot("card-long-link");
    await click(d, "#doneBtn");

    // Focus time that ends now, having held the memo back: the welcome-back card pops up.
    await d.run(
      `const S = program.api.S, now = Date.now();
      Object.assign(S.focus, { on: true, mode: 'timer', start: now - 60000, end: now + 1500, missed: ['Memo: ' + arguments[0]] });
      program.app.commit(); done(1);`,
      [link],
    );
    expect(await waitUntil(() => d.evaluate("document.body.classList.contains('compact')"), 10_000)).toBe(true);
    await sleep(1_000); // the pop-up window takes its size and place
    await painted(d);
    expect(await d.evaluate("[...document.querySelectorAll('#popList li')].map(li => li.textContent)")).toEqual([
      "While you focused: Memo: " + link,
    ]);
    expect(await overflowing(d, "#popText, #popList li")).toEqual([]);
    await desk.screenshot("popup-long-link");
  });

  test("the memo form keeps each time beside its ×, five times at the window's width", async ({ desk }) => {
    const { d } = await runApp(desk, { b: quiet });
    await click(d, "#settingsBtn");
    for (let i = 0; i < 4; i++) await click(d, "#memoAddTime");
    await showInView(d, "#memoTimes");
    await painted(d);
    const rows = await d.evaluate<Array<[number, number]>>(`[...document.querySelectorAll('[data-mtime]')].map(t => {
      const x = document.querySelector('[data-mdel="' + t.dataset.mtime + '"]');
      const a = t.getBoundingClientRect(), b = x.getBoundingClientRect();
      return [Math.round(a.top + a.height / 2 - (b.top + b.height / 2)), Math.round(b.left - a.right)];
    })`);
    expect(rows).toHaveLength(5);
    // Each × on its time's line, just after it.
    for (const [dy, gap] of rows) {
      expect(Math.abs(dy)).toBeLessThanOrEqual(1);
      expect(gap).toBeGreaterThanOrEqual(0);
      expect(gap).toBeLessThan(20);
    }
    await desk.screenshot("memo-five-times");
  });

  test("time and date fields show the focus ring when the keyboard reaches them", async ({ desk }) => {
    const { d } = await runApp(desk, { b: quiet });
    await click(d, "#settingsBtn");
    const cases: Array<[before: string, field: string]> = [
      ["#workOn", "#workStart"],
      ['[data-mmode="weekly"]', "#memoDate"],
      ["#memoDate", '[data-mtime="0"]'],
    ];
    for (const [before, field] of cases) {
      await d.run(`document.querySelector(${JSON.stringify(before)}).focus(); done(1);`);
      // A date field takes a Tab per part before the next field.
      for (let i = 0; i < 4 && !(await d.evaluate(`document.activeElement.matches(${JSON.stringify(field)})`)); i++)
        await press(d, TAB);
      await painted(d);
      expect(
        await d.evaluate(`(() => { const e = document.activeElement, s = getComputedStyle(e);
          return [e.matches(${JSON.stringify(field)}), s.outlineStyle, s.outlineWidth]; })()`),
        field,
      ).toEqual([true, "solid", "3px"]);
    }
    await d.run("document.getElementById('workOn').focus(); done(1);");
    await press(d, TAB);
    await showInView(d, "#workStart");
    await painted(d);
    await desk.screenshot("focused-time-field");
  });

  test("an empty focus time field shows a faded placeholder, a set one its time in full ink", async ({ desk }) => {
    const { d } = await runApp(desk, { b: quiet, focus: { mode: "range", from: "", to: "09:00" } });
    await showInView(d, "#fRange");
    await painted(d);
    const [win] = await desk.windows();
    // The darkest pixel of the hours, inside the field's border and left of the ":" (which an
    // empty field draws in full ink too): the hours' ink.
    const ink = async (css: string) => {
      const r = await d.evaluate<number[]>(`(() => { const b = document.querySelector(${JSON.stringify(css)})
        .getBoundingClientRect(); return [b.left, b.top, b.width, b.height].map(Math.round); })()`);
      const [x, y, w, h] = [r[0] + win.x + 6, r[1] + win.y + 6, Math.round(r[2] * 0.4) - 6, r[3] - 12];
      const out = await desk.xtool("darkest", ...[x, y, w, h].map(String));
      expect(out.code, css).toBe(0);
      return out.stdout.trim().split(" ").map(Number);
    };
    const sum = (c: number[]) => c.reduce((a, b) => a + b, 0);
    const empty = await ink("#fFrom");
    const set = await ink("#fTo");
    await desk.screenshot("focus-range-empty-from");
    expect(sum(set), "the set time is drawn in the dark ink").toBeLessThan(200);
    expect(sum(empty) - sum(set), `empty ${empty} against set ${set}`).toBeGreaterThan(200);
  });

  test("the memo chip opens Settings at the memos, the way back focused", async ({ desk }) => {
    const memos = Array.from({ length: 8 }, (_, i) => memo(String(i + 1), `Memo number ${i + 1}`));
    const { d } = await runApp(desk, { b: quiet, memos });
    // Once for the list to be built, then again as a person would come back to it.
    for (let round = 0; round < 2; round++) {
      await mouseClick(d, "#memoNext");
      await sleep(300);
      await painted(d);
      const [focused, top, below, height] = await d.evaluate<[string, number, number, number]>(`[
        document.activeElement.id,
        document.getElementById('memos').getBoundingClientRect().top,
        document.getElementById('titlebar').getBoundingClientRect().bottom,
        innerHeight,
      ]`);
      expect(focused).toBe("backBtn");
      expect(top, `round ${round + 1}`).toBeGreaterThanOrEqual(below);
      expect(top, `round ${round + 1}`).toBeLessThan(height / 2);
      // The render pass builds the list while Settings is open.
      expect(await d.waitFor("document.querySelectorAll('#memoList li').length === 8", 5_000)).toBe(true);
      await press(d, ENTER); // on the focused way back
      expect(await d.waitFor("!document.getElementById('home').hidden", 5_000)).toBe(true);
    }
    await mouseClick(d, "#memoNext");
    await painted(d);
    await desk.screenshot("memo-chip-settings");
  });

  test("at 900 px the eye-rest card keeps Done with others and the streak goal wraps evenly", async ({ desk }) => {
    const { d } = await runApp(desk, { b: quiet });
    await d.invoke("plugin:window|set_position", { ...main, value: { Physical: { x: 0, y: 0 } } });
    await d.invoke("plugin:window|set_size", { ...main, value: { Logical: { width: 900, height: 1000 } } });
    expect(await waitUntil(() => d.evaluate("innerWidth === 900"), 10_000)).toBe(true);
    await painted(d);
    const [goal, widths] = await d.evaluate<[string, number[]]>(`(() => {
      const e = document.getElementById('streakGoal'), range = document.createRange();
      range.selectNodeContents(e);
      const lines = new Map();
      for (const r of range.getClientRects()) lines.set(Math.round(r.top), (lines.get(Math.round(r.top)) ?? 0) + r.width);
      return [e.textContent, [...lines.values()]];
    })()`);
    expect(goal).toBe("10 more to reach your target of 10");
    // No line of it holds a word or two alone.
    expect(Math.min(...widths) / Math.max(...widths)).toBeGreaterThan(0.5);
    await showInView(d, ".today");
    await painted(d);
    await desk.screenshot("today-900");

    await d.run("program.api.show('eyes', true); done(1);");
    await painted(d);
    const rowOfDone = await d.evaluate<string[]>(`(() => {
      const top = b => Math.round(b.getBoundingClientRect().top);
      const done = document.getElementById('doneBtn');
      return [...document.querySelectorAll('.acts > button')].filter(b => !b.hidden && top(b) === top(done)).map(b => b.id);
    })()`);
    expect(rowOfDone).toContain("doneBtn");
    expect(rowOfDone.length).toBeGreaterThan(1);
    await desk.screenshot("eye-rest-900");
  });

  test("the day turns while the window is hidden: streak, tally and today's entry saved, screens asleep", async ({
    desk,
  }) => {
    const key = (t: number) => {
      const x = new Date(t);
      return `${x.getUTCFullYear()}-${x.getUTCMonth() + 1}-${x.getUTCDate()}`;
    };
    const now = Date.now();
    const { d } = await runApp(desk, {
      b: quiet,
      tally: { date: key(now), counts: { stretch: 3 }, skips: {} },
      streak: { cur: 3, best: 5, day: key(now) },
    });
    await painted(d);
    expect(await d.evaluate("document.getElementById('streakNow').textContent")).toBe("3");
    expect(await d.invoke("plugin:window|hide", main)).toEqual(["ok", null]);
    expect(await d.waitFor("document.visibilityState === 'hidden'", 10_000)).toBe(true);

    // The page's clock moves on to one second after the coming midnight.
    const tomorrow = Date.UTC(
      new Date(now).getUTCFullYear(),
      new Date(now).getUTCMonth(),
      new Date(now).getUTCDate() + 1,
    );
    const saves = await d.evaluate<number>("program.saves");
    await d.run(
      "const real = Date.now.bind(Date), shift = arguments[0] - real(); Date.now = () => real() + shift; done(1);",
      [tomorrow + 1_000],
    );
    const rolled = await waitUntil(
      () => d.evaluate<boolean>(`program.api.S.tally.date === ${JSON.stringify(key(tomorrow))}`),
      5_000,
    );
    expect(rolled, "the day did not turn while hidden").toBe(true);
    const S = await d.evaluate<{
      streak: { cur: number; best: number; day: string };
      days: Record<string, Record<string, number[]>>;
    }>("program.api.S");
    expect(S.streak).toEqual({ cur: 0, best: 5, day: key(tomorrow) });
    expect(S.days[key(now)].stretch).toEqual([3, 0]);
    expect(S.days[key(tomorrow)]).toEqual({ stretch: [0, 0], water: [0, 0], eyes: [0, 0], posture: [0, 0] });
    expect(await d.evaluate<number>("program.saves")).toBeGreaterThan(saves);
    // Nobody looks: the panel is drawn as the window comes back.
    expect(await d.evaluate("document.getElementById('streakNow').textContent")).toBe("3");
    await d.invoke("plugin:window|show", main);
    expect(await d.waitFor("document.getElementById('streakNow').textContent === '0'", 10_000)).toBe(true);
  });
});
