// Two devices of one person, both running, each changing a different control of the same item
// while the other's view of it is stale: the working hours, one wuggle's schedule, one memo. Both
// changes end in the account and on both devices; a memo removed on one device stays removed when
// the other only flips its switch.
import { describe, expect } from "vitest";
import { type Driver, test, waitUntil } from "./harness";
import { click, typeInto } from "./signin.ts";
import {
  accountUntil,
  checked,
  copyOf,
  type Device,
  flip,
  listedMemoTexts,
  markPage,
  openSettings,
  ownBackend,
  restart,
  samePage,
  scrollTo,
  shownValue,
  twoDevices,
} from "./sync-devices.ts";

ownBackend();

type Work = { on?: boolean; start?: string; end?: string };
type Schedule = { on?: boolean; every?: number };
const work = (s: Record<string, unknown> | null) => (s?.work ?? {}) as Work;
const water = (s: Record<string, unknown> | null) =>
  ((s?.wuggles as Record<string, Schedule> | undefined)?.water ?? {}) as Schedule;

async function setTime(d: Driver, id: string, value: string): Promise<void> {
  await scrollTo(d, `#${id}`);
  await d.run(
    "const t = document.getElementById(arguments[0]); t.value = arguments[1]; t.dispatchEvent(new Event('change', { bubbles: true })); done(1);",
    [id, value],
  );
}

async function addMemo(d: Driver, text: string): Promise<void> {
  await openSettings(d);
  await typeInto(d, "#memoText", text);
  await click(d, "#memoSave");
}

/** Waits until this device's memos are as `ok` wants and written: its copy is clean again. */
async function written(d: Driver, userId: string, ok: (memos: Array<{ on?: boolean }>) => boolean): Promise<void> {
  const clean = await waitUntil(
    async () => {
      const copy = await copyOf(d, userId);
      return copy._dirty === false && ok(copy.memos as Array<{ on?: boolean }>);
    },
    15_000,
    250,
  );
  expect(clean, "the change never left the device").toBe(true);
}

/** Both devices with one memo, B's view of it taken from the account. */
async function withMemo(desk: Parameters<typeof twoDevices>[0], text: string) {
  const devices = await twoDevices(desk);
  await addMemo(devices.a.d, text);
  const held = await accountUntil(devices.userId, (h) => h.memos.length === 1);
  const b: Device = await restart(devices.b);
  expect(await listedMemoTexts(b.d)).toEqual([text]);
  return { ...devices, b, id: String(held.memos[0].id) };
}

describe("two running devices changing different fields of one item", () => {
  test("working hours: switched off on one, a later end on the other", async ({ desk }) => {
    const { a, b, userId, other } = await twoDevices(desk);
    try {
      await openSettings(b.d);
      await markPage(b.d);
      expect(await flip(a.d, "workOn")).toBe(false);
      await accountUntil(userId, (h) => work(h.settings).on === false);
      // B still shows the switch on when it moves the end time.
      expect(await checked(b.d, "#workOn")).toBe(true);
      await setTime(b.d, "workEnd", "18:30");
      const held = await accountUntil(userId, (h) => work(h.settings).end === "18:30");
      expect(work(held.settings)).toMatchObject({ on: false, start: "09:00", end: "18:30" });
      expect(await samePage(b.d)).toBe(true);
      await b.desk.screenshot("sync-fields-work-stale");
      for (const dev of [await restart(a), await restart(b)]) {
        expect([await checked(dev.d, "#workOn"), await shownValue(dev.d, "workEnd")]).toEqual([false, "18:30"]);
      }
    } finally {
      await other.dispose();
    }
  });

  test("one wuggle: switched off on one, five minutes more on the other", async ({ desk }) => {
    const { a, b, userId, other } = await twoDevices(desk);
    try {
      const every = Number(await shownValue(b.d, "ev-water")) + 5;
      await markPage(b.d);
      expect(await flip(a.d, "on-water")).toBe(false);
      await accountUntil(userId, (h) => water(h.settings).on === false);
      expect(await checked(b.d, "#on-water")).toBe(true);
      await scrollTo(b.d, "#ev-water");
      await click(b.d, '[data-step="5"][data-id="water"]');
      const held = await accountUntil(userId, (h) => water(h.settings).every === every);
      expect(water(held.settings)).toEqual({ on: false, every });
      expect(await samePage(b.d)).toBe(true);
      for (const dev of [await restart(a), await restart(b)]) {
        expect([await checked(dev.d, "#on-water"), await shownValue(dev.d, "ev-water")]).toEqual([
          false,
          String(every),
        ]);
      }
    } finally {
      await other.dispose();
    }
  });

  test("one memo: its text edited on one, switched off on the other", async ({ desk }) => {
    const { a, b, userId, other, id } = await withMemo(desk, "Water the plants");
    try {
      await markPage(b.d);
      await click(a.d, `[data-medit="${id}"]`);
      await typeInto(a.d, "#memoText", "Water the plants and the herbs");
      await click(a.d, "#memoSave");
      await accountUntil(userId, (h) => h.memos[0]?.text === "Water the plants and the herbs");
      // B still lists the old text when it switches the memo off.
      expect(await listedMemoTexts(b.d)).toEqual(["Water the plants"]);
      await scrollTo(b.d, `[data-mon="${id}"]`);
      await click(b.d, `label:has([data-mon="${id}"])`);
      const held = await accountUntil(userId, (h) => h.memos[0]?.enabled === false);
      expect(held.memos.map((m) => [m.text, m.enabled])).toEqual([["Water the plants and the herbs", false]]);
      expect(await samePage(b.d)).toBe(true);
      for (const dev of [await restart(a), await restart(b)]) {
        expect(await listedMemoTexts(dev.d)).toEqual(["Water the plants and the herbs"]);
        expect(await checked(dev.d, `[data-mon="${id}"]`)).toBe(false);
      }
    } finally {
      await other.dispose();
    }
  });

  test("one memo: removed on one, only switched off on the other, stays removed", async ({ desk }) => {
    const { a, b, userId, other, id } = await withMemo(desk, "Call the dentist");
    try {
      await markPage(b.d);
      await click(a.d, `[data-mrm="${id}"]`);
      await click(a.d, `[data-mrm="${id}"]`);
      await accountUntil(userId, (h) => h.memos.length === 0);
      expect(await listedMemoTexts(b.d)).toEqual(["Call the dentist"]);
      await scrollTo(b.d, `[data-mon="${id}"]`);
      await click(b.d, `label:has([data-mon="${id}"])`);
      await written(b.d, userId, (memos) => memos[0]?.on === false);
      expect(await samePage(b.d)).toBe(true);
      await accountUntil(userId, (h) => h.memos.length === 0);
      for (const dev of [await restart(a), await restart(b)]) {
        expect(await listedMemoTexts(dev.d)).toEqual([]);
      }
    } finally {
      await other.dispose();
    }
  });
});
