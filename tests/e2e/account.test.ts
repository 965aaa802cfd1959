// Signing in and the account, in the real program against a real local backend (PostgreSQL and
// our server, private to this file): sign-up with the code from the outbox, the session kept
// across restarts, two devices of one user, an offline start and sign-out.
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
import { click, painted, shownParts, signIn, storedSession, typeInto, waitShown } from "./signin.ts";

let backend: PrivateBackend;
privateBackendPerFile((b) => (backend = b));

let users = 0;
const newAddress = () => `user${++users}.${process.pid}@example.com`;

/** Opens Settings and flips the sound switch; answers the switch's new state. */
async function toggleSound(d: Driver): Promise<boolean> {
  if (await d.evaluate("document.getElementById('settings').hidden")) await click(d, "#settingsBtn");
  await click(d, "label:has(#soundOn)");
  return d.evaluate("document.getElementById('soundOn').checked");
}

/** A field of the settings page as a person sees it: with the page open. */
async function shown<T>(d: Driver, id: string, prop: "value" | "checked"): Promise<T> {
  if (await d.evaluate("document.getElementById('settings').hidden")) await click(d, "#settingsBtn");
  return d.evaluate<T>(`document.getElementById('${id}').${prop}`);
}

async function setTarget(d: Driver, n: number): Promise<void> {
  if (await d.evaluate("document.getElementById('settings').hidden")) await click(d, "#settingsBtn");
  // WebDriver's clear would send a change of its own; the field gets the number as typed.
  await d.run(
    "const t = document.getElementById('targetIn'); t.value = arguments[0]; t.dispatchEvent(new Event('change', { bubbles: true })); done(1);",
    [String(n)],
  );
}

async function settingsRow(d: Driver): Promise<Record<string, unknown> | undefined> {
  const { token } = await storedSession(d);
  return (await backend.rows("settings", token))[0];
}

/** Hides the window and brings it back, as the tray does: the page becomes hidden, then visible. */
async function hideAndShow(d: Driver): Promise<void> {
  await d.invoke("plugin:window|hide", { label: "main" });
  await waitUntil(() => d.evaluate("document.visibilityState === 'hidden'"), 5_000);
  await d.invoke("plugin:window|show", { label: "main" });
}

describe("account", () => {
  test("sign up with the mailed code; a change reaches the account; a restart goes straight to the app", async ({
    desk,
  }) => {
    await desk.start();
    const email = newAddress();
    let { p, d } = await launchWithBackend(desk, backend);
    await waitShown(d, "gateEmail");
    expect(await shownParts(d)).toEqual(["gateEmail"]);
    await signIn(d, backend, email, async (step) => {
      await painted(d);
      await desk.screenshot(`account-gate-${step}`);
    });
    expect(await d.evaluate("document.getElementById('whoami').textContent")).toBe(email);
    expect(await d.evaluate("document.body.classList.contains('gated')")).toBe(false);
    // The first render's save reaches the account 1.5 s after the start.
    await waitUntil(async () => (await settingsRow(d)) !== undefined, 10_000);
    await painted(d);
    await desk.screenshot("account-app-signed-in");

    expect(await toggleSound(d)).toBe(false);
    expect(await waitUntil(async () => (await settingsRow(d))?.sound === false, 10_000)).toBe(true);
    const { userId } = await storedSession(d);
    const copy = await d.evaluate<string>(`localStorage.getItem('pelliwig-v2:${userId}')`);
    expect(JSON.parse(copy)).toMatchObject({ sound: false, _dirty: false });
    await quitCleanly(p, d);

    ({ p, d } = await launchWithBackend(desk, backend));
    await waitShown(d, "app", 15_000);
    expect(await shownParts(d)).toEqual(["app"]);
    expect(await shown<boolean>(d, "soundOn", "checked")).toBe(false);
    // No socket to the backend's realtime service is ever opened.
    expect(await d.evaluate("performance.getEntriesByType('resource').some(e => /realtime/.test(e.name))")).toBe(false);
    await quitCleanly(p, d);

    // Started with the session, the window hidden: no frame is ever painted, and the app still starts.
    ({ p, d } = await launchWithBackend(desk, backend, ["--background"]));
    await waitShown(d, "app", 15_000);
    expect(await d.evaluate("document.getElementById('whoami').textContent")).toBe(email);
    expect(await d.evaluate("document.visibilityState")).toBe("hidden");
    expect(await desk.shown()).toBe(false);
  });

  test("a second device gets the account's state; its change reaches the first, in place, when that one comes back into view", async ({
    desk,
  }) => {
    const other = new (desk.constructor as new () => Desk)();
    try {
      await desk.start();
      // A tray host, so that the hidden window has a way back (else hide minimises).
      await DesktopServices.start(desk.bus);
      await other.start();
      const email = newAddress();
      const a = await launchWithBackend(desk, backend);
      await signIn(a.d, backend, email);
      await setTarget(a.d, 15);
      expect(await waitUntil(async () => (await settingsRow(a.d))?.streak_target === 15, 10_000)).toBe(true);

      const b = await launchWithBackend(other, backend);
      await signIn(b.d, backend, email);
      expect(await shown<string>(b.d, "targetIn", "value")).toBe("15");
      expect(await toggleSound(b.d)).toBe(false);
      expect(await waitUntil(async () => (await settingsRow(b.d))?.sound === false, 10_000)).toBe(true);

      // Device A: coming back into view takes the change in place; its page stays.
      await a.d.run("window.__samePage = 1; done(1);");
      await hideAndShow(a.d);
      expect(await a.d.waitFor("document.getElementById('soundOn').checked === false", 20_000)).toBe(true);
      expect(await a.d.evaluate("window.__samePage")).toBe(1);
      expect(await shown<boolean>(a.d, "soundOn", "checked")).toBe(false);
      // Its own view coming back again changes nothing.
      await hideAndShow(a.d);
      await new Promise((ok) => setTimeout(ok, 3_000));
      expect(await a.d.evaluate("window.__samePage")).toBe(1);
      expect(await shown<boolean>(a.d, "soundOn", "checked")).toBe(false);

      // Sign-out on B ends the sessions of both devices and keeps B's device copy.
      const { userId } = await storedSession(b.d);
      const { token: tokenOfA } = await storedSession(a.d);
      await click(b.d, "#signOutBtn");
      await waitShown(b.d, "gateEmail", 20_000);
      expect(await b.d.evaluate(`localStorage.getItem('pelliwig-v2:${userId}') !== null`)).toBe(true);
      // B stops waiting for the backend's answer after a few seconds; on a busy machine the
      // sign-out may reach the account only after B's page has moved on.
      const endedForA = await waitUntil(
        () =>
          backend.rows("settings", tokenOfA).then(
            () => false,
            (e: Error) => / 401 /.test(e.message),
          ),
        15_000,
        250,
      );
      expect(endedForA, "the sign-out ended the other device's session").toBe(true);
      // A notices at its next account request (here: coming back into view) and goes to the gate.
      await hideAndShow(a.d);
      await waitShown(a.d, "gateEmail", 20_000);
      expect(await a.d.evaluate(`JSON.parse(localStorage.getItem('pelliwig-v2:${userId}')).target`)).toBe(15);
      // Signing in again on B finds the device copy still there.
      await signIn(b.d, backend, email);
      expect(await shown<boolean>(b.d, "soundOn", "checked")).toBe(false);
    } finally {
      await other.dispose();
    }
  });

  test("backend down: the app starts from the device copy; when it is back the change reaches the account", async ({
    desk,
  }) => {
    await desk.start();
    const email = newAddress();
    let { p, d } = await launchWithBackend(desk, backend);
    await signIn(d, backend, email);
    await waitUntil(async () => (await settingsRow(d)) !== undefined, 10_000);
    const { token } = await storedSession(d);
    await quitCleanly(p, d);

    await backend.down();
    try {
      ({ p, d } = await launchWithBackend(desk, backend));
      await waitShown(d, "app", 40_000);
      await setTarget(d, 21);
    } finally {
      await backend.up();
    }
    // The failed write is tried again every 15 s.
    const reached = await waitUntil(
      async () => (await backend.rows("settings", token))[0]?.streak_target === 21,
      40_000,
      1_000,
    );
    expect(reached).toBe(true);
    expect(p.running()).toBe(true);
  });

  test("no device copy and no backend: the retry step; 'Try again' starts the app once the backend is back", async ({
    desk,
  }) => {
    await desk.start();
    const email = newAddress();
    let { p, d } = await launchWithBackend(desk, backend);
    await signIn(d, backend, email);
    const { userId } = await storedSession(d);
    await waitUntil(async () => (await settingsRow(d)) !== undefined, 10_000);
    await d.runEnding(`
      localStorage.removeItem('pelliwig-v2:${userId}');
      __PELLIWIG__.invoke('quit_app').catch(() => {});
      done(true);`);
    expect(await p.wait(15_000)).toBe(0);

    await backend.down();
    try {
      ({ p, d } = await launchWithBackend(desk, backend));
      const retry = await d.waitFor("!document.getElementById('busyRetry').hidden", 60_000);
      const seen = `${(await shownParts(d)).join(",")}: ${await d.evaluate("document.getElementById('busyText').textContent")}`;
      expect(retry, seen).toBe(true);
      expect(await d.evaluate("document.getElementById('busyText').textContent")).toBe(
        "We couldn’t load your wuggles. Check your connection and try again.",
      );
      expect(await shownParts(d)).toEqual(["gateBusy"]);
      await painted(d);
      await desk.screenshot("account-gate-retry");
    } finally {
      await backend.up();
    }
    await click(d, "#busyRetry");
    await waitShown(d, "app", 20_000);
  });

  test("the pre-account copy is offered through the page's own confirmation dialog", async ({ desk }) => {
    await desk.start();
    const email = newAddress();
    const { d } = await launchWithBackend(desk, backend);
    await waitShown(d, "gateEmail");
    await d.run("localStorage.setItem('pelliwig-v1', JSON.stringify({ target: 33, sound: false })); done(1);");
    await typeInto(d, "#emailIn", email);
    await click(d, "#emailGo");
    await waitShown(d, "gateCode");
    await typeInto(d, "#codeIn", await backend.code(email));
    await click(d, "#codeGo");
    const text = await waitUntil(async () => {
      const r = await d.request("GET", `/session/${d.session}/alert/text`);
      return typeof r.value === "string" ? r.value : null;
    }, 20_000);
    expect(text).toBe(
      "We found Pelliwig settings, memos and streaks saved in this browser. Bring them into your account?",
    );
    await desk.screenshot("account-import-question");
    await d.request("POST", `/session/${d.session}/alert/accept`, {});
    await waitShown(d, "app");
    // A first start on this device: the welcome tour is up, and a person skips it to reach Settings.
    await waitShown(d, "tour");
    await click(d, "#tourSkip");
    expect(await shown<string>(d, "targetIn", "value")).toBe("33");
    expect(
      await d.evaluate("[localStorage.getItem('pelliwig-v1'), localStorage.getItem('pelliwig-v1-imported') !== null]"),
    ).toEqual([null, true]);
    expect(await waitUntil(async () => (await settingsRow(d))?.streak_target === 33, 10_000)).toBe(true);
  });
});
