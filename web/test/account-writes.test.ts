import { describe, expect, it } from "vitest";
import { confirmMemos, inBatches, memoBatches, tallyRows } from "../src/account/account-writes";
import { emptySnapshot, type RemoteSnapshot, type SnapshotMemo } from "../src/account/snapshot";

const memo = (id: string, over: Partial<SnapshotMemo> = {}): SnapshotMemo => ({
  id,
  text: "tea",
  mode: "once",
  date: null,
  days: [],
  times: ["10:00"],
  enabled: true,
  ...over,
});
const withMemos = (memos: SnapshotMemo[]): RemoteSnapshot => ({ ...emptySnapshot(), memos });

describe("requests under the body limit", () => {
  it.for([
    { name: "nothing", items: [], limit: 10, want: [] },
    { name: "all in one", items: ["a", "b"], limit: 100, want: [["a", "b"]] },
    {
      name: "cut where the next would pass the limit",
      items: ["aaa", "bbb", "ccc"],
      limit: 14,
      want: [["aaa", "bbb"], ["ccc"]],
    },
    {
      name: "one item over the limit goes alone",
      items: ["a", "x".repeat(50), "b"],
      limit: 20,
      want: [["a"], ["x".repeat(50)], ["b"]],
    },
  ])("$name", ({ items, limit, want }) => {
    const runs = inBatches(items, limit);
    expect(runs).toEqual(want);
    for (const run of runs) if (run.length > 1) expect(JSON.stringify(run).length).toBeLessThanOrEqual(limit);
  });

  it("memo batches carry every change and removal once; confirming them all gives this device's memos", () => {
    const base = withMemos(Array.from({ length: 300 }, (_, i) => memo(String(i))));
    const mine = withMemos([
      ...base.memos.slice(100).map((m, i) => (i % 2 ? { ...m, enabled: false } : m)),
      ...Array.from({ length: 200 }, (_, i) => memo(`new${i}`, { text: "n".repeat(150) })),
    ]);
    const batches = memoBatches(mine, base, 4_096);
    expect(batches.length).toBeGreaterThan(5);
    for (const b of batches)
      expect(JSON.stringify(b.changes).length + JSON.stringify(b.removed).length).toBeLessThan(4_096);
    expect(batches.flatMap((b) => b.removed)).toEqual(base.memos.slice(0, 100).map((m) => m.id));
    expect(batches.flatMap((b) => b.changes).length).toBe(100 + 200);
    const next = structuredClone(base);
    for (const b of batches) confirmMemos(next, b);
    const byId = (s: RemoteSnapshot) => [...s.memos].sort((x, y) => (x.id < y.id ? -1 : 1));
    expect(byId(next)).toEqual(byId(mine));
  });

  it("tally rows: only the counted wuggles whose pair changed, per day", () => {
    const base = { ...emptySnapshot(), days: { "2026-03-03": { water: [1, 0] }, "2026-03-04": { water: [1, 0] } } };
    const mine = {
      ...emptySnapshot(),
      days: { "2026-03-03": { water: [1, 0] }, "2026-03-04": { water: [2, 0], eyes: [0, 1], clock: [1, 0] } },
    };
    expect(tallyRows(mine, base)).toEqual([
      { day: "2026-03-04", wuggle: "water", done: 2, skipped: 0 },
      { day: "2026-03-04", wuggle: "eyes", done: 0, skipped: 1 },
    ]);
  });
});
