// Devices in time zones a date apart share one streak row: the run of a day still to come on
// this device never replaces this device's own run of today.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pinZone, local } from "./support/time-zone";
import { FakeBackend } from "./support/fake-backend";
import { FakeStore } from "./support/fake-store";
import { streakHere } from "../src/account/merge";
import type { SnapshotStreak } from "../src/account/snapshot";
import { CloudSync } from "../src/account/cloudsync";
import { deviceCopyKey } from "../src/storage";

const streak = (current: number, current_day: string | null, best = current, lpw: string | null = null) =>
  ({ current, current_day, best, last_perfect_week: lpw }) as SnapshotStreak;

describe("the streak a device shows when it takes the account's", () => {
  const today = "2026-03-04";
  it.for([
    {
      name: "the account's run of a later day: this device keeps its own run of today",
      account: streak(1, "2026-03-05", 4, "2026-03-02"),
      own: streak(6, today, 6),
      want: streak(6, today, 6, "2026-03-02"),
    },
    {
      name: "the same, with the account's best higher: that best counts",
      account: streak(1, "2026-03-05", 9),
      own: streak(6, today, 6),
      want: streak(6, today, 9),
    },
    {
      name: "the account's run of a later day and an own run of yesterday: the own one, rolled as usual",
      account: streak(1, "2026-03-05", 4),
      own: streak(3, "2026-03-03", 5),
      want: streak(3, "2026-03-03", 5),
    },
    {
      name: "the account's run of today stands, longer or shorter",
      account: streak(2, today, 8),
      own: streak(6, today, 6),
      want: streak(2, today, 8),
    },
    {
      name: "the account's run of an earlier day stands (and rolls to 0 for today)",
      account: streak(5, "2026-03-03", 5),
      own: streak(6, today, 6),
      want: streak(5, "2026-03-03", 5),
    },
    {
      name: "an account run without a day stands",
      account: streak(0, null, 3),
      own: streak(6, today, 6),
      want: streak(0, null, 3),
    },
    {
      name: "no run of this device's own: the account's",
      account: streak(1, "2026-03-05", 4),
      own: null,
      want: streak(1, "2026-03-05", 4),
    },
  ])("$name", ({ account, own, want }) => {
    expect(streakHere(account, own, today)).toEqual(want);
  });
});

describe("a device a date behind another", () => {
  // Late evening in Honolulu: already the next day for a device in most other zones.
  pinZone("Pacific/Honolulu");
  const NOW = local(2026, 3, 4, 21);
  const USER = { id: "u1" };
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  /** The account after the device ahead answered once on its 5 March; this device's copy with its run of 6. */
  function rig(dirty: boolean) {
    const backend = new FakeBackend();
    backend.tables.settings.push({ user_id: USER.id, work: { on: false }, wuggles: {}, streak_target: 10 });
    const ahead = { user_id: USER.id, current: 1, current_day: "2026-03-05", best: 8, last_perfect_week: null };
    backend.tables.streaks.push(ahead);
    const store = new FakeStore();
    const base = {
      settings: null,
      memos: [],
      days: {},
      hit: {},
      streak: { current: 6, current_day: "2026-03-04", best: 6, last_perfect_week: null },
    };
    const copy = { target: 10, streak: { cur: 6, best: 6, day: "2026-3-4" }, _dirty: dirty, _base: base };
    store.items.set(deviceCopyKey(USER.id), JSON.stringify(copy));
    const sync = CloudSync(backend.client(), USER, { storage: store, log: { warn: () => {} } });
    return { backend, sync, ahead };
  }

  it.for([{ dirty: false }, { dirty: true }])(
    "starts with its own run of today (copy dirty: $dirty), writes no run over the later one and takes no change",
    async ({ dirty }) => {
      const r = rig(dirty);
      const { saved } = await r.sync.start();
      expect(saved.streak).toEqual({ cur: 6, best: 8, day: "2026-3-4" });
      await r.sync.push(saved);
      expect(r.backend.tables.streaks).toEqual([r.ahead]);
      const taken: unknown[] = [];
      expect(await r.sync.followElsewhere(saved, (merged) => taken.push(merged))).toBe(false);
      expect(taken).toEqual([]);
    },
  );
});
