// Refused sign-ins against a signed-in user's reads, in one run: first one account's heavy writes
// (32 parallel 8,000-row upserts) while six wrong codes are tried, so that a server which learns
// the cost of a refusal from busy moments has learnt it; then, on the idle server, one refused
// code for an address without a code, and a flood of them while another user reads their
// settings (on a thread of its own, so that the flood's answers do not delay it here). Prints the
// reads' latency idle and during the flood, and their ratio; and the same for a flood of health
// requests, which is what so many connections at once cost anyway.
// Loopback only; bounded in count and in time.
//
//   node bench/backend-verify-flood.mjs URL KEY OUTBOX USERS_FILE FLOOD
import { readdirSync, readFileSync } from "node:fs";
import http from "node:http";
import { randomBytes } from "node:crypto";
import { isMainThread, parentPort, Worker } from "node:worker_threads";

const [url, key, outbox, usersFile, flood] = process.argv.slice(2);
const { hostname, port } = new URL(url);
if (hostname !== "127.0.0.1") throw new Error("loopback only");
const users = readFileSync(usersFile, "utf8")
  .trim()
  .split("\n")
  .map((l) => l.split(" "));
const [readerId, , readerToken] = users[0];
const [writerId, , writerToken] = users[1];
const limitMs = 60000;

function request(method, path, headers, body, agent = false) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const req = http.request(
      { host: hostname, port, method, path, agent, headers: { apikey: key, ...headers }, timeout: limitMs },
      (res) => {
        res.resume();
        res.on("end", () => resolve({ status: res.statusCode, ms: Number(process.hrtime.bigint() - started) / 1e6 }));
      },
    );
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve({ status: 0, ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    req.end(body);
  });
}

const json = { "content-type": "application/json" };
const verify = (email, token) =>
  request("POST", "/auth/v1/verify", json, JSON.stringify({ email, token, type: "email" }));
const freshEmail = (tag) => `${tag}-${randomBytes(6).toString("hex")}@example.com`;
const readAgent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const read = () =>
  request(
    "GET",
    `/rest/v1/settings?select=*&user_id=eq.${readerId}`,
    { authorization: `Bearer ${readerToken}`, "accept-profile": "pelliwig_app" },
    undefined,
    readAgent,
  );

// The reader's thread: reads one after another until told to stop, then hands back the times.
if (!isMainThread) {
  const times = [];
  let reading = true;
  parentPort.once("message", () => (reading = false));
  parentPort.postMessage("ready");
  while (reading) times.push((await read()).ms);
  readAgent.destroy();
  parentPort.postMessage(times);
  process.exit(0);
}

function codeFor(email) {
  for (const n of readdirSync(outbox).sort().reverse()) {
    const text = readFileSync(`${outbox}/${n}`, "utf8");
    if (text.includes(`\r\nTo: ${email}\r\n`)) return /code is (\d{6})/.exec(text)[1];
  }
  throw new Error(`no mail for ${email}`);
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const at = (xs, q) => (xs.length ? sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))] : NaN);
const f = (ms) => (Number.isFinite(ms) ? ms.toFixed(1) : "-");

// Idle: the reader's latency and a refused code for an address without one.
const idleReads = [];
for (let i = 0; i < 50; i++) idleReads.push((await read()).ms);
const idleRefusal = (await verify(freshEmail("nocode"), "000000")).ms;

// Heavy writes by one account while six wrong codes are tried on a live code.
const target = freshEmail("target");
await request("POST", "/auth/v1/otp", json, JSON.stringify({ email: target, create_user: true }));
const wrong = codeFor(target) === "000000" ? "111111" : "000000";
const rows = [];
for (let d = 0; d < 2000; d++)
  for (const w of ["stretch", "water", "eyes", "posture"])
    rows.push({ user_id: writerId, day: `d${String(d).padStart(5, "0")}`, wuggle: w, done: d, skipped: 1 });
const rowsBody = JSON.stringify(rows);
const writeHeaders = {
  ...json,
  authorization: `Bearer ${writerToken}`,
  "content-profile": "pelliwig_app",
  prefer: "resolution=merge-duplicates",
};
const writeUntil = Date.now() + 3000;
const writer = async () => {
  while (Date.now() < writeUntil) await request("POST", "/rest/v1/day_tallies", writeHeaders, rowsBody);
};
const writers = Array.from({ length: 32 }, writer);
await new Promise((r) => setTimeout(r, 500));
for (let i = 0; i < 6; i++) await verify(target, wrong);
await Promise.all(writers);
await new Promise((r) => setTimeout(r, 500));
const afterWrites = (await verify(freshEmail("nocode"), "000000")).ms;

// A flood of requests at once while the reader, on a thread of its own, reads.
async function during(send) {
  const reader = new Worker(new URL(import.meta.url), { workerData: "reader", argv: process.argv.slice(2) });
  await new Promise((r) => reader.once("message", r));
  const started = Date.now();
  const answers = await Promise.all(Array.from({ length: Number(flood) }, send));
  const ms = Date.now() - started;
  reader.postMessage("stop");
  const reads = await new Promise((r) => reader.once("message", r));
  const byStatus = {};
  for (const a of answers) byStatus[a.status] = (byStatus[a.status] ?? 0) + 1;
  const statuses = Object.entries(byStatus)
    .map(([s, n]) => `${n}x ${s}`)
    .join(", ");
  return { ms, reads, statuses };
}
const idleP50 = at(idleReads, 0.5);
const line = (what, r) =>
  `${flood} ${what} at once (${r.statuses}) took ${r.ms} ms; another user's ${r.reads.length} reads meanwhile: ` +
  `p50 ${f(at(r.reads, 0.5))} ms, max ${f(at(r.reads, 1))} ms = ${f(at(r.reads, 1) / idleP50)}x the idle p50 (${f(idleP50)} ms)`;
// What so many connections cost the reader anyway, then the refused codes.
const health = await during(() => request("GET", "/auth/v1/health", {}, undefined));
const refused = await during(() => verify(freshEmail("flood"), "000000"));
readAgent.destroy();

console.log(
  `refused code without a live code: idle ${f(idleRefusal)} ms, after heavy writes and six wrong codes ${f(afterWrites)} ms`,
);
console.log(line("health requests", health));
console.log(line("refused codes", refused));
