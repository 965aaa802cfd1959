// The welcome tour and the reminder plan in the real program against a real local backend: a new
// user is led through the tour and sets working hours in it; the hours reach the account, the
// plan and the heartbeat reach the backend; the tour stays away after a restart and comes back
// from "Show the tour". Each step is photographed in the light and the dark palette.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import {
  type Desk,
  type Driver,
  launchWithBackend,
  privateBackendPerFile,
  quitCleanly,
  test,
  waitUntil,
} from "./harness";
import type { PrivateBackend } from "./backend.ts";
import { DesktopServices } from "./desktop-services.ts";
import { click, painted, signIn, storedSession, tourOpen, typeInto, waitShown } from "./signin.ts";

let backend: PrivateBackend;
privateBackendPerFile((b) => (backend = b));

const headings = [
  "Welcome to Pelliwig!",
  "Meet the wuggles",
  "When do you work?",
  "Turn on alerts",
  "Keep them close",
  "You're all set!",
];

/** The tour's step on screen: its heading, Next's label and where the keyboard focus is. */
function tourState(d: Driver): Promise<{ heading: string; next: string; focus: string }> {
  return d.evaluate(`({
    heading: document.querySelector('#tourBody h2')?.textContent ?? '',
    next: document.getElementById('tourNext').textContent,
    focus: document.activeElement?.id ?? '',
  })`);
}

/** Walks from the first step to the last, photographing each; `atStep` acts on a step first. */
async function walkTour(
  desk: Desk,
  d: Driver,
  palette: string,
  atStep: (i: number) => Promise<void> = async () => {},
): Promise<void> {
  for (let i = 0; i < headings.length; i++) {
    const state = await tourState(d);
    expect(state.heading, `step ${i + 1}`).toBe(headings[i]);
    expect(state.focus, `step ${i + 1}`).toBe("tourNext");
    await atStep(i);
    await painted(d);
    await desk.screenshot(`tour-step${i + 1}-${palette}`);
    await click(d, "#tourNext");
  }
  expect(await tourOpen(d)).toBe(false);
}

/** A text as an SQL literal. */
const literal = (text: string) => `'${text.replace(/'/g, "''")}'`;

/** The user's reminder plan as the backend holds it: [wuggle, due time in ms]. */
async function planRows(userId: string): Promise<Array<[string, number]>> {
  const rows = await backend.sql(
    `select wuggle, (extract(epoch from due_at) * 1000)::bigint from pelliwig_app.reminders where user_id = ${literal(userId)} order by due_at`,
  );
  return rows.map(([w, t]) => [w, Number(t)]);
}

describe("welcome tour and reminder plan", () => {
  test("a new user sets working hours in the tour; the account and the plan follow; the tour comes back only when asked", async ({
    desk,
  }) => {
    await desk.start();
    // A notification server: alerts read as on.
    await DesktopServices.start(desk.bus, { notifications: true });
    const email = `tour.${process.pid}@example.com`;
    let { p, d } = await launchWithBackend(desk, backend);
    await signIn(d, backend, email, undefined, { keepTour: true });
    expect(await tourOpen(d)).toBe(true);
    const { userId, token } = await storedSession(d);
    expect(await d.evaluate("document.body.classList.contains('touring')")).toBe(true);
    expect(await d.evaluate("matchMedia('(prefers-color-scheme: dark)').matches")).toBe(false);

    // The heartbeat and the first plan go out as the app starts.
    await waitUntil(async () => (await planRows(userId)).length > 0, 15_000);
    expect(
      (
        await backend.sql(
          `select last_seen_at is not null from pelliwig_app.members where user_id = ${literal(userId)}`,
        )
      )[0],
    ).toEqual(["t"]);

    // No service worker is registered here, so no web push subscription reaches the backend,
    // however often the alerts change.
    await d.run("for (let i = 0; i < 20; i++) document.dispatchEvent(new Event('alertschange')); done(1);");

    await walkTour(desk, d, "light", async (i) => {
      if (i === 2) {
        // Typed as a person would (a field's change comes as it loses the focus); Wednesday
        // leaves the working days.
        await typeInto(d, "#tStart", "08:15");
        await typeInto(d, "#tEnd", "16:45");
        await click(d, '#tDays [data-tday="3"]');
        expect(
          await d.evaluate("[document.getElementById('workStart').value, document.getElementById('workEnd').value]"),
        ).toEqual(["08:15", "16:45"]);
        expect(
          await d.evaluate(`document.querySelector('#workDays [data-wday="3"]').getAttribute('aria-pressed')`),
        ).toBe("false");
      }
      // Alerts: the desktop bridge's status, as the Alerts row in Settings shows it.
      if (i === 3) {
        expect(await d.evaluate("document.getElementById('tAlertText').textContent")).toBe(
          "Alerts are on for this device.",
        );
        expect(await d.evaluate("document.getElementById('alertsText').textContent")).toBe(
          "Alerts are on for this device.",
        );
        expect(await d.evaluate("document.getElementById('tAlertBtn')")).toBeNull();
      }
      if (i === 4) {
        expect(await d.evaluate("document.querySelector('#tourBody p').textContent")).toBe(
          "Pelliwig is installed on this device. Nice!",
        );
        expect(await d.evaluate("document.getElementById('tInstallBtn')")).toBeNull();
      }
    });
    expect(await d.evaluate(`localStorage.getItem('pelliwig-tour:${userId}')`)).toBe("1");
    expect(await d.evaluate("document.getElementById('install').hidden")).toBe(true);

    // The settings row holds the hours set in the tour.
    const work = await waitUntil(async () => {
      const w = (await backend.rows("settings", token))[0]?.work as Record<string, unknown> | undefined;
      return w?.start === "08:15" && w?.end === "16:45" ? w : undefined;
    }, 15_000);
    expect(work).toEqual({ on: true, start: "08:15", end: "16:45", days: [1, 2, 4, 5] });

    // The plan follows: interval reminders only inside the new hours, never on a Wednesday.
    const inHours = (t: number) => {
      const d8 = new Date(t);
      const m = d8.getUTCHours() * 60 + d8.getUTCMinutes();
      return (
        d8.getUTCDay() !== 3 && d8.getUTCDay() !== 0 && d8.getUTCDay() !== 6 && m >= 8 * 60 + 15 && m < 16 * 60 + 45
      );
    };
    const plan = await waitUntil(async () => {
      const rows = await planRows(userId);
      const interval = rows.filter(([w]) => w !== "clock" && w !== "memo");
      return interval.length > 0 && interval.every(([, t]) => inHours(t)) ? rows : undefined;
    }, 15_000);
    expect(new Set(plan!.map(([w]) => w))).toEqual(new Set(["stretch", "water", "eyes", "posture", "clock"]));

    // A wuggle switched off in Settings leaves the plan three seconds later.
    await click(d, "#settingsBtn");
    await click(d, "label:has(#on-stretch)");
    const without = await waitUntil(async () => {
      const rows = await planRows(userId);
      return rows.length > 0 && !rows.some(([w]) => w === "stretch") ? rows : undefined;
    }, 15_000);
    expect(new Set(without!.map(([w]) => w))).toEqual(new Set(["water", "eyes", "posture", "clock"]));
    expect(
      await backend.sql(`select count(*) from pelliwig_app.push_subscriptions where user_id = ${literal(userId)}`),
    ).toEqual([["0"]]);

    // After a restart the tour stays away; "Show the tour" brings it back at its first step. The
    // desktop now asks for dark: the second walk is photographed in the dark palette.
    await quitCleanly(p, d);
    mkdirSync(join(desk.dirs.config, "gtk-3.0"), { recursive: true });
    writeFileSync(
      join(desk.dirs.config, "gtk-3.0", "settings.ini"),
      "[Settings]\ngtk-application-prefer-dark-theme=1\n",
    );
    ({ p, d } = await launchWithBackend(desk, backend));
    await waitShown(d, "app");
    await painted(d);
    expect(await tourOpen(d)).toBe(false);
    expect(await d.evaluate("matchMedia('(prefers-color-scheme: dark)').matches")).toBe(true);
    await click(d, "#settingsBtn");
    await click(d, "#tourBtn");
    expect(await tourOpen(d)).toBe(true);
    await walkTour(desk, d, "dark", async (i) => {
      if (i === 2) {
        expect(
          await d.evaluate("[document.getElementById('tStart').value, document.getElementById('tEnd').value]"),
        ).toEqual(["08:15", "16:45"]);
        expect(await d.evaluate(`document.querySelector('#tDays [data-tday="3"]').getAttribute('aria-pressed')`)).toBe(
          "false",
        );
      }
    });
    await quitCleanly(p, d);
  });
});
