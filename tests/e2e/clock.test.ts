// A computer whose clock is minutes off, against a backend whose access tokens last two
// minutes: the program's clock is moved with libfaketime (the page's web process inherits it),
// the backend's is not. Whether the clock was off from the sign-in or only since a restart (a
// dual-boot clock), slow or fast, a change made after the first token ran out on the server
// reaches the account and the person stays signed in.
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { Desk, type Driver, launchWithBackend, privateBackendPerFile, quitCleanly, test, waitUntil } from "./harness";
import type { PrivateBackend } from "./backend.ts";
import { click, painted, shownParts, signIn, storedSession, waitShown } from "./signin.ts";

/** Seconds an access token lasts here; the server takes one 30 s past that, and no longer. */
const TTL = 120;
let backend: PrivateBackend;
privateBackendPerFile((b) => (backend = b), { ACCESS_TOKEN_TTL: String(TTL) });

/** Debian's libfaketime, in the machine's multiarch folder. */
const LIBFAKETIME = readdirSync("/usr/lib")
  .map((arch) => join("/usr/lib", arch, "faketime", "libfaketime.so.1"))
  .find((path) => existsSync(path));
/** The program's clock moved by `offset` (libfaketime's form, e.g. "-4m"); its timers keep running as they do. */
const movedClock = (offset: string): NodeJS.ProcessEnv => ({
  LD_PRELOAD: LIBFAKETIME,
  FAKETIME: offset,
  DONT_FAKE_MONOTONIC: "1",
});

/** The page's own clock reads off by `offset` minutes ("-4m"). */
async function expectClockOff(d: Driver, offset: string): Promise<void> {
  const off = (await d.evaluate<number>("Date.now()")) - Date.now();
  const want = Number(offset.replace(/m$/, "")) * 60_000;
  expect(Math.abs(off - want), `the page's clock is ${off} ms off`).toBeLessThan(15_000);
}

let users = 0;
const newAddress = () => `clock${++users}.${process.pid}@example.com`;

async function targetInAccount(userId: string): Promise<number | null> {
  const id = userId.replace(/[^0-9a-f-]/g, "");
  const rows = await backend.sql(`select streak_target from pelliwig_app.settings where user_id = '${id}'`);
  return rows.length ? Number(rows[0][0]) : null;
}

async function setTarget(d: Driver, n: number): Promise<void> {
  if (await d.evaluate("document.getElementById('settings').hidden")) await click(d, "#settingsBtn");
  await d.run(
    "const t = document.getElementById('targetIn'); t.value = arguments[0]; t.dispatchEvent(new Event('change', { bubbles: true })); done(1);",
    [String(n)],
  );
}

interface Case {
  name: string;
  offset: string;
  /** Off from the sign-in, or only from a restart after it (a clock set by another system). */
  since: "sign-in" | "restart";
  /** How long the change may take: at once with a session timed by this clock, or at the write's retry. */
  withinMs: number;
}

const cases: Case[] = [
  { name: "four minutes slow from the sign-in", offset: "-4m", since: "sign-in", withinMs: 10_000 },
  { name: "four minutes fast from the sign-in", offset: "+4m", since: "sign-in", withinMs: 10_000 },
  // The stored session was timed by the right clock: its token is refused first, then refreshed.
  { name: "set four minutes back at a restart", offset: "-4m", since: "restart", withinMs: 40_000 },
];

interface Running {
  c: Case;
  desk: Desk;
  d: Driver;
  userId: string;
  signedInAt: number;
}

describe("a clock minutes off", () => {
  test("never signs anyone out: a change made after the first access token ran out reaches the account", async ({
    desk,
  }) => {
    expect(LIBFAKETIME, "libfaketime (Debian package faketime)").toBeDefined();
    const desks = [desk, ...cases.slice(1).map(() => new Desk())];
    try {
      const running: Running[] = [];
      for (const [i, c] of cases.entries()) {
        const k = desks[i];
        await k.start({ wm: true });
        const moved = movedClock(c.offset);
        let { p, d } = await launchWithBackend(k, backend, [], { env: c.since === "sign-in" ? moved : {} });
        if (c.since === "sign-in") await expectClockOff(d, c.offset);
        await signIn(d, backend, newAddress());
        const signedInAt = Date.now();
        const { userId } = await storedSession(d);
        expect(await waitUntil(async () => (await targetInAccount(userId)) !== null, 15_000)).toBe(true);
        if (c.since === "restart") {
          await quitCleanly(p, d);
          ({ p, d } = await launchWithBackend(k, backend, [], { env: moved }));
          await expectClockOff(d, c.offset);
          await waitShown(d, "app", 30_000);
        }
        running.push({ c, desk: k, d, userId, signedInAt });
      }

      for (const [i, r] of running.entries()) {
        // Past the first token's lifetime and the server's leeway.
        const wait = r.signedInAt + (TTL + 40) * 1000 - Date.now();
        if (wait > 0) await new Promise((ok) => setTimeout(ok, wait));
        const target = 31 + i;
        await setTarget(r.d, target);
        const reached = await waitUntil(async () => (await targetInAccount(r.userId)) === target, r.c.withinMs, 250);
        expect(reached, `${r.c.name}: showing ${(await shownParts(r.d)).join(", ")}`).toBe(true);
        // Focused again, the page asks the account for changes made elsewhere: still signed in.
        await r.d.run("window.dispatchEvent(new Event('focus')); done(1);");
        await new Promise((ok) => setTimeout(ok, 3_000));
        expect(await shownParts(r.d), r.c.name).toEqual(["app"]);
        await storedSession(r.d);
      }
      await painted(running[2].d);
      await running[2].desk.screenshot("clock-set-back-still-signed-in");
    } finally {
      for (const k of desks.slice(1)) await k.dispose();
    }
  }, 420_000);
});
