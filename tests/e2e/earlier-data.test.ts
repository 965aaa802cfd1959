// A person upgrading two computers that both ran Pelliwig before accounts: the first brings its
// earlier data into a new account, the second is asked too when it signs in, and the account
// ends with both computers' memos, the larger counts and bests, and the first one's settings.
// Both programs run throughout; neither is restarted.
import { describe, expect } from "vitest";
import { Desk, type Driver, launchWithBackend, privateBackendPerFile, test, waitUntil } from "./harness";
import type { PrivateBackend } from "./backend.ts";
import { click, painted, skipTour, storedSession, typeInto, waitShown } from "./signin.ts";

let backend: PrivateBackend;
privateBackendPerFile((b) => (backend = b));

const question = "We found Pelliwig settings, memos and streaks saved in this browser. Bring them into your account?";

type Row = Record<string, unknown>;

/** What the account holds, read as the database's owner. */
async function account(
  userId: string,
): Promise<{ settings: Row | null; memos: Row[]; tallies: Row[]; streak: Row | null }> {
  const id = userId.replace(/[^0-9a-f-]/g, "");
  const [[text]] = await backend.sql(`select jsonb_build_object(
    'settings', (select to_jsonb(s) from pelliwig_app.settings s where user_id = '${id}'),
    'memos', coalesce((select jsonb_agg(to_jsonb(m) order by m.id) from pelliwig_app.memos m where user_id = '${id}'), '[]'::jsonb),
    'tallies', coalesce((select jsonb_agg(to_jsonb(t)) from pelliwig_app.day_tallies t where user_id = '${id}'), '[]'::jsonb),
    'streak', (select to_jsonb(k) from pelliwig_app.streaks k where user_id = '${id}'))::text`);
  return JSON.parse(text);
}

/** Local days back from today, as the page keys its history and as the account stores it. */
function daysBack(n: number): { key: string; iso: string } {
  const d = new Date();
  d.setDate(d.getDate() - n);
  const pad = (v: number) => String(v).padStart(2, "0");
  return {
    key: `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`,
    iso: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`,
  };
}

const memo = (id: string, text: string) => ({
  id,
  text,
  mode: "weekly",
  date: "",
  days: [1, 2, 3, 4, 5],
  times: ["09:00"],
  on: true,
});

/** Signs in with the pre-account copy planted first; answers the question with yes. Returns what it asked. */
async function signInWithEarlierData(d: Driver, email: string, earlier: Row): Promise<string | null> {
  await waitShown(d, "gateEmail");
  await d.run("localStorage.setItem('pelliwig-v1', arguments[0]); done(1);", [JSON.stringify(earlier)]);
  await typeInto(d, "#emailIn", email);
  await click(d, "#emailGo");
  await waitShown(d, "gateCode");
  await typeInto(d, "#codeIn", await backend.code(email));
  await click(d, "#codeGo");
  let asked: string | null = null;
  await waitUntil(async () => {
    const r = await d.request("GET", `/session/${d.session}/alert/text`);
    asked = typeof r.value === "string" ? r.value : null;
    return asked !== null;
  }, 20_000);
  if (asked !== null) await d.request("POST", `/session/${d.session}/alert/accept`, {});
  await waitShown(d, "app");
  await skipTour(d);
  return asked;
}

async function openSettings(d: Driver): Promise<void> {
  if (await d.evaluate("document.getElementById('settings').hidden")) await click(d, "#settingsBtn");
}

/** The memos listed on the settings page. */
async function listedMemos(d: Driver): Promise<number> {
  await openSettings(d);
  return d.evaluate<number>("document.querySelectorAll('#memoList [data-mrm]').length");
}

describe("earlier data on two computers", () => {
  test("the second computer is asked too: both computers' memos, the larger counts and bests, the first one's settings", async ({
    desk,
  }) => {
    const other = new Desk();
    try {
      await desk.start({ wm: true });
      await other.start({ wm: true });
      const email = `earlier.${process.pid}@example.com`;
      const [one, two] = [daysBack(1), daysBack(2)];

      const a = await launchWithBackend(desk, backend);
      const earlierA = {
        target: 33,
        sound: false,
        memos: [memo("1700000000001", "Stretch before lunch")],
        days: { [one.key]: { water: [4, 1], eyes: [2, 0] } },
        streak: { cur: 2, best: 7, day: one.key },
      };
      expect(await signInWithEarlierData(a.d, email, earlierA)).toBe(question);
      const { userId } = await storedSession(a.d);
      await waitUntil(async () => (await account(userId)).memos.length === 1, 15_000);

      const b = await launchWithBackend(other, backend);
      const earlierB = {
        target: 12,
        sound: true,
        hats: false,
        memos: [memo("1700000000002", "Water the plants"), memo("1700000000001", "The same memo, as B kept it")],
        days: { [one.key]: { water: [1, 3], posture: [5, 0] }, [two.key]: { stretch: [3, 0] } },
        streak: { cur: 1, best: 12, day: one.key },
      };
      const asked = await signInWithEarlierData(b.d, email, earlierB);
      expect(asked).toBe(question);
      await painted(b.d);
      await other.screenshot("earlier-data-second-computer");

      let held = await account(userId);
      await waitUntil(async () => {
        held = await account(userId);
        return held.memos.length === 2 && Number(held.streak?.best) === 12;
      }, 15_000);
      expect(held.memos.map((m) => [m.id, m.text])).toEqual([
        ["1700000000001", "Stretch before lunch"],
        ["1700000000002", "Water the plants"],
      ]);
      const counts = (day: string) =>
        Object.fromEntries(
          held.tallies.filter((t) => t.day === day).map((t) => [t.wuggle, [Number(t.done), Number(t.skipped)]]),
        );
      expect(counts(one.iso)).toMatchObject({ water: [4, 3], eyes: [2, 0], posture: [5, 0] });
      expect(counts(two.iso)).toMatchObject({ stretch: [3, 0] });
      expect(Number(held.streak?.best)).toBe(12);
      expect(held.settings).toMatchObject({ sound: false, hats: true });
      expect(Number(held.settings?.streak_target)).toBe(33);
      // Brought in: not asked again, and kept under its retired key.
      expect(
        await b.d.evaluate(
          "[localStorage.getItem('pelliwig-v1'), localStorage.getItem('pelliwig-v1-imported') !== null]",
        ),
      ).toEqual([null, true]);

      // The second computer shows the account's settings and both memos.
      await openSettings(b.d);
      expect(await b.d.evaluate("document.getElementById('targetIn').value")).toBe("33");
      expect(await b.d.evaluate("document.getElementById('soundOn').checked")).toBe(false);
      expect(await listedMemos(b.d)).toBe(2);
      await b.d.run("document.getElementById('memoList').scrollIntoView({ block: 'center' }); done(1);");
      await painted(b.d);
      await other.screenshot("earlier-data-second-computer-settings");
      // The first, still running, takes them in as it is focused again.
      await a.d.run("window.dispatchEvent(new Event('focus')); done(1);");
      const both = await waitUntil(async () => {
        await waitShown(a.d, "app", 20_000);
        return (await listedMemos(a.d).catch(() => 0)) === 2;
      }, 20_000);
      expect(both, "the first computer lists both memos").toBe(true);
    } finally {
      await other.dispose();
    }
  }, 240_000);
});
