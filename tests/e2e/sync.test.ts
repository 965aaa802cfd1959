// Two devices of one person, each a real program with its own home, signed in as one address
// against a private local backend: every change of either ends up in the account and on both,
// whatever order they come in, with one device offline for a while, signing out straight after a
// change, or starting with a damaged copy; and starting or signing out with the backend away.
import { describe, expect } from "vitest";
import { type Driver, launchWithBackend, type Program, quitCleanly, test, waitUntil } from "./harness";
import {
  account,
  accountUntil,
  answerDone,
  cardUp,
  checked,
  copyOf,
  flip,
  type Held,
  listedMemos,
  newAddress,
  openSettings,
  ownBackend,
  restart,
  type Row,
  setTarget,
  shownValue,
  today,
  twoDevices,
} from "./sync-devices.ts";
import { click, painted, signIn, storedSession, typeInto, waitShown } from "./signin.ts";

const backend = ownBackend();

describe("two devices of one account", () => {
  test("settings changed on each device while both run: both changes stay", async ({ desk }) => {
    const { a, b, userId, other } = await twoDevices(desk);
    try {
      expect(await flip(a.d, "soundOn")).toBe(false);
      await accountUntil(userId, (h) => h.settings?.sound === false);
      // B still shows the sound on: its view is stale when it switches hats off.
      expect(await checked(b.d, "#soundOn")).toBe(true);
      expect(await flip(b.d, "hatsOn")).toBe(false);
      // And a wuggle's card: Vozi five minutes further apart.
      const every = Number(await shownValue(b.d, "ev-water")) + 5;
      await b.d.run("document.getElementById('ev-water').scrollIntoView({ block: 'center' }); done(1);");
      await click(b.d, '[data-step="5"][data-id="water"]');
      const held = await accountUntil(
        userId,
        (h) =>
          h.settings?.hats === false &&
          (h.settings?.wuggles as Record<string, { every?: number }> | undefined)?.water?.every === every,
      );
      expect(held.settings).toMatchObject({ sound: false, hats: false });
      // The settings page is built as it first opens after the start, from what was synced.
      for (const dev of [await restart(a), await restart(b)]) {
        expect([await checked(dev.d, "#soundOn"), await checked(dev.d, "#hatsOn")]).toEqual([false, false]);
        expect(await shownValue(dev.d, "ev-water")).toBe(String(every));
      }
    } finally {
      await other.dispose();
    }
  });

  test("Done answers on one day on each device: both count, in the account and on both after a restart", async ({
    desk,
  }) => {
    const { a, b, userId, other } = await twoDevices(desk);
    try {
      // Reminders all day, so the cards come up whatever the hour.
      expect(await flip(a.d, "workOn")).toBe(false);
      await accountUntil(userId, (h) => (h.settings?.work as { on?: boolean } | undefined)?.on === false);
      await cardUp(a.d, userId, "posture");
      await cardUp(b.d, userId, "eyes");
      await painted(b.d);
      await b.desk.screenshot("sync-card-up");
      await answerDone(a.d);
      await accountUntil(userId, (h) => h.tallies.some((t) => t.wuggle === "posture" && Number(t.done) === 1));
      await answerDone(b.d);
      const held = await accountUntil(userId, (h) =>
        h.tallies.some((t) => t.wuggle === "eyes" && Number(t.done) === 1),
      );
      const day = today();
      const counts = Object.fromEntries(
        held.tallies.filter((t) => t.day === day).map((t) => [t.wuggle, [Number(t.done), Number(t.skipped)]]),
      );
      expect(counts).toMatchObject({ posture: [1, 0], eyes: [1, 0] });
      for (const dev of [await restart(a), await restart(b)]) {
        const copy = await copyOf(dev.d, userId);
        const key = day.replace(/-0?/g, "-");
        const days = copy.days as Record<string, Record<string, number[]>>;
        expect([days[key]?.posture, days[key]?.eyes]).toEqual([
          [1, 0],
          [1, 0],
        ]);
      }
    } finally {
      await other.dispose();
    }
  });

  test("a change made offline reaches the account at the next start without undoing the other device's", async ({
    desk,
  }) => {
    const { a, b, userId, other } = await twoDevices(desk);
    try {
      await openSettings(b.d);
      await typeInto(b.d, "#memoText", "Water the plants");
      await click(b.d, "#memoSave");
      await accountUntil(userId, (h) => h.memos.length === 1);
      let devA = await restart(a);
      expect(await listedMemos(devA.d)).toBe(1);

      await backend().down();
      try {
        await setTarget(devA.d, 21);
        // The write fails; the copy keeps the change, marked as not in the account yet.
        await devA.d.waitFor(`JSON.parse(localStorage.getItem('pelliwig-v2:${userId}')).target === 21`);
        await new Promise((ok) => setTimeout(ok, 3_000));
        expect(await copyOf(devA.d, userId)).toMatchObject({ target: 21, _dirty: true });
        await quitCleanly(devA.p, devA.d);
      } finally {
        await backend().up();
      }

      // Meanwhile B removes the memo and switches hats off.
      await openSettings(b.d);
      await click(b.d, "#memoList [data-mrm]");
      await click(b.d, "#memoList [data-mrm]");
      expect(await flip(b.d, "hatsOn")).toBe(false);
      await accountUntil(userId, (h) => h.memos.length === 0 && h.settings?.hats === false);

      const started = await launchWithBackend(desk, backend());
      devA = { desk, ...started };
      await waitShown(devA.d, "app", 30_000);
      const held = await accountUntil(userId, (h) => Number(h.settings?.streak_target) === 21);
      expect(held.memos).toEqual([]);
      expect(held.settings?.hats).toBe(false);
      for (const dev of [await restart(devA), await restart(b)]) {
        expect(await shownValue(dev.d, "targetIn")).toBe("21");
        expect(await checked(dev.d, "#hatsOn")).toBe(false);
        expect(await listedMemos(dev.d)).toBe(0);
      }
    } finally {
      await other.dispose();
    }
  });

  test("sign-out straight after a change sends the change first", async ({ desk }) => {
    const { a, b, userId, email, other } = await twoDevices(desk);
    try {
      expect(await flip(b.d, "soundOn")).toBe(false);
      await accountUntil(userId, (h) => h.settings?.sound === false);
      await setTarget(a.d, 25);
      await click(a.d, "#signOutBtn");
      await waitShown(a.d, "gateEmail", 20_000);
      const held = await account(userId);
      expect(held.settings).toMatchObject({ streak_target: 25, sound: false });
      expect(await copyOf(a.d, userId)).toMatchObject({ target: 25, _dirty: false });
      // Both sign in again (the sign-out ended every session of the address) and find both changes.
      await signIn(a.d, backend(), email);
      await quitCleanly(b.p, b.d);
      const devB = { desk: other, ...(await launchWithBackend(other, backend())) };
      await signIn(devB.d, backend(), email);
      for (const d of [a.d, devB.d]) {
        expect(await shownValue(d, "targetIn")).toBe("25");
        expect(await checked(d, "#soundOn")).toBe(false);
      }
    } finally {
      await other.dispose();
    }
  });

  test("a damaged device copy never replaces the account's settings", async ({ desk }) => {
    const { a, b, userId, other } = await twoDevices(desk);
    try {
      await setTarget(a.d, 15);
      await accountUntil(userId, (h) => Number(h.settings?.streak_target) === 15);
      await a.d.runEnding(`
        const key = 'pelliwig-v2:${userId}';
        const c = JSON.parse(localStorage.getItem(key));
        localStorage.setItem(key, JSON.stringify({ ...c, target: "abc", b: "nope", _dirty: true }));
        __PELLIWIG__.invoke('quit_app').catch(() => {});
        done(true);`);
      expect(await a.p.wait(15_000)).toBe(0);
      const { p, d } = await launchWithBackend(desk, backend());
      await waitShown(d, "app", 30_000);
      expect(await shownValue(d, "targetIn")).toBe("15");
      // Whatever this device writes next leaves the account's values be.
      expect(await flip(d, "hatsOn")).toBe(false);
      const held = await accountUntil(userId, (h) => h.settings?.hats === false);
      expect(Number(held.settings?.streak_target)).toBe(15);
      expect(Object.keys(held.settings?.wuggles as Row)).toContain("water");
      const devB = await restart(b);
      expect(await shownValue(devB.d, "targetIn")).toBe("15");
      expect(await checked(devB.d, "#hatsOn")).toBe(false);
      await quitCleanly(p, d);
    } finally {
      await other.dispose();
    }
  });
});

/** The devices below look for each other's changes every two seconds, not every minute. */
const quickly = { followPeriod: 2_000 };

/** Vozi's switch as the account holds it. */
const waterOn = (h: Held) => (h.settings?.wuggles as Record<string, { on?: boolean }> | undefined)?.water?.on;

/** A mark in the page that a reload would clear. */
const markPage = (d: Driver) => d.run("window.__samePage = 1; done(1);");
const samePage = (d: Driver) => d.evaluate<boolean>("window.__samePage === 1");

/** The memo form as a person sees it, and whether the focus is still on the control marked. */
const memoForm = (d: Driver) =>
  d.evaluate<Record<string, unknown>>(`({
    title: document.getElementById('memoFormTitle').textContent,
    text: document.getElementById('memoText').value,
    weekly: document.querySelector('[data-mmode="weekly"]').getAttribute('aria-pressed'),
    days: [...document.querySelectorAll('#memoDays [aria-pressed="true"]')].map(b => b.dataset.mday),
    times: [...document.querySelectorAll('#memoTimes [data-mtime]')].map(t => t.value),
    focused: document.activeElement?.__marked === 1,
  })`);

describe("two devices both running: another device's change comes in without a reload", () => {
  test.for([
    { focus: "+ Add a time", css: "#memoAddTime" },
    { focus: "a day button", css: '#memoDays [aria-pressed="false"]' },
  ])(
    "a half-written memo with the focus on $focus stays as typed while a setting changed elsewhere comes in, and saves",
    async ({ css }, { desk }) => {
      const { a, b, userId, other } = await twoDevices(desk, quickly);
      try {
        await openSettings(b.d);
        await markPage(b.d);
        await typeInto(b.d, "#memoText", "Call the dentist");
        await click(b.d, '[data-mmode="weekly"]');
        await click(b.d, '#memoDays [aria-pressed="false"]');
        await click(b.d, "#memoAddTime");
        // Back onto the control from the keyboard (each press draws the form anew).
        await b.d.run("const e = document.querySelector(arguments[0]); e.focus(); e.__marked = 1; done(1);", [css]);
        const typed = await memoForm(b.d);
        expect(typed).toMatchObject({ title: "New memo", text: "Call the dentist", weekly: "true", focused: true });
        expect((typed.days as string[]).length).toBe(2);
        expect((typed.times as string[]).length).toBe(2);

        expect(await flip(a.d, "soundOn")).toBe(false);
        await accountUntil(userId, (h) => h.settings?.sound === false);
        expect(await b.d.waitFor("document.getElementById('soundOn').checked === false", 20_000)).toBe(true);
        expect(await memoForm(b.d)).toEqual(typed);
        expect(await samePage(b.d)).toBe(true);
        await painted(b.d);
        await other.screenshot("sync-draft-kept-while-a-change-came-in");

        await click(b.d, "#memoSave");
        const held = await accountUntil(userId, (h) => h.memos.length === 1);
        expect(held.memos[0]).toMatchObject({ text: "Call the dentist", mode: "weekly" });
        expect(held.settings?.sound).toBe(false);
        // And the first device follows, still running.
        expect(
          await a.d.waitFor("document.getElementById('memoList').textContent.includes('Call the dentist')", 20_000),
        ).toBe(true);
        expect(await b.d.evaluate("document.getElementById('soundOn').checked")).toBe(false);
      } finally {
        await other.dispose();
      }
    },
  );

  test("a device hidden in the tray follows a wuggle switched off and a memo deleted on the other, with no reload", async ({
    desk,
  }) => {
    const { a, b, userId, other, services } = await twoDevices(desk, quickly, { tray: true });
    try {
      await openSettings(a.d);
      await typeInto(a.d, "#memoText", "Water the plants");
      await click(a.d, "#memoSave");
      await accountUntil(userId, (h) => h.memos.length === 1);
      const copyOfB = () => copyOf(b.d, userId) as Promise<{ memos: unknown[]; b: { water: { on: boolean } } }>;
      expect(await waitUntil(async () => (await copyOfB()).memos.length === 1, 20_000, 250)).toBe(true);

      await markPage(b.d);
      await b.d.invoke("plugin:window|hide", { label: "main" });
      expect(await b.d.waitFor("document.visibilityState === 'hidden'", 10_000)).toBe(true);
      const vozi = async () => (await services!.menu()).find((e) => e.label === "Vozi: Drink water")?.checked;
      expect(await vozi()).toBe(true);

      expect(await flip(a.d, "on-water")).toBe(false);
      await click(a.d, "#memoList [data-mrm]");
      await click(a.d, "#memoList [data-mrm]");
      await accountUntil(userId, (h) => h.memos.length === 0 && waterOn(h) === false);

      const followed = await waitUntil(
        async () => {
          const copy = await copyOfB();
          return copy.memos.length === 0 && copy.b.water.on === false;
        },
        20_000,
        250,
      );
      expect(followed, JSON.stringify(await copyOfB())).toBe(true);
      expect(await waitUntil(async () => (await vozi()) === false, 10_000, 250)).toBe(true);
      expect(await b.d.evaluate("document.visibilityState")).toBe("hidden");
      expect(await samePage(b.d)).toBe(true);
      // Nothing of it goes back into the account as a change of this device.
      await new Promise((ok) => setTimeout(ok, 3_000));
      const held = await account(userId);
      expect(held.memos).toEqual([]);
      expect(waterOn(held)).toBe(false);

      // Brought back from the tray, it shows what it follows.
      await b.d.invoke("plugin:window|show", { label: "main" });
      expect(await listedMemos(b.d)).toBe(0);
      expect(await checked(b.d, "#on-water")).toBe(false);
      await b.d.run("document.getElementById('on-water').scrollIntoView({ block: 'center' }); done(1);");
      await painted(b.d);
      await other.screenshot("sync-followed-while-hidden");
      expect(await samePage(b.d)).toBe(true);
    } finally {
      await other.dispose();
    }
  });

  test("a card on screen stays, with its window, while the other device's change comes in; it counts when answered", async ({
    desk,
  }) => {
    const { a, b, userId, other } = await twoDevices(desk, quickly);
    try {
      // Reminders all day, so the card comes up whatever the hour; the other device follows.
      expect(await flip(a.d, "workOn")).toBe(false);
      const offDuty = async () => ((await copyOf(b.d, userId)).work as { on?: boolean } | undefined)?.on === false;
      expect(await waitUntil(offDuty, 20_000, 250)).toBe(true);
      await cardUp(b.d, userId, "posture");
      await markPage(b.d);
      const card = () =>
        b.d.evaluate<Record<string, unknown>>(`({
          up: !document.getElementById('stage').hidden,
          title: document.getElementById('popTitle').textContent,
          text: document.getElementById('popText').textContent,
          focused: document.activeElement?.id,
          compact: document.documentElement.classList.contains('compact') || document.body.classList.contains('compact'),
        })`);
      const before = await card();
      expect(before).toMatchObject({ up: true, title: "Sit tall like me!", focused: "doneBtn" });
      // The pop-up has found its place (its last move comes 0.8 s after the card).
      await new Promise((ok) => setTimeout(ok, 1_500));
      const windowBefore = await other.windows();

      expect(await flip(a.d, "on-water")).toBe(false);
      const waterOff = async () =>
        ((await copyOf(b.d, userId)).b as Record<string, { on: boolean }>).water.on === false;
      expect(await waitUntil(waterOff, 20_000, 250)).toBe(true);
      expect(await card()).toEqual(before);
      expect(await other.windows()).toEqual(windowBefore);
      expect(await samePage(b.d)).toBe(true);
      await painted(b.d);
      await other.screenshot("sync-card-kept-while-a-change-came-in");

      await answerDone(b.d);
      await accountUntil(userId, (h) => h.tallies.some((t) => t.wuggle === "posture" && Number(t.done) === 1));
      expect(waterOn(await account(userId))).toBe(false);
    } finally {
      await other.dispose();
    }
  });
});

describe("one device alone", () => {
  test("the window focused again keeps its page, with nothing and with one wuggle answered today", async ({ desk }) => {
    await desk.start();
    const { p, d } = await launchWithBackend(desk, backend());
    await signIn(d, backend(), newAddress());
    const { userId } = await storedSession(d);
    await accountUntil(userId, (h) => h.settings !== null);
    // Reminders all day, so the card comes up whatever the hour.
    expect(await flip(d, "workOn")).toBe(false);
    await accountUntil(userId, (h) => (h.settings?.work as { on?: boolean } | undefined)?.on === false);
    /** Focuses the window's page again; a check for changes elsewhere follows, which must find none. */
    const focusAgain = async (when: string) => {
      await d.run("window.__samePage = 1; window.dispatchEvent(new Event('focus')); done(1);");
      const reloaded = await waitUntil(() => d.evaluate("window.__samePage !== 1"), 3_000, 200);
      expect(reloaded, when).toBe(false);
    };
    await focusAgain("nothing answered");
    await cardUp(d, userId, "water");
    await answerDone(d);
    await accountUntil(userId, (h) => h.tallies.length === 1);
    await focusAgain("one wuggle answered");
    await quitCleanly(p, d);
  });
});

describe("the backend out of reach", () => {
  test("a start with an expired access token reaches the app from the device copy within seconds", async ({ desk }) => {
    await desk.start();
    const email = newAddress();
    const first = await launchWithBackend(desk, backend());
    await signIn(first.d, backend(), email);
    const { userId } = await storedSession(first.d);
    await accountUntil(userId, (h) => h.settings !== null);
    await first.d.runEnding(`
      const key = Object.keys(localStorage).find(k => /^sb-.*-auth-token$/.test(k));
      const s = JSON.parse(localStorage.getItem(key));
      s.expires_at = Math.floor(Date.now() / 1000) - 60;
      localStorage.setItem(key, JSON.stringify(s));
      __PELLIWIG__.invoke('quit_app').catch(() => {});
      done(true);`);
    expect(await first.p.wait(15_000)).toBe(0);

    await backend().down();
    let p: Program;
    let d: Driver;
    try {
      ({ p, d } = await launchWithBackend(desk, backend()));
      const t0 = Date.now();
      await waitShown(d, "app", 15_000);
      expect(Date.now() - t0).toBeLessThan(12_000);
      await painted(d);
      await desk.screenshot("sync-offline-expired-start");
      await setTarget(d, 17);
    } finally {
      await backend().up();
    }
    // Once the backend is back, the session is refreshed and the change reaches the account.
    await accountUntil(userId, (h) => Number(h.settings?.streak_target) === 17, 150_000);
    expect(p.running()).toBe(true);
  }, 300_000);

  test("sign-out with the backend away signs out on this device and keeps its copy", async ({ desk }) => {
    await desk.start();
    const email = newAddress();
    let { p, d } = await launchWithBackend(desk, backend());
    await signIn(d, backend(), email);
    const { userId } = await storedSession(d);
    await accountUntil(userId, (h) => h.settings !== null);
    await openSettings(d);
    await backend().down();
    try {
      await click(d, "#signOutBtn");
      await waitShown(d, "gateEmail", 20_000);
      await painted(d);
      await desk.screenshot("sync-offline-signed-out");
      expect(await d.evaluate(`localStorage.getItem('pelliwig-v2:${userId}') !== null`)).toBe(true);
      await quitCleanly(p, d);
      ({ p, d } = await launchWithBackend(desk, backend()));
      await waitShown(d, "gateEmail", 20_000);
    } finally {
      await backend().up();
    }
    await signIn(d, backend(), email);
    expect(await d.evaluate("document.body.classList.contains('gated')")).toBe(false);
  });
});
