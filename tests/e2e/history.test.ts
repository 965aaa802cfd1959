// The account's history as the real program gets it: a backend that answers at most 50 rows per
// read (as the hosted service caps reads, only lower) and an account with more history than
// that; and two devices a calendar date apart (time zones), each keeping its own streak.
import { describe, expect } from "vitest";
import {
  type Desk,
  type Driver,
  launchWithBackend,
  privateBackendPerFile,
  type Program,
  quitCleanly,
  test,
  waitUntil,
} from "./harness";
import type { PrivateBackend } from "./backend.ts";
import { painted, signIn, storedSession, waitShown } from "./signin.ts";
import { answerDone, cardUp, flip, shownStreak } from "./sync-devices.ts";

const rowCap = 50;
let backend: PrivateBackend;
privateBackendPerFile((b) => (backend = b), { MAX_ROWS: String(rowCap) });

let users = 0;
const newAddress = () => `history${++users}.${process.pid}@example.com`;

/** One value the database's owner reads, polled until it passes. */
async function accountUntil(query: string, ok: (value: string) => boolean, timeoutMs = 15_000): Promise<string> {
  let last = "";
  const met = await waitUntil(
    async () => {
      last = (await backend.sql(query))[0]?.[0] ?? "";
      return ok(last);
    },
    timeoutMs,
    250,
  );
  expect(met, `${query}: ${last}`).toBe(true);
  return last;
}

const safeId = (id: string) => id.replace(/[^0-9a-f-]/g, "");

/** The program in a time zone of its own. */
async function launchIn(desk: Desk, zone: string): Promise<{ p: Program; d: Driver }> {
  const p = await desk.launch([], { automation: true, env: { ...backend.programEnv(), TZ: zone } });
  return { p, d: await p.driver() };
}

/** The Today panel scrolled into the window, drawn. */
async function showToday(d: Driver): Promise<void> {
  await d.run("document.getElementById('streakBox').scrollIntoView({ block: 'center' }); done(1);");
  await painted(d);
}

describe("a history longer than one read", () => {
  test("every day of the last 60 arrives at a start, from a backend capped at 50 rows a read", async ({ desk }) => {
    await desk.start();
    let { p, d } = await launchWithBackend(desk, backend);
    await signIn(d, backend, newAddress());
    const { userId, token } = await storedSession(d);
    const id = safeId(userId);
    // Every day a working day, so the run of target days spans them all.
    expect(await flip(d, "workOn")).toBe(false);
    await accountUntil(`select work->>'on' from pelliwig_app.settings where user_id = '${id}'`, (v) => v === "false");
    await quitCleanly(p, d);

    // Another device's 60 days (the program runs in UTC): 240 tally rows and 60 target days.
    const days = Array.from({ length: 60 }, (_, i) => new Date(Date.now() - i * 86_400_000).toISOString().slice(0, 10));
    const list = `array[${days.map((day) => `'${day}'`).join(",")}]`;
    await backend.sql(`insert into pelliwig_app.day_tallies (user_id, day, wuggle, done, skipped)
      select '${id}', day, w, 2, 1 from unnest(${list}) day, unnest(array['stretch','water','eyes','posture']) w
      on conflict (user_id, day, wuggle) do update set done = excluded.done, skipped = excluded.skipped`);
    await backend.sql(`insert into pelliwig_app.day_summary (user_id, day, target_hit, best_streak)
      select '${id}', day, true, 10 from unnest(${list}) day on conflict do nothing`);
    // One read of the backend answers only part of it.
    expect((await backend.rows("day_tallies", token)).length).toBe(rowCap);

    ({ p, d } = await launchWithBackend(desk, backend));
    await waitShown(d, "app", 30_000);
    await d.waitFor("document.getElementById('targetDays').textContent !== ''", 10_000);
    expect(await d.evaluate("document.getElementById('targetDays').textContent")).toBe("Target hit 60 days in a row");
    // This week's bars: every day so far with its 8 Done and 4 Skip answers.
    const daysThisWeek = ((new Date().getUTCDay() + 6) % 7) + 1;
    expect(await d.evaluate("document.getElementById('weekTotal').textContent")).toBe(
      `${8 * daysThisWeek} complete, ${4 * daysThisWeek} skipped`,
    );
    const copy = JSON.parse(await d.evaluate<string>(`localStorage.getItem('pelliwig-v2:${userId}')`)) as {
      days: Record<string, unknown>;
      hit: Record<string, unknown>;
    };
    expect([Object.keys(copy.days).length, Object.keys(copy.hit).length]).toEqual([60, 60]);
    await showToday(d);
    await desk.screenshot("history-capped-backend");
    await quitCleanly(p, d);
  });
});

describe("two devices a calendar date apart", () => {
  test("each keeps its own streak of its own day, after a restart too", async ({ desk }) => {
    const other = new (desk.constructor as new () => Desk)();
    await desk.start();
    await other.start();
    try {
      // UTC-12 and UTC+14: always on different dates.
      const behindZone = "Etc/GMT+12";
      const aheadZone = "Pacific/Kiritimati";
      const email = newAddress();
      let behind = await launchIn(desk, behindZone);
      await signIn(behind.d, backend, email);
      const { userId } = await storedSession(behind.d);
      const id = safeId(userId);
      const streakRow = `select current::int || ' ' || current_day from pelliwig_app.streaks where user_id = '${id}'`;
      // Reminders all day, so the cards come up whatever the hour.
      expect(await flip(behind.d, "workOn")).toBe(false);
      await accountUntil(`select work->>'on' from pelliwig_app.settings where user_id = '${id}'`, (v) => v === "false");
      for (const wuggle of ["posture", "eyes"]) {
        await cardUp(behind.d, userId, wuggle);
        await answerDone(behind.d);
      }
      const behindDay = (await accountUntil(streakRow, (v) => v.startsWith("2 "))).split(" ")[1];

      const ahead = await launchIn(other, aheadZone);
      await signIn(ahead.d, backend, email);
      await cardUp(ahead.d, userId, "water");
      await answerDone(ahead.d);
      const aheadDay = (await accountUntil(streakRow, (v) => v.startsWith("1 ") && v.split(" ")[1] > behindDay)).split(
        " ",
      )[1];
      expect(aheadDay > behindDay).toBe(true);

      await quitCleanly(behind.p, behind.d);
      behind = await launchIn(desk, behindZone);
      await waitShown(behind.d, "app", 30_000);
      await showToday(behind.d);
      expect(await shownStreak(behind.d)).toBe("2");
      await desk.screenshot("history-streak-date-behind");
      // Looking at the window again finds nothing new: the later day's run is no change here.
      await behind.d.run("window.__samePage = 1; window.dispatchEvent(new Event('focus')); done(1);");
      const reloaded = await waitUntil(() => behind.d.evaluate("window.__samePage !== 1"), 3_000, 200);
      expect(reloaded).toBe(false);
      expect(await shownStreak(behind.d)).toBe("2");
      // Nor did this device write its run over the later one.
      expect(await accountUntil(streakRow, () => true)).toBe(`1 ${aheadDay}`);

      await quitCleanly(ahead.p, ahead.d);
      const again = await launchIn(other, aheadZone);
      await waitShown(again.d, "app", 30_000);
      expect(await shownStreak(again.d)).toBe("1");
      await quitCleanly(again.p, again.d);
      await quitCleanly(behind.p, behind.d);
    } finally {
      await other.dispose();
    }
  });
});
