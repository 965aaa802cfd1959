// Drives the local backend with the real client library, the way the page uses it: sign-up by
// e-mail code (the code read from the outbox), refresh, the account's reads and writes in the
// schema "pelliwig_app", the remote procedures and sign-out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { randomBytes } from "node:crypto";
import { execFileSync, spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { createClient } from "@supabase/supabase-js";

const url = process.env.PELLIWIG_TEST_URL;
const key = process.env.PELLIWIG_TEST_KEY;
const outbox = process.env.PELLIWIG_TEST_OUTBOX;
const skip = !url || !key || !outbox ? "run through scripts/suites/backend" : false;
const target = "http://127.0.0.1:5173/";

function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => void m.set(k, v),
    removeItem: (k) => void m.delete(k),
  };
}

// One client per page load, set up as the page sets it up.
function pageClient({ at = url, fetch: fetchWith = undefined } = {}) {
  const events = [];
  const client = createClient(at, key, {
    db: { schema: "pelliwig_app" },
    global: fetchWith ? { fetch: fetchWith } : {},
    // Node 20 has no WebSocket; the page never opens a realtime channel, so none is needed.
    realtime: {
      transport: class NoRealtime {
        constructor() {
          throw new Error("realtime is not used");
        }
      },
    },
    auth: {
      flowType: "pkce",
      persistSession: true,
      detectSessionInUrl: false,
      autoRefreshToken: false,
      storage: memoryStorage(),
    },
  });
  client.auth.onAuthStateChange((event) => events.push(event));
  return { client, events };
}

const freshEmail = (tag) => `${tag}-${randomBytes(6).toString("hex")}@example.com`;

function newestMail(address, box = outbox) {
  const names = readdirSync(box).sort().reverse();
  for (const n of names) {
    const text = readFileSync(`${box}/${n}`, "utf8");
    if (text.includes(`\r\nTo: ${address}\r\n`)) return text;
  }
  return "";
}

async function signIn(client, email, box = outbox) {
  const sent = await client.auth.signInWithOtp({
    email,
    options: { emailRedirectTo: target, shouldCreateUser: true, data: { app: "pelliwig_app" } },
  });
  assert.equal(sent.error, null);
  const code = /code is (\d{6})/.exec(newestMail(email, box))?.[1];
  assert.ok(code, "the mail carries a six-digit code");
  const { data, error } = await client.auth.verifyOtp({ email, token: code, type: "email" });
  assert.equal(error, null);
  return data.session;
}

test("sign-up with an e-mail code gives a session and reports it", { skip }, async () => {
  const { client, events } = pageClient();
  const email = freshEmail("contract");
  const session = await signIn(client, email);
  // What a person does locally: read the mail with the backend script.
  const script = fileURLToPath(new URL("../../scripts/backend", import.meta.url));
  const mail = execFileSync(script, ["mail", email.toUpperCase()], { encoding: "utf8" });
  assert.match(mail, /^Subject: Your Pelliwig sign-in code$/m);
  assert.match(mail, /code is \d{6}\./);
  assert.equal(session.user.email, email);
  assert.equal(session.user.user_metadata.app, "pelliwig_app");
  assert.equal(typeof session.expires_at, "number");
  assert.ok(events.includes("SIGNED_IN"));
  const { data, error } = await client.auth.getUser();
  assert.equal(error, null);
  assert.equal(data.user.id, session.user.id);

  const wrong = await client.auth.verifyOtp({ email, token: "000000", type: "email" });
  assert.ok(wrong.error, "a used or wrong code is refused");
});

test("a code request that may not create an account says sign-ups are not allowed", { skip }, async () => {
  const { client } = pageClient();
  const { error } = await client.auth.signInWithOtp({
    email: freshEmail("nobody"),
    options: { shouldCreateUser: false },
  });
  assert.ok(error);
  assert.match(error.message, /signups not allowed/i);
});

test("refresh rotates the refresh token and the old one stops working", { skip }, async () => {
  const { client, events } = pageClient();
  const first = await signIn(client, freshEmail("refresh"));
  const { data, error } = await client.auth.refreshSession();
  assert.equal(error, null);
  assert.notEqual(data.session.refresh_token, first.refresh_token);
  assert.ok(events.includes("TOKEN_REFRESHED"));

  const other = pageClient().client;
  const old = await other.auth.refreshSession({ refresh_token: first.refresh_token });
  assert.ok(old.error);
});

test("the account reads and writes the page makes, as its own user only", { skip }, async () => {
  const { client } = pageClient();
  const session = await signIn(client, freshEmail("sync"));
  const uid = session.user.id;

  assert.equal((await client.rpc("join")).error, null);
  const empty = await client.from("settings").select("*").eq("user_id", uid).maybeSingle();
  assert.equal(empty.error, null);
  assert.equal(empty.data, null, "no row reads as null, not an error");

  const stamp = new Date().toISOString();
  const settings = {
    user_id: uid,
    work: { on: true, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] },
    wuggles: { water: { on: true, every: 45 }, clock: { on: true, at: "17:30", days: [1, 5] } },
    streak_target: 5,
    sound: false,
    hats: true,
    timezone: "Europe/Berlin",
    updated_at: stamp,
  };
  assert.equal((await client.from("settings").upsert(settings)).error, null);
  const back = await client.from("settings").select("*").eq("user_id", uid).maybeSingle();
  assert.equal(back.error, null);
  assert.deepEqual(back.data.work, settings.work);
  assert.deepEqual(back.data.wuggles, settings.wuggles);
  assert.equal(back.data.streak_target, 5);
  assert.equal(back.data.sound, false);

  const memos = ["tea", "walk, (outside)", 'stand "up"'].map((text, i) => ({
    user_id: uid,
    id: `m${i}, ${i}`,
    text,
    mode: "weekly",
    date: null,
    days: [1, 3],
    times: ["10:00"],
    enabled: true,
    updated_at: stamp,
  }));
  assert.equal((await client.from("memos").upsert(memos)).error, null);
  const tallies = ["stretch", "water", "eyes", "posture"].map((wuggle, i) => ({
    user_id: uid,
    day: "2026-01-05",
    wuggle,
    done: i,
    skipped: 0,
  }));
  assert.equal((await client.from("day_tallies").upsert(tallies)).error, null);
  assert.equal((await client.from("day_tallies").upsert([{ ...tallies[1], done: 9 }])).error, null);
  assert.equal(
    (
      await client.from("day_summary").upsert([
        { user_id: uid, day: "2025-01-01", target_hit: true, best_streak: 3 },
        { user_id: uid, day: "2026-01-05", target_hit: true, best_streak: 3 },
      ])
    ).error,
    null,
  );
  assert.equal(
    (
      await client.from("streaks").upsert({
        user_id: uid,
        current: 2,
        current_day: "2026-01-05",
        best: 4,
        last_perfect_week: null,
        updated_at: stamp,
      })
    ).error,
    null,
  );

  const days = await client
    .from("day_tallies")
    .select("day,wuggle,done,skipped")
    .eq("user_id", uid)
    .gte("day", "2025-12-01");
  assert.equal(days.error, null);
  assert.equal(days.data.length, 4);
  assert.equal(days.data.find((r) => r.wuggle === "water").done, 9, "upsert merged on the key");
  const hits = await client.from("day_summary").select("day,target_hit").eq("user_id", uid).gte("day", "2025-12-01");
  assert.deepEqual(hits.data, [{ day: "2026-01-05", target_hit: true }]);

  const del = await client.from("memos").delete().eq("user_id", uid).in("id", ["m0, 0", "m2, 2"]);
  assert.equal(del.error, null);
  const left = await client.from("memos").select("*").eq("user_id", uid);
  assert.deepEqual(
    left.data.map((m) => m.text),
    ["walk, (outside)"],
  );
  const streak = await client.from("streaks").select("*").eq("user_id", uid).maybeSingle();
  assert.equal(streak.data.best, 4);

  assert.equal((await client.rpc("seen")).error, null);
  const plan = [{ wuggle: "water", due_at: "2026-12-20T10:00:00.000Z", title: "Vozi says: Water time!", body: "Sip" }];
  assert.equal((await client.rpc("set_reminders", { p_items: plan })).error, null);
  assert.equal((await client.rpc("set_reminders", { p_items: [] })).error, null);
  const tooMany = Array.from({ length: 201 }, () => plan[0]);
  const refused = await client.rpc("set_reminders", { p_items: tooMany });
  assert.ok(refused.error);
  assert.match(refused.error.message, /200/);
  assert.equal(
    (
      await client.rpc("save_push_subscription", {
        p_endpoint: "https://push.example/abc",
        p_p256dh: "BExample_key-1",
        p_auth: "auth_secret",
        p_device: "Chrome on Linux",
      })
    ).error,
    null,
  );

  // Another user sees none of it and cannot write in this user's name.
  const stranger = pageClient().client;
  await signIn(stranger, freshEmail("stranger"));
  const peek = await stranger.from("settings").select("*").eq("user_id", uid).maybeSingle();
  assert.equal(peek.error, null);
  assert.equal(peek.data, null);
  const forge = await stranger.from("settings").upsert({ ...settings, sound: true });
  assert.ok(forge.error);
  const still = await client.from("settings").select("sound").eq("user_id", uid).maybeSingle();
  assert.equal(still.data.sound, false);
});

test("merge_settings lays each changed field over the account's, the rest stays", { skip }, async () => {
  const { client } = pageClient();
  const uid = (await signIn(client, freshEmail("merge-settings"))).user.id;
  const read = async () => (await client.from("settings").select("*").eq("user_id", uid).maybeSingle()).data;
  const merge = (p_changes) => client.rpc("merge_settings", { p_changes });

  // No row yet: the changes make one.
  const work = { on: true, start: "09:00", end: "17:30", days: [1, 2, 3, 4, 5] };
  const wuggles = { water: { on: true, every: 45 }, clock: { on: true, at: "17:30", days: [1, 5] } };
  assert.equal(
    (await merge({ work, wuggles, streak_target: 10, sound: true, hats: true, timezone: "UTC" })).error,
    null,
  );
  assert.deepEqual((await read()).wuggles, wuggles);

  // Two devices, each with a stale view, change different fields of one item.
  const steps = [
    { work: { on: false }, timezone: "Europe/Berlin" },
    { work: { end: "18:30" } },
    { wuggles: { water: { on: false } } },
    { wuggles: { water: { every: 50 }, eyes: { every: 25 } } },
    { sound: false },
    { wuggles: {} },
  ];
  for (const c of steps) assert.equal((await merge(c)).error, null, JSON.stringify(c));
  const row = await read();
  assert.deepEqual(row.work, { on: false, start: "09:00", end: "18:30", days: [1, 2, 3, 4, 5] });
  assert.deepEqual(row.wuggles, {
    water: { on: false, every: 50 },
    clock: { on: true, at: "17:30", days: [1, 5] },
    eyes: { every: 25 },
  });
  assert.deepEqual([row.streak_target, row.sound, row.hats, row.timezone], [10, false, true, "Europe/Berlin"]);

  // Stored junk in place of an object counts as empty.
  assert.equal((await client.from("settings").upsert({ user_id: uid, work: "junk" })).error, null);
  assert.equal((await merge({ work: { start: "08:00" } })).error, null);
  assert.deepEqual((await read()).work, { start: "08:00" });

  for (const bad of [null, [], { colour: "red" }, { work: [1] }, { wuggles: { water: true } }]) {
    const refused = await merge(bad);
    assert.ok(refused.error, JSON.stringify(bad));
    assert.equal(refused.error.code, "22023");
  }
});

test("merges of two devices at once keep both changes", { skip }, async () => {
  const a = pageClient().client;
  const email = freshEmail("merge-race");
  const uid = (await signIn(a, email)).user.id;
  const b = pageClient().client;
  await signIn(b, email);
  const wuggles = Object.fromEntries(
    ["stretch", "water", "eyes", "posture"].map((id) => [id, { on: true, every: 30 }]),
  );
  assert.equal((await a.rpc("merge_settings", { p_changes: { wuggles } })).error, null);
  // Each device switches a different wuggle off and counts a different Done, many times over.
  const writes = [];
  for (let i = 0; i < 20; i++) {
    const [da, db] = [i % 2 ? "stretch" : "water", i % 2 ? "eyes" : "posture"];
    writes.push(a.rpc("merge_settings", { p_changes: { wuggles: { [da]: { every: 40 + i } } } }));
    writes.push(b.rpc("merge_settings", { p_changes: { wuggles: { [db]: { on: false } } } }));
    writes.push(a.rpc("merge_tallies", { p_rows: [{ day: "2026-02-02", wuggle: "water", done: i, skipped: 0 }] }));
    writes.push(b.rpc("merge_tallies", { p_rows: [{ day: "2026-02-02", wuggle: "water", done: 0, skipped: i }] }));
  }
  for (const w of await Promise.all(writes)) assert.equal(w.error, null);
  const row = (await a.from("settings").select("wuggles").eq("user_id", uid).maybeSingle()).data;
  // Which of one device's own writes lands last is up to the network; no field of the other's is lost.
  const { stretch, water, eyes, posture } = row.wuggles;
  assert.deepEqual(
    [stretch.on, water.on, eyes, posture],
    [true, true, { on: false, every: 30 }, { on: false, every: 30 }],
  );
  assert.ok(stretch.every > 40 && water.every > 39, JSON.stringify(row.wuggles));
  const t = (await a.from("day_tallies").select("done,skipped").eq("user_id", uid).eq("day", "2026-02-02")).data;
  assert.deepEqual(t, [{ done: 19, skipped: 19 }]);
});

test("merge_memos changes only the given fields; a switch alone never brings a removed memo back", {
  skip,
}, async () => {
  const { client } = pageClient();
  const uid = (await signIn(client, freshEmail("merge-memos"))).user.id;
  const read = async () =>
    Object.fromEntries(
      (await client.from("memos").select("*").eq("user_id", uid)).data.map((m) => [
        m.id,
        { text: m.text, mode: m.mode, date: m.date, days: m.days, times: m.times, enabled: m.enabled },
      ]),
    );
  const merge = (p_changes, p_removed = []) => client.rpc("merge_memos", { p_changes, p_removed });
  const memo = (id, more = {}) => ({
    id,
    text: "tea",
    mode: "weekly",
    date: null,
    days: [1, 3],
    times: ["10:00"],
    enabled: true,
    ...more,
  });
  const all = ["text", "mode", "date", "days", "times", "enabled"];
  const added = ["a", "b", "c", "d, (odd)"].map((id) => ({ memo: memo(id), fields: all, create: true }));
  assert.equal((await merge(added)).error, null);

  // A stale device sends its whole memo, but only what it changed is taken.
  assert.equal((await merge([{ memo: memo("a", { text: "green tea" }), fields: ["text"], create: true }])).error, null);
  assert.equal(
    (await merge([{ memo: memo("a", { enabled: false }), fields: ["enabled"], create: false }])).error,
    null,
  );
  // Removed on one device; the other only flips its switch, or edits its text.
  assert.equal((await merge([], ["b", "c", "d, (odd)"])).error, null);
  const late = [
    { memo: memo("b", { enabled: false }), fields: ["enabled"], create: false },
    { memo: memo("c", { text: "water" }), fields: ["text"], create: true },
  ];
  assert.equal((await merge(late)).error, null);
  const { id: _a, ...a } = memo("a", { text: "green tea", enabled: false });
  const { id: _c, ...c } = memo("c", { text: "water" });
  assert.deepEqual(await read(), { a, c });

  for (const [changes, removed] of [
    [null, []],
    [[], null],
    [[{ memo: { text: "x" }, fields: [], create: true }], []],
    [[{ memo: memo("e"), fields: "text", create: true }], []],
    [[], [1]],
  ]) {
    const refused = await merge(changes, removed);
    assert.ok(refused.error, JSON.stringify([changes, removed]));
    assert.equal(refused.error.code, "22023");
  }
});

test("the merge procedures act on the caller's rows only and refuse the anonymous", { skip }, async () => {
  const { client } = pageClient();
  const uid = (await signIn(client, freshEmail("merge-owner"))).user.id;
  const memo = { id: "m", text: "mine", mode: "once", date: null, days: [], times: [], enabled: true };
  const all = ["text", "mode", "date", "days", "times", "enabled"];
  await client.rpc("merge_memos", { p_changes: [{ memo, fields: all, create: true }], p_removed: [] });
  await client.rpc("merge_settings", { p_changes: { sound: true } });
  await client.rpc("merge_tallies", { p_rows: [{ day: "2026-02-02", wuggle: "water", done: 1, skipped: 0 }] });

  const stranger = pageClient().client;
  await signIn(stranger, freshEmail("merge-stranger"));
  const other = { ...memo, text: "theirs", user_id: uid };
  assert.equal(
    (await stranger.rpc("merge_memos", { p_changes: [{ memo: other, fields: all, create: true }], p_removed: ["m"] }))
      .error,
    null,
  );
  assert.equal((await stranger.rpc("merge_settings", { p_changes: { sound: false } })).error, null);
  assert.equal(
    (
      await stranger.rpc("merge_tallies", {
        p_rows: [{ day: "2026-02-02", wuggle: "water", done: 5, skipped: 0, user_id: uid }],
      })
    ).error,
    null,
  );
  assert.deepEqual((await client.from("memos").select("text").eq("user_id", uid)).data, [{ text: "mine" }]);
  assert.deepEqual((await client.from("settings").select("sound").eq("user_id", uid)).data, [{ sound: true }]);
  assert.deepEqual((await client.from("day_tallies").select("done").eq("user_id", uid)).data, [{ done: 1 }]);

  const anon = pageClient().client;
  for (const [fn, args] of [
    ["merge_settings", { p_changes: { sound: false } }],
    ["merge_memos", { p_changes: [], p_removed: ["m"] }],
    ["merge_tallies", { p_rows: [] }],
  ]) {
    assert.ok((await anon.rpc(fn, args)).error, fn);
  }
});

test("a long history reads page by page in key order, with the whole count", { skip }, async () => {
  const { client } = pageClient();
  const session = await signIn(client, freshEmail("pages"));
  const uid = session.user.id;
  const rows = [];
  for (let d = 1; d <= 25; d++)
    for (const wuggle of ["water", "eyes"])
      rows.push({ user_id: uid, day: `2026-02-${String(d).padStart(2, "0")}`, wuggle, done: d, skipped: 0 });
  assert.equal((await client.from("day_tallies").upsert(rows)).error, null);
  const page = (from, to) =>
    client
      .from("day_tallies")
      .select("day,wuggle", { count: "exact" })
      .eq("user_id", uid)
      .gte("day", "2026-02-01")
      .order("day")
      .order("wuggle")
      .range(from, to);
  const first = await page(0, 19);
  assert.equal(first.error, null);
  assert.equal(first.status, 206, "more rows remain");
  assert.equal(first.count, 50);
  assert.deepEqual(first.data.slice(0, 3), [
    { day: "2026-02-01", wuggle: "eyes" },
    { day: "2026-02-01", wuggle: "water" },
    { day: "2026-02-02", wuggle: "eyes" },
  ]);
  const last = await page(40, 59);
  assert.equal(last.status, 206, "a part, if the last one");
  assert.equal(last.data.length, 10);
  assert.deepEqual(last.data.at(-1), { day: "2026-02-25", wuggle: "water" });
  const whole = await page(0, 99);
  assert.equal(whole.status, 200);
  assert.equal(whole.data.length, 50);
  const beyond = await page(60, 79);
  assert.equal(beyond.error?.code, "PGRST103");
});

test("the e-mail link completes a PKCE sign-in", { skip }, async () => {
  const { client } = pageClient();
  const email = freshEmail("link");
  const sent = await client.auth.signInWithOtp({ email, options: { emailRedirectTo: target } });
  assert.equal(sent.error, null);
  const link = /(http:\/\/\S+\/auth\/v1\/verify\?\S+)/.exec(newestMail(email))?.[1];
  assert.ok(link);
  const answer = await fetch(link, { redirect: "manual" });
  assert.equal(answer.status, 303);
  const code = new URL(answer.headers.get("location")).searchParams.get("code");
  assert.ok(code);
  const { data, error } = await client.auth.exchangeCodeForSession(code);
  assert.equal(error, null);
  assert.equal(data.session.user.email, email);
});

test("sign-out with the default scope ends the sessions on every device", { skip }, async () => {
  const email = freshEmail("signout");
  const here = pageClient().client;
  const there = pageClient().client;
  await signIn(here, email);
  const far = await signIn(there, email);
  assert.equal((await there.from("settings").select("*")).error, null);

  const out = await here.auth.signOut();
  assert.equal(out.error, null);
  assert.equal((await here.auth.getSession()).data.session, null);
  assert.ok((await there.auth.getUser()).error, "the other device is signed out too");
  assert.ok((await there.from("settings").select("*")).error);
  const again = await pageClient().client.auth.refreshSession({ refresh_token: far.refresh_token });
  assert.ok(again.error);
});

test("the backend script: a second start is harmless, env names the address and key", { skip }, () => {
  const script = fileURLToPath(new URL("../../scripts/backend", import.meta.url));
  const again = execFileSync(script, ["start"], { encoding: "utf8" });
  assert.match(again, /already running/);
  const env = execFileSync(script, ["env"], { encoding: "utf8" });
  assert.ok(env.includes(`BACKEND_URL=${url}\n`), env);
  assert.ok(env.includes(`BACKEND_KEY=${key}\n`), env);
});

const freePort = () =>
  new Promise((done) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });

// A server of its own on the suite's database, with the default refresh grace (the suite's
// server has none).
async function ownServer() {
  const dir = mkdtempSync("/tmp/pelliwig-contract.");
  writeFileSync(`${dir}/secret`, randomBytes(48).toString("base64url"));
  const port = await freePort();
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("PELLIWIG_BACKEND_")));
  const child = spawn(`${process.env.BIN}/pelliwig-backend`, [], {
    env: {
      ...env,
      PELLIWIG_BACKEND_DB: process.env.PELLIWIG_TEST_DB,
      PELLIWIG_BACKEND_JWT_SECRET_FILE: `${dir}/secret`,
      PELLIWIG_BACKEND_PUBLIC_KEY: key,
      PELLIWIG_BACKEND_OUTBOX: `${dir}/outbox`,
      PELLIWIG_BACKEND_PORT: String(port),
      // The suite's code requests all come from this user.
      PELLIWIG_BACKEND_OTP_PER_CLIENT_PER_HOUR: "100000",
    },
    stdio: "ignore",
  });
  const at = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    if (
      await fetch(`${at}/auth/v1/health`).then(
        (r) => r.ok,
        () => false,
      )
    )
      break;
    await new Promise((r) => setTimeout(r, 25));
  }
  return {
    url: at,
    outbox: `${dir}/outbox`,
    stop: () => {
      child.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

test("a refresh whose answers are lost for 12 s is retried by the client into the same session", {
  skip: skip || !process.env.BIN || !process.env.PELLIWIG_TEST_DB ? "run through scripts/suites/backend" : false,
}, async () => {
  const server = await ownServer();
  try {
    // The answers to refreshes are dropped on the way back, as a flaky network does; the
    // server has seen (and rotated on) the first one.
    let dropUntil = 0;
    let refreshes = 0;
    const flaky = async (input, init) => {
      const answer = await fetch(input, init);
      if (String(input).includes("grant_type=refresh_token")) {
        refreshes++;
        if (Date.now() < dropUntil) {
          await answer.arrayBuffer();
          throw new TypeError("fetch failed");
        }
      }
      return answer;
    };
    const { client } = pageClient({ at: server.url, fetch: flaky });
    const first = await signIn(client, freshEmail("flaky"), server.outbox);
    dropUntil = Date.now() + 12000;
    const { data, error } = await client.auth.refreshSession();
    assert.equal(error, null, "the retry after the lost answers went through");
    assert.ok(refreshes > 1);
    assert.notEqual(data.session.refresh_token, first.refresh_token);
    assert.equal((await client.from("settings").select("*")).error, null, "the session lives on");
  } finally {
    server.stop();
  }
});
