import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pinZone, local } from "./support/time-zone";
import { bodyLimit, FakeBackend } from "./support/fake-backend";
import { FakeStore } from "./support/fake-store";
import {
  CloudSync,
  importQuestion,
  loadWindowStart,
  offlineWarning,
  retryWarning,
  type CloudSyncOptions,
} from "../src/account/cloudsync";
import { accountWriteLimit } from "../src/account/account-writes";
import { deviceCopyKey, legacyImportedKey, legacyKey } from "../src/storage";
import { normaliseState, type SavedState } from "../src/state";

pinZone("Europe/Berlin");
const NOW = local(2026, 3, 4, 10);
const USER = { id: "u1", email: "a@b.co" };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

function rig(opts: { copy?: string; legacy?: string; answer?: boolean } = {}) {
  const backend = new FakeBackend();
  const store = new FakeStore();
  if (opts.copy !== undefined) store.items.set(deviceCopyKey(USER.id), opts.copy);
  if (opts.legacy !== undefined) store.items.set(legacyKey, opts.legacy);
  const warnings: string[] = [];
  const asked: string[] = [];
  const refused: number[] = [];
  const options: CloudSyncOptions = {
    storage: store,
    log: { warn: (text: string) => void warnings.push(text) },
    confirm: (q) => (asked.push(q), opts.answer ?? true),
    timeZone: () => "Europe/Berlin",
    onRefused: (e) => void refused.push(e.status),
  };
  const sync = CloudSync(backend.client(), USER, options);
  const stored = () => JSON.parse(store.items.get(deviceCopyKey(USER.id)) ?? "null");
  return { backend, store, sync, warnings, asked, refused, stored };
}

/** The account holding target 20 and one memo. */
function fillAccount(b: FakeBackend): void {
  b.tables.settings.push({
    user_id: USER.id,
    work: { on: true, start: "08:00", end: "16:00", days: [1] },
    wuggles: {},
    streak_target: 20,
    sound: true,
    hats: true,
  });
  b.tables.memos.push({
    user_id: USER.id,
    id: "1",
    text: "from the account",
    mode: "once",
    date: "2026-03-05",
    days: [],
    times: ["09:00"],
    enabled: true,
  });
}

/** The settings changes one merge request carries. */
const changesIn = (w: { body: unknown }) => (w.body as { p_changes: Record<string, unknown> }).p_changes;

/** Lets every pending promise and due timer run. */
const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

describe("start: the account's rows merged with the device copy", () => {
  const clean = JSON.stringify({ target: 30, pausedUntil: 99, _dirty: false });
  const dirty = JSON.stringify({ target: 30, pausedUntil: 99, _dirty: true });
  type Copy = "none" | "clean" | "dirty" | "unparseable";
  type Load = "ok" | "empty" | "failing";
  const copies: Record<Copy, string | undefined> = { none: undefined, clean, dirty, unparseable: "{not json" };
  const hasCopy = (c: Copy) => c === "clean" || c === "dirty";

  // What each combination gives: the state's target (account 20, device 30, pre-account 40),
  // whether the question is asked, and whether the first write sends everything (no baseline).
  const cases: Array<{ copy: Copy; load: Load; legacy: boolean }> = [];
  for (const copy of ["none", "clean", "dirty", "unparseable"] as Copy[])
    for (const load of ["ok", "empty", "failing"] as Load[])
      for (const legacy of [true, false]) cases.push({ copy, load, legacy });

  const expected = ({ copy, load, legacy }: (typeof cases)[number]) => {
    if (load === "failing") {
      if (!hasCopy(copy)) return { fails: true } as const;
      return { target: 30, asked: false, sendsAll: copy === "dirty", warned: true };
    }
    // The pre-account copy is offered whenever the account answers; it replaces the state only
    // when neither the account nor the device holds anything yet, else the settings stay.
    if (legacy && load === "empty" && copy !== "dirty")
      return { target: 40, asked: true, sendsAll: true, warned: false };
    if (copy === "dirty") return { target: 30, asked: legacy, sendsAll: true, warned: false };
    return { target: load === "ok" ? 20 : undefined, asked: legacy, sendsAll: false, warned: false };
  };

  it.for(cases)("copy $copy, load $load, pre-account copy $legacy", async (c) => {
    const r = rig({ copy: copies[c.copy], legacy: c.legacy ? JSON.stringify({ target: 40 }) : undefined });
    if (c.load === "ok") fillAccount(r.backend);
    if (c.load === "failing") r.backend.replies.set("rpc/join", { status: 500, body: { message: "down" } });
    const want = expected(c);
    const started = r.sync.start();
    if ("fails" in want) {
      await expect(started).rejects.toThrow(/join/);
      return;
    }
    const { saved } = await started;
    expect(saved.target).toBe(want.target);
    expect(r.asked).toEqual(want.asked ? [importQuestion] : []);
    expect(r.warnings).toEqual(want.warned ? [offlineWarning] : []);
    // Device-only fields always come from the device copy.
    if (hasCopy(c.copy)) expect(saved.pausedUntil).toBe(99);
    if (want.asked) {
      expect(r.store.items.has(legacyKey)).toBe(false);
      expect(r.store.items.has(legacyImportedKey)).toBe(true);
    }
    // Pushing the start's own state: nothing to send, unless there is no baseline.
    r.backend.replies.delete("rpc/join");
    r.backend.clear();
    await r.sync.push(saved);
    expect(r.backend.writes().length > 0).toBe(want.sendsAll);
  });

  it("reads five tables together after join, 400 local days back", async () => {
    const r = rig();
    await r.sync.start();
    expect(r.backend.sent[0]).toMatchObject({ method: "POST", path: "rpc/join" });
    const since = "gte." + loadWindowStart(NOW);
    expect(since).toBe("gte.2025-01-28");
    // The lists come in pages of up to 1,000 rows in key order; one each here.
    const page = { offset: "0", limit: "1000" };
    expect(Object.fromEntries(r.backend.sent.slice(1).map((s) => [`${s.method} ${s.path}`, s.query]))).toEqual({
      "GET settings": { select: "*", user_id: "eq.u1" },
      "GET memos": { select: "*", user_id: "eq.u1", order: "id.asc", ...page },
      "GET day_tallies": {
        select: "day,wuggle,done,skipped",
        user_id: "eq.u1",
        day: since,
        order: "day.asc,wuggle.asc",
        ...page,
      },
      "GET day_summary": { select: "day,target_hit", user_id: "eq.u1", day: since, order: "day.asc", ...page },
      "GET streaks": { select: "*", user_id: "eq.u1" },
    });
  });

  it("a clean copy with an account changed elsewhere keeps the device's own fields only", async () => {
    const copy = {
      target: 30,
      sound: false,
      pausedUntil: 99,
      front: false,
      focus: { on: true },
      memoFired: { a: 1 },
      memoSnooze: { b: 2 },
      b: { water: { on: true, every: 45, next: 12345 }, ghost: { next: 5 } },
      _dirty: false,
    };
    const r = rig({ copy: JSON.stringify(copy) });
    fillAccount(r.backend);
    r.backend.tables.settings[0].wuggles = { water: { on: false, every: 30 } };
    const { saved } = await r.sync.start();
    expect(saved).toMatchObject({
      target: 20,
      sound: true,
      pausedUntil: 99,
      front: false,
      focus: { on: true },
      memoFired: { a: 1 },
      memoSnooze: { b: 2 },
    });
    expect(saved.b).toEqual({ water: { on: false, every: 30, next: 12345 } });
    expect((saved.memos as unknown[]).length).toBe(1);
  });

  it("a dirty copy from an older page (no stored baseline) wins with its values but drops no memo of the account", async () => {
    const mine = { id: "2", text: "mine", mode: "once", date: "", days: [], times: ["10:00"], on: true };
    const r = rig({ copy: JSON.stringify({ memos: [mine], target: 30, _dirty: true }) });
    fillAccount(r.backend);
    const { saved } = await r.sync.start();
    expect((saved.memos as Array<{ id: string }>).map((m) => m.id).sort()).toEqual(["1", "2"]);
    expect(saved.target).toBe(30);
  });

  it.for([
    { name: "text", base: "x" },
    { name: "memos that are no list", base: { settings: null, memos: "no", days: {}, hit: {}, streak: null } },
    { name: "a memo without an id", base: { settings: null, memos: [{}], days: {}, hit: {}, streak: null } },
  ])("a stored baseline of junk ($name) counts as none", async ({ base }) => {
    const r = rig({ copy: JSON.stringify({ target: 30, _dirty: true, _base: base }) });
    fillAccount(r.backend);
    const { saved } = await r.sync.start();
    expect(saved.target).toBe(30);
    expect((saved.memos as unknown[]).length).toBe(1);
  });

  it("a declined import leaves the pre-account copy and asks again at the next start", async () => {
    const r = rig({ legacy: JSON.stringify({ target: 40 }), answer: false });
    await r.sync.start();
    await CloudSync(r.backend.client(), USER, { storage: r.store, confirm: (q) => (r.asked.push(q), false) }).start();
    expect(r.asked).toEqual([importQuestion, importQuestion]);
    expect(r.store.items.has(legacyKey)).toBe(true);
  });

  describe("the pre-account copy of a second computer, into an account that holds data", () => {
    const earlier = {
      target: 44,
      sound: false,
      front: false,
      memoFired: { "2:09:00": 1 },
      memos: [{ id: "2", text: "from this computer", mode: "weekly", date: "", days: [1], times: ["09:00"], on: true }],
      days: { "2026-3-3": { water: [3, 0] } },
      streak: { cur: 2, best: 11, day: "2026-3-3" },
    };

    it("is offered, added to the account's state, and only what it added is written", async () => {
      const r = rig({ legacy: JSON.stringify(earlier) });
      fillAccount(r.backend);
      const { saved } = await r.sync.start();
      expect(r.asked).toEqual([importQuestion]);
      expect((saved.memos as Array<{ id: string }>).map((m) => m.id)).toEqual(["1", "2"]);
      expect(saved).toMatchObject({
        target: 20,
        sound: true,
        streak: { best: 11 },
        days: { "2026-3-3": { water: [3, 0] } },
      });
      // This device's own fields, on its first start with an account, are the ones it kept before.
      expect(saved).toMatchObject({ front: false, memoFired: { "2:09:00": 1 } });
      expect([r.store.items.has(legacyKey), r.store.items.get(legacyImportedKey)]).toEqual([
        false,
        JSON.stringify(earlier),
      ]);
      r.backend.clear();
      await r.sync.push(saved);
      const writes = r.backend.writes();
      expect(writes.map((w) => [w.method, w.path])).toEqual([
        ["POST", "rpc/merge_memos"],
        ["POST", "rpc/merge_tallies"],
        ["POST", "streaks"],
      ]);
      expect(
        (writes[0].body as { p_changes: Array<{ memo: { id: string } }> }).p_changes.map((c) => c.memo.id),
      ).toEqual(["2"]);
      expect(r.backend.tables.settings[0]).toMatchObject({ streak_target: 20, sound: true });
      expect(r.backend.tables.streaks[0]).toMatchObject({ best: 11 });
      expect(r.backend.tables.day_tallies).toContainEqual(
        expect.objectContaining({ day: "2026-03-03", wuggle: "water", done: 3, skipped: 0 }),
      );
    });

    it("a dirty device copy keeps its changes, and the earlier data is added beside them", async () => {
      const r = rig({
        copy: JSON.stringify({ target: 30, pausedUntil: 99, _dirty: true }),
        legacy: JSON.stringify(earlier),
      });
      fillAccount(r.backend);
      const { saved } = await r.sync.start();
      expect(r.asked).toEqual([importQuestion]);
      expect(saved).toMatchObject({ target: 30, pausedUntil: 99, streak: { best: 11 } });
      expect(saved.front).toBeUndefined();
      expect((saved.memos as unknown[]).length).toBe(2);
    });

    it("a no is not asked again for this person on this computer; the earlier data stays; another person is asked", async () => {
      const r = rig({ legacy: JSON.stringify(earlier), answer: false });
      fillAccount(r.backend);
      const { saved } = await r.sync.start();
      expect((saved.memos as unknown[]).length).toBe(1);
      await CloudSync(r.backend.client(), USER, { storage: r.store, confirm: (q) => (r.asked.push(q), false) }).start();
      expect(r.asked).toEqual([importQuestion]);
      expect(r.store.items.get(legacyKey)).toBe(JSON.stringify(earlier));
      await CloudSync(
        r.backend.client(),
        { id: "u2" },
        { storage: r.store, confirm: (q) => (r.asked.push(q), false) },
      ).start();
      expect(r.asked).toEqual([importQuestion, importQuestion]);
    });

    it("an account that cannot be reached asks nothing: the offer waits for the next start", async () => {
      const r = rig({ copy: JSON.stringify({ target: 30, _dirty: false }), legacy: JSON.stringify(earlier) });
      r.backend.replies.set("rpc/join", { status: 500, body: { message: "down" } });
      await r.sync.start();
      expect(r.asked).toEqual([]);
      expect(r.store.items.has(legacyKey)).toBe(true);
    });
  });

  it.for([
    { name: "a 500", reply: { status: 500, body: { message: "boom" } } },
    { name: "garbage", reply: { status: 200, raw: "<html>oops" } },
    { name: "a list where one row was asked", reply: { status: 200, body: [1, 2, 3] } },
  ])("a settings read answering $name fails the load", async ({ reply }) => {
    const r = rig({ copy: JSON.stringify({ target: 30, _dirty: false }) });
    r.backend.replies.set("settings", reply);
    const { saved } = await r.sync.start();
    expect(saved.target).toBe(30);
    expect(r.warnings).toEqual([offlineWarning]);
  });

  it("a backend that never answers gives up after the request time limit and starts offline", async () => {
    const r = rig({ copy: JSON.stringify({ target: 30 }) });
    r.backend.replies.set("rpc/join", "hang");
    const started = r.sync.start();
    await settle(20_000);
    expect((await started).saved.target).toBe(30);
    expect(r.warnings).toEqual([offlineWarning]);
  });

  it("without a device copy, a backend that never answers fails the start after ten seconds", async () => {
    const r = rig();
    r.backend.replies.set("rpc/join", "hang");
    const started = r.sync.start();
    const failed = expect(started).rejects.toThrow(/did not answer/);
    await settle(9_999);
    let done = false;
    void started.catch(() => (done = true));
    await settle(0);
    expect(done).toBe(false);
    await settle(1);
    await failed;
  });

  it("storage that throws: start goes on with the account, saves are dropped quietly", async () => {
    const r = rig();
    r.store.failOn("get", "set");
    fillAccount(r.backend);
    const { saved } = await r.sync.start();
    expect(saved.target).toBe(20);
    const S = normaliseState(saved, NOW);
    S.target = 25;
    r.sync.save(S);
    await settle(1_500);
    expect(r.backend.tables.settings[0].streak_target).toBe(25);
  });
});

describe("save and the write behind it", () => {
  async function started(account = true) {
    const r = rig();
    if (account) fillAccount(r.backend);
    const { saved } = await r.sync.start();
    const S = normaliseState(saved, Date.now());
    r.sync.save(S); // what the first render does: the normalised state differs from the rows
    await settle(1_500);
    r.backend.clear();
    return { ...r, S };
  }

  it("two changing saves a second apart give one write, 1.5 s after the second", async () => {
    const r = await started();
    r.S.target = 11;
    r.sync.save(r.S);
    await settle(1_000);
    r.S.target = 12;
    r.sync.save(r.S);
    const second = Date.now();
    await settle(1_499);
    expect(r.backend.writes()).toEqual([]);
    await settle(1);
    expect(r.backend.writes().map((w) => [w.path, changesIn(w).streak_target])).toEqual([["rpc/merge_settings", 12]]);
    expect(Date.now() - second).toBe(1_500);
    expect(r.stored()._dirty).toBe(false);
  });

  it("a save equal to the baseline keeps the copy's flag and starts nothing", async () => {
    const r = await started();
    r.S.pausedUntil = Date.now() + 60_000; // device only
    r.sync.save(r.S);
    expect(r.stored()).toMatchObject({ pausedUntil: r.S.pausedUntil, _dirty: false });
    await settle(20_000);
    expect(r.backend.sent).toEqual([]);
  });

  it("saves every second of the same change don't put the write off", async () => {
    const r = await started();
    r.S.target = 13;
    const t0 = Date.now();
    const sent: number[] = [];
    for (let i = 0; i < 10; i++) {
      r.sync.save(r.S);
      r.S.pausedUntil = i; // device-only change, as the held tick makes
      await settle(1_000);
      if (r.backend.writes().length && !sent.length) sent.push(Date.now() - t0);
    }
    expect(sent).toEqual([2_000]);
    expect(r.backend.writes()).toHaveLength(1);
  });

  it("a failed write is retried every 15 s; success clears the copy's flag", async () => {
    const r = await started();
    r.backend.replies.set("POST rpc/merge_settings", { status: 503, body: { message: "busy" } });
    r.S.target = 14;
    r.sync.save(r.S);
    await settle(1_500);
    expect(r.warnings).toEqual([retryWarning]);
    expect(r.stored()._dirty).toBe(true);
    await settle(15_000);
    expect(r.warnings).toEqual([retryWarning, retryWarning]);
    r.backend.replies.delete("POST rpc/merge_settings");
    // Saves of the same state meanwhile keep the retry where it is.
    r.sync.save(r.S);
    await settle(14_999);
    expect(r.backend.tables.settings[0].streak_target).toBe(20);
    await settle(1);
    expect(r.backend.tables.settings[0].streak_target).toBe(14);
    expect(r.stored()._dirty).toBe(false);
    expect(r.backend.writes().filter((w) => w.path === "rpc/merge_settings")).toHaveLength(3);
  });

  it("one write in flight: three pushes meanwhile leave one queued, run right after", async () => {
    const r = await started();
    r.backend.replies.set("POST rpc/merge_settings", "hang");
    r.S.target = 15;
    const first = r.sync.push(r.S);
    await settle();
    r.S.target = 16;
    await r.sync.push(r.S);
    r.S.target = 17;
    await r.sync.push(r.S);
    await r.sync.push(r.S);
    expect(r.backend.writes()).toHaveLength(1);
    r.backend.replies.delete("POST rpc/merge_settings");
    r.backend.releaseHung();
    await first;
    await settle();
    const settings = r.backend.writes().filter((w) => w.path === "rpc/merge_settings");
    expect(settings.map((w) => changesIn(w).streak_target)).toEqual([15, 17]);
  });

  it("a hung write ends at the time limit and is retried, so later writes are not blocked for ever", async () => {
    const r = await started();
    r.backend.replies.set("POST rpc/merge_settings", "hang");
    r.S.target = 18;
    r.sync.save(r.S);
    await settle(1_500 + 20_000);
    expect(r.warnings).toEqual([retryWarning]);
    r.backend.replies.delete("POST rpc/merge_settings");
    await settle(15_000);
    expect(r.backend.tables.settings[0].streak_target).toBe(18);
  });

  it("one Done: today's tally row of that wuggle and the streak row, nothing else", async () => {
    const r = await started();
    const today = "2026-3-4";
    r.S.days[today] = { stretch: [0, 0], water: [1, 0], eyes: [0, 0], posture: [0, 0] };
    r.S.streak = { cur: 1, best: 1, day: today };
    r.S.tally.counts = { water: 1 };
    r.sync.save(r.S);
    await settle(1_500);
    const writes = r.backend.writes();
    expect(writes.map((w) => [w.method, w.path])).toEqual([
      ["POST", "rpc/merge_tallies"],
      ["POST", "streaks"],
    ]);
    expect(writes[0].body).toEqual({ p_rows: [{ day: "2026-03-04", wuggle: "water", done: 1, skipped: 0 }] });
    expect(writes[1].body).toEqual({
      user_id: "u1",
      current: 1,
      current_day: "2026-03-04",
      best: 1,
      last_perfect_week: null,
      updated_at: new Date(Date.now()).toISOString(),
    });
  });

  it("memos: a changed one is upserted, a removed one deleted by id, the rest send nothing", async () => {
    const r = await started();
    r.S.memos.push({ id: "2", text: "second", mode: "weekly", date: "", days: [1], times: ["10:00"], on: true });
    r.sync.save(r.S);
    await settle(1_500);
    r.backend.clear();
    r.S.memos[1].text = "changed";
    r.S.memos.splice(0, 1);
    r.sync.save(r.S);
    await settle(1_500);
    const writes = r.backend.writes();
    expect(writes.map((w) => [w.method, w.path])).toEqual([["POST", "rpc/merge_memos"]]);
    expect(writes[0].body).toEqual({
      p_changes: [
        {
          memo: { id: "2", text: "changed", mode: "weekly", date: null, days: [1], times: ["10:00"], enabled: true },
          fields: ["text"],
          create: true,
        },
      ],
      p_removed: ["1"],
    });
    expect(r.backend.tables.memos.map((m) => m.id)).toEqual(["2"]);
  });

  it("a new target day adds one summary row with the best streak; a known one is not sent again", async () => {
    const r = await started();
    r.S.hit["2026-3-4"] = 1;
    r.S.streak = { cur: 10, best: 10, day: "2026-3-4" };
    r.sync.save(r.S);
    await settle(1_500);
    expect(r.backend.writes().find((w) => w.path === "day_summary")?.body).toEqual([
      { user_id: "u1", day: "2026-03-04", target_hit: true, best_streak: 10 },
    ]);
    r.backend.clear();
    r.S.streak.best = 11;
    r.sync.save(r.S);
    await settle(1_500);
    expect(r.backend.writes().map((w) => w.path)).toEqual(["streaks"]);
  });

  it("settings go as one row with the device's time zone and the write's time", async () => {
    const r = await started(false);
    expect(r.backend.tables.settings).toEqual([
      expect.objectContaining({
        user_id: "u1",
        streak_target: 10,
        timezone: "Europe/Berlin",
        updated_at: new Date(NOW + 1_500).toISOString(),
      }),
    ]);
  });

  it("a refused token (401) is reported, so the session can be checked", async () => {
    const r = await started();
    r.backend.replies.set("rpc/merge_settings", { status: 401, body: { code: "PGRST301", message: "invalid JWT" } });
    r.S.target = 19;
    r.sync.save(r.S);
    await settle(1_500);
    expect(r.refused).toEqual([401]);
  });
});

describe("followElsewhere: another device's change taken in place", () => {
  async function running() {
    const r = rig();
    fillAccount(r.backend);
    const { saved } = await r.sync.start();
    const S: SavedState = normaliseState(saved, Date.now());
    r.sync.save(S);
    await settle(1_500);
    r.backend.clear();
    return { ...r, S };
  }

  /** A look for changes; what it handed on, if anything. */
  async function look(r: Awaited<ReturnType<typeof running>>, state: object = r.S) {
    let merged: Record<string, unknown> | null = null;
    const took = await r.sync.followElsewhere(state, (m) => void (merged = m));
    expect(took).toBe(merged !== null);
    return merged as Record<string, unknown> | null;
  }

  it("nothing changed: nothing taken; a write waiting: no look; after another device's change: its state", async () => {
    const r = await running();
    expect(await look(r)).toBeNull();
    r.S.target = 21;
    r.sync.save(r.S);
    r.backend.tables.settings[0].sound = false;
    r.backend.clear();
    expect(await look(r)).toBeNull(); // within the 1.5 s
    expect(r.backend.reads()).toEqual([]);
    await settle(1_500);
    r.backend.tables.settings[0].sound = false;
    const merged = await look(r);
    expect(merged).toMatchObject({ sound: false, target: 21 });
  });

  it("reads today and yesterday only, without joining again", async () => {
    const r = await running();
    await look(r);
    expect(r.backend.sent.some((s) => s.path === "rpc/join")).toBe(false);
    const days = r.backend.reads().filter((s) => s.path === "day_tallies" || s.path === "day_summary");
    expect(days.map((s) => s.query.day)).toEqual(["gte.2026-03-03", "gte.2026-03-03"]);
  });

  it.for([
    { name: "a memo", change: (b: FakeBackend) => void (b.tables.memos[0].text = "edited elsewhere"), changed: true },
    {
      name: "the streak",
      change: (b: FakeBackend) =>
        void b.tables.streaks.push({ user_id: "u1", current: 2, best: 2, current_day: "2026-03-04" }),
      changed: true,
    },
    {
      name: "today's tallies",
      change: (b: FakeBackend) =>
        void b.tables.day_tallies.push({ user_id: "u1", day: "2026-03-04", wuggle: "water", done: 3, skipped: 0 }),
      changed: true,
    },
    {
      name: "an old day",
      change: (b: FakeBackend) =>
        void b.tables.day_tallies.push({ user_id: "u1", day: "2026-03-01", wuggle: "water", done: 3, skipped: 0 }),
      changed: false,
    },
  ])("$name changed elsewhere: taken $changed", async ({ change, changed }) => {
    const r = await running();
    change(r.backend);
    expect((await look(r)) !== null).toBe(changed);
  });

  it("a day with nothing or only some wuggles answered here is no change elsewhere", async () => {
    // The history holds every counted wuggle for today, zeros too; the account has rows only
    // for the answered ones.
    const r = await running();
    r.S.days["2026-3-4"] = { stretch: [0, 0], water: [0, 0], eyes: [0, 0], posture: [0, 0] };
    r.sync.save(r.S);
    await settle(1_500);
    expect(await look(r)).toBeNull();
    r.S.days["2026-3-4"] = { stretch: [1, 0], water: [0, 0], eyes: [0, 0], posture: [0, 1] };
    r.sync.save(r.S);
    await settle(1_500);
    expect(await look(r)).toBeNull();
    r.backend.tables.day_tallies.push({ user_id: "u1", day: "2026-03-04", wuggle: "water", done: 1, skipped: 0 });
    expect(await look(r)).not.toBeNull();
  });

  it("no baseline (offline start) or a failing load takes nothing", async () => {
    const r = rig({ copy: JSON.stringify({ target: 30, _dirty: true }) });
    r.backend.replies.set("rpc/join", "network");
    const { saved } = await r.sync.start();
    expect(await r.sync.followElsewhere(saved, () => expect.fail("taken"))).toBe(false);
    const s = await running();
    s.backend.replies.set("memos", { status: 500, body: {} });
    s.backend.tables.settings[0].sound = false;
    expect(await look(s)).toBeNull();
  });

  it("the baseline moves to what was read: the other device's change is never written back", async () => {
    const r = await running();
    r.backend.tables.settings[0].sound = false;
    r.backend.tables.memos.push({ ...r.backend.tables.memos[0], id: "2", text: "added elsewhere" });
    const merged = await look(r);
    const S = normaliseState(merged, Date.now());
    r.sync.save(S);
    await settle(1_500);
    expect(r.backend.writes()).toEqual([]);
    expect(r.stored()).toMatchObject({ sound: false, _dirty: false });
    expect(r.stored()._base.settings.sound).toBe(false);
    // And a look after it finds nothing new.
    expect(await look(r, S)).toBeNull();
  });

  it("this device's change not yet written stays over the other device's, and only it is written", async () => {
    const r = await running();
    // A change here that a look meets before it was handed to a save.
    r.S.hats = false;
    r.backend.tables.settings[0].sound = false;
    r.backend.tables.memos[0].text = "edited elsewhere";
    const taken = (await look(r)) ?? expect.fail("nothing taken");
    expect(taken).toMatchObject({ hats: false, sound: false });
    expect((taken.memos as Array<{ text: string }>)[0].text).toBe("edited elsewhere");
    r.sync.save(normaliseState(taken, Date.now()));
    await settle(1_500);
    expect(r.backend.writes().map((w) => w.path)).toEqual(["rpc/merge_settings"]);
    expect(changesIn(r.backend.writes()[0])).toMatchObject({ hats: false });
    expect(changesIn(r.backend.writes()[0])).not.toHaveProperty("sound");
    expect(r.backend.tables.settings[0]).toMatchObject({ hats: false, sound: false });
  });

  it("the older history comes from what was last confirmed, so none of it is lost", async () => {
    const r = rig();
    fillAccount(r.backend);
    r.backend.tables.day_tallies.push({ user_id: "u1", day: "2026-02-20", wuggle: "eyes", done: 4, skipped: 1 });
    r.backend.tables.day_summary.push({ user_id: "u1", day: "2026-02-20", target_hit: true });
    const { saved } = await r.sync.start();
    const S = normaliseState(saved, Date.now());
    r.sync.save(S);
    await settle(1_500);
    r.backend.tables.day_tallies.push({ user_id: "u1", day: "2026-03-04", wuggle: "water", done: 2, skipped: 0 });
    let taken: Record<string, unknown> = {};
    expect(await r.sync.followElsewhere(S, (m) => void (taken = m))).toBe(true);
    expect(taken.days).toMatchObject({ "2026-2-20": { eyes: [4, 1] }, "2026-3-4": { water: [2, 0] } });
    expect(taken.hit).toMatchObject({ "2026-2-20": 1 });
    expect(taken.tally).toMatchObject({ date: "2026-3-4", counts: { water: 2 } });
  });

  it("a write of this page that runs while it reads makes it give up, and so does a later look", async () => {
    const r = await running();
    r.backend.tables.settings[0].sound = false;
    r.S.target = 22;
    // The account answers the look before the write reaches it; the answer arrives after.
    r.backend.replies.set("GET streaks", "hold");
    const looking = r.sync.followElsewhere(r.S, () => expect.fail("taken beside a write"));
    await vi.waitFor(() => expect(r.backend.reads().some((s) => s.path === "streaks")).toBe(true));
    r.backend.replies.delete("GET streaks");
    await r.sync.push(r.S);
    expect(r.backend.tables.settings[0].streak_target).toBe(22);
    r.backend.releaseHeld();
    expect(await looking).toBe(false);
    // Two looks at once: only the later one takes what it read.
    const taken: string[] = [];
    const first = r.sync.followElsewhere(r.S, () => void taken.push("first"));
    const second = r.sync.followElsewhere(r.S, () => void taken.push("second"));
    expect([await first, await second]).toEqual([false, true]);
    expect(taken).toEqual(["second"]);
  });
});

describe("offline start with a clean device copy", () => {
  it("the first write after the backend returns sends only this device's change", async () => {
    const r = rig();
    fillAccount(r.backend);
    // A first session leaves a clean copy behind.
    const first = await r.sync.start();
    const S1 = normaliseState(first.saved, Date.now());
    r.sync.save(S1);
    await settle(1_500);
    expect(r.stored()._dirty).toBe(false);
    // Another device edits the memo; this one starts offline and changes the target.
    r.backend.tables.memos[0].text = "edited elsewhere";
    r.backend.replies.set("rpc/join", "network");
    const second = CloudSync(r.backend.client(), USER, { storage: r.store, log: { warn() {} } });
    const { saved } = await second.start();
    r.backend.replies.delete("rpc/join");
    r.backend.clear();
    const S2 = normaliseState(saved, Date.now());
    second.save(S2);
    S2.target = 33;
    second.save(S2);
    await settle(1_500);
    expect(r.backend.writes().map((w) => w.path)).toEqual(["rpc/merge_settings"]);
    expect(r.backend.tables.settings[0]).toMatchObject({ streak_target: 33 });
    expect(r.backend.tables.memos[0].text).toBe("edited elsewhere");
  });
});

describe("two devices of one account keep each other's changes", () => {
  const today = "2026-3-4";

  /** One device: its own storage, a sync on the shared backend, and its live state once started. */
  function device(backend: FakeBackend, store = new FakeStore()) {
    const d = {
      store,
      sync: CloudSync(backend.client(), USER, { storage: store, log: { warn() {} }, timeZone: () => "Europe/Berlin" }),
      S: undefined as unknown as SavedState,
      async start() {
        d.sync = CloudSync(backend.client(), USER, {
          storage: store,
          log: { warn() {} },
          timeZone: () => "Europe/Berlin",
        });
        d.S = normaliseState((await d.sync.start()).saved, Date.now());
        d.sync.save(d.S); // the first render
        await settle(1_500);
        return d;
      },
      async change(fn: (S: SavedState) => void) {
        fn(d.S);
        d.sync.save(d.S);
        await settle(1_500);
      },
      stored: () => JSON.parse(store.items.get(deviceCopyKey(USER.id)) ?? "null"),
    };
    return d;
  }

  async function pair() {
    const backend = new FakeBackend();
    fillAccount(backend);
    const a = await device(backend).start();
    const b = await device(backend).start();
    return { backend, a, b };
  }

  const answer = (S: SavedState, id: string) => {
    S.tally.counts[id] = (S.tally.counts[id] ?? 0) + 1;
    const counts = S.days[today] ?? {};
    const [done, skipped] = counts[id] ?? [0, 0];
    S.days[today] = { ...counts, [id]: [done + 1, skipped] };
  };

  it("settings: each device's write carries only the columns it changed", async () => {
    const { backend, a, b } = await pair();
    await a.change((S) => void (S.sound = false));
    backend.clear();
    await b.change((S) => void (S.hats = false));
    expect(backend.writes().map((w) => w.body)).toEqual([{ p_changes: { hats: false, timezone: "Europe/Berlin" } }]);
    expect(backend.tables.settings[0]).toMatchObject({ sound: false, hats: false, streak_target: 20 });
    // Wuggle schedules merge entry by entry.
    await a.change((S) => void (S.b.water.every = 25));
    await b.change((S) => void (S.b.eyes.every = 35));
    expect(backend.tables.settings[0].wuggles).toMatchObject({ water: { every: 25 }, eyes: { every: 35 } });
    // A restart of either shows both.
    for (const d of [a, b]) {
      await d.start();
      expect([d.S.sound, d.S.hats, d.S.b.water.every, d.S.b.eyes.every]).toEqual([false, false, 25, 35]);
    }
  });

  it("the account's settings row written by this device first, when the account has none yet, is whole", async () => {
    const backend = new FakeBackend();
    await device(backend).start();
    expect(backend.tables.settings[0]).toMatchObject({ sound: true, hats: true, streak_target: 10 });
    expect(backend.tables.settings[0].work).toMatchObject({ start: "09:00" });
  });

  it.for([
    { name: "different wuggles", a: ["posture"], b: ["eyes"], want: { posture: [1, 0], eyes: [1, 0] } },
    { name: "the same wuggle", a: ["posture"], b: ["posture"], want: { posture: [1, 0] } },
    { name: "the same wuggle, more on one", a: ["posture", "posture"], b: ["posture"], want: { posture: [2, 0] } },
  ])("Done answers on one day on $name: none is lost", async (c) => {
    const { backend, a, b } = await pair();
    await a.change((S) => c.a.forEach((id) => answer(S, id)));
    await b.change((S) => c.b.forEach((id) => answer(S, id)));
    const held = Object.fromEntries(
      backend.tables.day_tallies.filter((t) => t.day === "2026-03-04").map((t) => [t.wuggle, [t.done, t.skipped]]),
    );
    expect(held).toEqual(c.want);
    await b.start();
    for (const [id, pair] of Object.entries(c.want)) expect(b.S.days[today][id]).toEqual(pair);
  });

  it("the streak and the summary never go back because of a stale view", async () => {
    const { backend, a, b } = await pair();
    await a.change((S) => {
      S.streak = { cur: 12, best: 12, day: today };
      S.hit[today] = 1;
    });
    expect(backend.tables.day_summary).toEqual([
      { user_id: "u1", day: "2026-03-04", target_hit: true, best_streak: 12 },
    ]);
    backend.clear();
    // B still has the morning's view: a new day roll, then one Done.
    await b.change((S) => void (S.streak = { cur: 1, best: 1, day: today }));
    expect(backend.writes()).toEqual([]);
    expect(backend.tables.streaks[0]).toMatchObject({ current: 12, best: 12, current_day: "2026-03-04" });
    // A day that is already a target day keeps its best streak.
    await b.change((S) => {
      S.streak = { cur: 2, best: 2, day: today };
      S.hit[today] = 1;
    });
    expect(backend.tables.day_summary).toEqual([
      { user_id: "u1", day: "2026-03-04", target_hit: true, best_streak: 12 },
    ]);
    // A streak of an earlier day never replaces the account's later one; its best still counts.
    await a.change((S) => void (S.streak = { cur: 30, best: 30, day: "2026-3-3" }));
    expect(backend.tables.streaks[0]).toMatchObject({ current: 12, current_day: "2026-03-04", best: 30 });
  });

  it("a dirty start sends only this device's changes: another device's removal and switch stand", async () => {
    const { backend, a, b } = await pair();
    await b.change((S) =>
      S.memos.push({ id: "2", text: "second", mode: "weekly", date: "", days: [1], times: ["10:00"], on: true }),
    );
    await a.start();
    // A's change waits for the account, which cannot be reached; A quits.
    backend.replies.set("POST rpc/merge_settings", { status: 503, body: { message: "down" } });
    await a.change((S) => void (S.target = 15));
    expect(a.stored()).toMatchObject({ target: 15, _dirty: true, _base: { settings: { streak_target: 20 } } });
    backend.replies.delete("POST rpc/merge_settings");
    // Meanwhile B removes a memo and switches hats off.
    await b.change((S) => {
      S.memos = S.memos.filter((m) => m.id !== "1");
      S.hats = false;
    });
    backend.clear();
    await a.start();
    expect(backend.writes().map((w) => [w.method, w.path, w.body])).toEqual([
      ["POST", "rpc/merge_settings", { p_changes: { streak_target: 15, timezone: "Europe/Berlin" } }],
    ]);
    expect(a.S.memos.map((m) => m.id)).toEqual(["2"]);
    expect([a.S.hats, a.S.target]).toEqual([false, 15]);
    expect(a.stored()._dirty).toBe(false);
    await b.start();
    expect([b.S.hats, b.S.target, b.S.memos.map((m) => m.id)]).toEqual([false, 15, ["2"]]);
  });

  it("a dirty start: a memo changed here while removed elsewhere comes back; one removed here stays removed", async () => {
    const { backend, a, b } = await pair();
    await b.change((S) =>
      S.memos.push({ id: "2", text: "second", mode: "weekly", date: "", days: [1], times: ["10:00"], on: true }),
    );
    await a.start();
    backend.replies.set("rpc/join", "network");
    backend.replies.set("rpc/merge_memos", "network");
    await a.change((S) => {
      S.memos[0].text = "edited here";
      S.memos = S.memos.filter((m) => m.id !== "2");
    });
    backend.replies.clear();
    await b.change((S) => void (S.memos = S.memos.filter((m) => m.id !== "1")));
    await a.start();
    expect(a.S.memos.map((m) => [m.id, m.text])).toEqual([["1", "edited here"]]);
    expect(backend.tables.memos.map((m) => m.id)).toEqual(["1"]);
  });

  it.for([
    { name: "online", offline: false },
    { name: "offline", offline: true },
  ])("a dirty copy holding values the app can't read never replaces the account's ($name)", async ({ offline }) => {
    const { backend, a } = await pair();
    await a.change((S) => void (S.target = 15));
    const copy = a.stored();
    a.store.items.set(
      deviceCopyKey(USER.id),
      JSON.stringify({ ...copy, target: "abc", b: "nope", sound: "nope", memos: [...copy.memos, 7], _dirty: true }),
    );
    if (offline) backend.replies.set("rpc/join", "network");
    await a.start();
    expect([a.S.target, a.S.sound]).toEqual([15, true]);
    backend.replies.clear();
    await a.change((S) => void (S.hats = false));
    expect(backend.tables.settings[0]).toMatchObject({ streak_target: 15, sound: true, hats: false });
    expect(backend.tables.settings[0].wuggles).toEqual(
      expect.objectContaining({ water: expect.objectContaining({ on: true }) }),
    );
    expect(backend.tables.memos.map((m) => m.id)).toEqual(["1"]);
  });

  it.for([
    {
      name: "working hours: off on one, a later end on the other",
      a: (S: SavedState) => void (S.work.on = false),
      b: (S: SavedState) => void (S.work.end = "18:30"),
      see: (S: SavedState) => [S.work.on, S.work.end, S.work.start],
      want: [false, "18:30", "08:00"],
    },
    {
      name: "one wuggle: off on one, five minutes more on the other",
      a: (S: SavedState) => void (S.b.water.on = false),
      b: (S: SavedState) => void (S.b.water.every += 5),
      see: (S: SavedState) => [S.b.water.on, S.b.water.every],
      want: [false, 50],
    },
    {
      name: "one memo: its text on one, its switch on the other",
      a: (S: SavedState) => void (S.memos[0].text = "edited on A"),
      b: (S: SavedState) => void (S.memos[0].on = false),
      see: (S: SavedState) => S.memos.map((m) => [m.id, m.text, m.on]),
      want: [["1", "edited on A", false]],
    },
    {
      name: "one memo: removed on one, switched on the other",
      a: (S: SavedState) => void (S.memos = []),
      b: (S: SavedState) => void (S.memos[0].on = false),
      see: (S: SavedState) => S.memos.map((m) => [m.id, m.text, m.on]),
      want: [],
    },
  ])("both running, different fields of one item: $name", async (c) => {
    const { a, b } = await pair();
    await a.change((S) => void (S.b.water = { ...S.b.water, on: true, every: 45 }));
    await b.start();
    await a.change(c.a);
    // B still shows the item as it was and changes another field of it.
    await b.change(c.b);
    expect(b.stored()._dirty).toBe(false);
    for (const d of [a, b]) {
      await d.start();
      expect(c.see(d.S)).toEqual(c.want);
    }
  });

  it("a copy of thousands of memos arrives in several writes under the body limit", async () => {
    const { backend, a } = await pair();
    const memos = Array.from({ length: 6_000 }, (_, i) => ({
      id: String(1_000_000 + i),
      text: "drink a glass of water before the next meeting starts".repeat(3).slice(0, 150),
      mode: "weekly" as const,
      date: "",
      days: [1, 2, 3, 4, 5],
      times: ["09:00", "12:30", "16:00"],
      on: true,
    }));
    backend.clear();
    await a.change((S) => void S.memos.push(...memos));
    const sent = backend.writes().filter((w) => w.path === "rpc/merge_memos");
    expect(sent.length).toBeGreaterThan(3);
    for (const w of sent) expect(w.bytes).toBeLessThan(Math.min(accountWriteLimit + 1_024, bodyLimit));
    expect(backend.tables.memos.length).toBe(6_001);
    expect(a.stored()._dirty).toBe(false);
  });

  it("a failed batch is retried alone: what the account took is not sent again", async () => {
    const { backend, a } = await pair();
    const memos = Array.from({ length: 3_000 }, (_, i) => ({
      id: String(1_000_000 + i),
      text: "x".repeat(150),
      mode: "once" as const,
      date: "2026-03-05",
      days: [],
      times: ["09:00"],
      on: true,
    }));
    backend.clear();
    const sentIds = () =>
      backend
        .writes()
        .filter((w) => w.path === "rpc/merge_memos")
        .flatMap((w) => (w.body as { p_changes: Array<{ memo: { id: string } }> }).p_changes.map((c) => c.memo.id));
    // The second batch fails, once.
    let batches = 0;
    backend.onRequest = (s) => {
      if (s.path === "rpc/merge_memos" && ++batches === 2) backend.replies.set(s.path, { status: 503, body: {} });
      else backend.replies.delete("rpc/merge_memos");
    };
    a.S.memos.push(...memos);
    a.S.target = 12;
    a.sync.save(a.S);
    await settle(1_500);
    const firstTry = sentIds();
    expect(backend.tables.settings[0].streak_target).toBe(12);
    expect(a.stored()._dirty).toBe(true);
    expect(a.stored()._base.memos.length).toBeGreaterThan(1);
    backend.clear();
    await settle(15_000);
    const retried = sentIds();
    expect(backend.writes().map((w) => w.path)).not.toContain("rpc/merge_settings");
    // Each memo reached the account exactly once, apart from the one batch that failed.
    // The first batch went through; the retry starts at the one that failed and sends each memo once.
    const took = new Set(firstTry.slice(0, firstTry.length / 2));
    expect(batches).toBeGreaterThan(3);
    expect(retried.filter((id) => took.has(id))).toEqual([]);
    expect(new Set(retried).size).toBe(retried.length);
    expect(took.size + retried.length).toBe(3_000);
    expect(backend.tables.memos.length).toBe(3_001);
    expect(a.stored()._dirty).toBe(false);
  });

  it("flush sends the waiting change at once and resolves when it is done, or has failed", async () => {
    const { backend, a } = await pair();
    a.S.sound = false;
    a.sync.save(a.S);
    await a.sync.flush(a.S);
    expect(backend.tables.settings[0].sound).toBe(false);
    expect(a.stored()._dirty).toBe(false);
    backend.replies.set("POST rpc/merge_settings", { status: 500, body: { message: "down" } });
    a.S.sound = true;
    a.sync.save(a.S);
    await a.sync.flush(a.S);
    expect(a.stored()._dirty).toBe(true);
    // Nothing waiting: nothing is sent.
    backend.replies.clear();
    await settle(15_000);
    backend.clear();
    await a.sync.flush(a.S);
    expect(backend.sent).toEqual([]);
  });
});
