import { describe, expect, it } from "vitest";
import { pinZone, local } from "./support/time-zone";
import { addLegacy, legacySnapshot } from "../src/account/legacy";
import { fromRemote, type RemoteRows } from "../src/account/snapshot";

pinZone("Europe/Berlin");
const NOW = local(2026, 3, 4, 10);

const memo = (id: string, text: string) => ({
  id,
  text,
  mode: "weekly",
  date: "",
  days: [1],
  times: ["09:00"],
  on: true,
});

/** An account another computer filled: its settings, one memo, two days, a streak and a target day. */
function accountState(): Record<string, unknown> {
  const rows: RemoteRows = {
    settings: {
      work: { on: true, start: "08:00", end: "16:00", days: [1, 2, 3] },
      wuggles: { water: { on: true, every: 40 } },
      streak_target: 20,
      sound: false,
      hats: true,
    },
    memos: [{ id: "100", text: "from A", mode: "weekly", date: null, days: [1], times: ["09:00"], enabled: true }],
    tallies: [
      { day: "2026-03-03", wuggle: "water", done: 4, skipped: 1 },
      { day: "2026-03-04", wuggle: "water", done: 1, skipped: 0 },
    ],
    summary: [{ day: "2026-03-02", target_hit: true }],
    streak: { current: 3, current_day: "2026-03-04", best: 6, last_perfect_week: "2026-02-23" },
  };
  return fromRemote(rows, NOW);
}

describe("the earlier data brought into an account that holds data", () => {
  const earlier = {
    target: 44,
    sound: true,
    work: { on: false, start: "07:00", end: "15:00", days: [1] },
    memos: [memo("100", "same id on B"), memo("200", "from B"), memo("300", "also from B")],
    days: { "2026-3-3": { water: [2, 3], eyes: [5, 0] }, "2026-2-27": { stretch: [1, 0] } },
    hit: { "2026-3-3": 1 },
    streak: { cur: 9, best: 9, day: "2026-3-3" },
    weekParty: "2026-3-2",
  };

  it("its memos are added; one the account already holds by id stays as the account has it", () => {
    const out = addLegacy(accountState(), earlier, NOW);
    expect((out.memos as Array<{ id: string; text: string }>).map((m) => [m.id, m.text])).toEqual([
      ["100", "from A"],
      ["200", "from B"],
      ["300", "also from B"],
    ]);
  });

  it("each day's counts are the larger of the two per wuggle; days only it knows are added", () => {
    const out = addLegacy(accountState(), earlier, NOW);
    expect(out.days).toMatchObject({
      "2026-3-3": { water: [4, 3], eyes: [5, 0] },
      "2026-3-4": { water: [1, 0] },
      "2026-2-27": { stretch: [1, 0] },
    });
    expect(out.hit).toEqual({ "2026-3-2": 1, "2026-3-3": 1 });
  });

  it("the best streak and the last perfect week are the larger; the later day's run stands", () => {
    const out = addLegacy(accountState(), earlier, NOW);
    expect(out.streak).toEqual({ cur: 3, best: 9, day: "2026-3-4" });
    expect(out.weekParty).toBe("2026-3-2");
  });

  it("the settings stay as the account has them", () => {
    const out = addLegacy(accountState(), earlier, NOW);
    expect(out).toMatchObject({ target: 20, sound: false, hats: true, work: { on: true, start: "08:00" } });
    expect(out.b).toEqual({ water: { on: true, every: 40 } });
  });

  it("a setting the account lacks comes from the earlier data", () => {
    const account = accountState();
    delete account.target;
    delete account.b;
    const out = addLegacy(account, { ...earlier, b: { water: { on: false, every: 25 } } }, NOW);
    expect(out).toMatchObject({ target: 44, b: { water: { on: false, every: 25 } }, sound: false });
  });

  it("today's tally and a day history kept only in `hist` count too", () => {
    const out = addLegacy(
      accountState(),
      {
        tally: { date: "2026-3-4", counts: { water: 3, posture: 2 }, skips: { water: 0 } },
        hist: { "2026-3-1": { eyes: [7, "x"] } },
      },
      NOW,
    );
    expect(out.days).toMatchObject({ "2026-3-4": { water: [3, 0], posture: [2, 0] }, "2026-3-1": { eyes: [7, 0] } });
    expect(out.tally).toEqual({ date: "2026-3-4", counts: { water: 3, posture: 2 }, skips: { water: 0, posture: 0 } });
  });

  it("the larger of the two is kept, never the sum, when the same day holds counts on both", () => {
    const twice = addLegacy(addLegacy(accountState(), earlier, NOW), earlier, NOW);
    expect(twice.days).toEqual(addLegacy(accountState(), earlier, NOW).days);
  });

  it("earlier data with nothing to add leaves the account's state as it was", () => {
    const account = accountState();
    const out = addLegacy(account, { target: 50 }, NOW);
    for (const f of ["memos", "days", "hit", "streak", "weekParty", "tally", "target"]) {
      expect(out[f], f).toEqual(account[f]);
    }
  });

  it("junk in the earlier data is read as the app reads it", () => {
    const snap = legacySnapshot({ memos: "no", days: { "2026-3-3": { water: ["2", null] } }, streak: "x" }, NOW);
    expect(snap.memos).toEqual([]);
    expect(snap.days).toEqual({ "2026-03-03": { water: [2, 0] } });
    expect(snap.streak).toMatchObject({ current: 0, best: 0 });
  });
});
