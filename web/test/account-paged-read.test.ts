import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pinZone, local } from "./support/time-zone";
import { FakeBackend } from "./support/fake-backend";
import { FakeStore } from "./support/fake-store";
import { readAllPages, type PageAnswer } from "../src/account/paged-read";
import { CloudSync } from "../src/account/cloudsync";
import { deviceCopyKey } from "../src/storage";
import { dayKey, toIsoDay } from "../src/calendar";

/** A server holding `rows` numbers, answering pages as a capped, counting server does. */
function server(opts: { rows: number; cap?: number; counts?: boolean; failAt?: number; grows?: number }) {
  const held = Array.from({ length: opts.rows }, (_, i) => i);
  const asked: Array<[number, number]> = [];
  const page = async (from: number, to: number): Promise<PageAnswer> => {
    asked.push([from, to]);
    if (opts.failAt === asked.length) return { data: null, error: { message: "down" }, status: 503 };
    const out = held.slice(from, Math.min(to + 1, from + (opts.cap ?? Infinity)));
    // Another device adds rows meanwhile, before the ones already read.
    if (opts.grows && asked.length === 1) held.unshift(...Array.from({ length: opts.grows }, (_, i) => -1 - i));
    return { data: out, error: null, status: 200, count: opts.counts === false ? null : held.length };
  };
  return { page, asked };
}

describe("reading a list page by page", () => {
  it.for([
    { name: "all in one page", rows: 30, size: 100, pages: 1 },
    { name: "none at all", rows: 0, size: 100, pages: 1 },
    { name: "a server capped below the page size", rows: 120, size: 100, cap: 50, pages: 3 },
    { name: "exactly two full pages", rows: 200, size: 100, pages: 2 },
    { name: "no count: until a short page", rows: 150, size: 100, counts: false, pages: 2 },
    { name: "no count, a full last page: one empty page more", rows: 200, size: 100, counts: false, pages: 3 },
  ])("$name: every row once, in $pages reads", async ({ rows, size, cap, counts, pages }) => {
    const s = server({ rows, cap, counts });
    const answer = await readAllPages(s.page, size);
    expect(answer.error).toBe(null);
    expect(answer.data).toEqual(Array.from({ length: rows }, (_, i) => i));
    expect(s.asked.length).toBe(pages);
    // Each page starts right after the rows already read.
    expect(s.asked[1]?.[0] ?? rows).toBe(Math.min(rows, cap ?? size));
  });

  it("an error on a later page fails the whole read with that answer", async () => {
    const s = server({ rows: 120, cap: 50, failAt: 2 });
    const answer = await readAllPages(s.page, 100);
    expect(answer).toMatchObject({ data: null, error: { message: "down" }, status: 503 });
    expect(s.asked.length).toBe(2);
  });

  it("rows added between pages may make others come twice, but none that was there is missed", async () => {
    const s = server({ rows: 120, cap: 50, grows: 4 });
    const answer = await readAllPages(s.page, 100);
    const got = answer.data as number[];
    expect(new Set(got.filter((n) => n >= 0)).size).toBe(120);
    expect(got.length).toBe(124);
  });

  it("an answer that is not a list is handed on as it came", async () => {
    const answer = await readAllPages(async () => ({ data: { no: "list" }, error: null, status: 200, count: 1 }));
    expect(answer.data).toEqual({ no: "list" });
  });
});

describe("a start with more history than one read answers", () => {
  pinZone("America/Los_Angeles");
  const NOW = local(2026, 3, 4, 22);
  const USER = { id: "u1" };
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  /** Today and the `n` - 1 local days before it, newest first: the account's key and the state's. */
  const isoDays = (n: number) =>
    Array.from({ length: n }, (_, i) => {
      const d = new Date(NOW);
      d.setDate(d.getDate() - i);
      return { iso: toIsoDay(dayKey(d)), key: dayKey(d) };
    });

  it.for([{ cap: null }, { cap: 50 }, { cap: 1000 }])(
    "capped at $cap rows: every day, target day and memo arrives",
    async ({ cap }) => {
      const backend = new FakeBackend();
      backend.maxRows = cap;
      // Stored in no particular order, as a table may hand them out.
      const days = isoDays(300).reverse();
      for (const { iso } of days) {
        for (const wuggle of ["stretch", "water", "eyes", "posture"])
          backend.tables.day_tallies.push({ user_id: USER.id, day: iso, wuggle, done: 2, skipped: 1 });
        backend.tables.day_summary.push({ user_id: USER.id, day: iso, target_hit: true, best_streak: 9 });
      }
      for (let i = 0; i < 1200; i++)
        backend.tables.memos.push({
          user_id: USER.id,
          id: `m${i}`,
          text: "x",
          mode: "weekly",
          days: [1],
          times: ["09:00"],
          enabled: true,
        });
      const store = new FakeStore();
      const { saved } = await CloudSync(backend.client(), USER, { storage: store, log: { warn: () => {} } }).start();
      const keys = days.map((d) => d.key).sort();
      expect(Object.keys(saved.days as object).sort()).toEqual(keys);
      expect(Object.keys(saved.hit as object).sort()).toEqual(keys);
      expect((saved.memos as unknown[]).length).toBe(1200);
      expect(saved.tally).toMatchObject({ counts: { stretch: 2, posture: 2 }, skips: { water: 1 } });
      expect(store.items.has(deviceCopyKey(USER.id))).toBe(false);
    },
  );
});
