// The server's memory through a run of large and hostile bodies: objects of 20,000 keys,
// lists nested 100,000 deep, strings of 1 MB and upserts of 8,000 rows, sent by CONNECTIONS
// clients at once for ROUNDS rounds, to the data and the auth API. Prints the server's resident
// memory at the start, its peak during the run and after it (once a moment has passed).
// Loopback only; bounded in count.
//
//   node bench/backend-memory.mjs URL KEY USERS_FILE PID CONNECTIONS ROUNDS
import { readFileSync } from "node:fs";
import http from "node:http";

const [url, key, usersFile, pid, connections, rounds] = process.argv.slice(2);
const { hostname } = new URL(url);
if (hostname !== "127.0.0.1") throw new Error("loopback only");
const users = readFileSync(usersFile, "utf8")
  .trim()
  .split("\n")
  .map((l) => l.split(" "));

const rssMiB = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const wide = (n) => `{${Array.from({ length: n }, (_, i) => `"k${i}":${i}`).join(",")}}`;
const deep = `${"[".repeat(100_000)}${"]".repeat(100_000)}`;
const megabyte = "x".repeat(1_000_000);
// 500 days of 16 wuggles: every row its own key.
const tallies = (uid) =>
  JSON.stringify(
    Array.from({ length: 8_000 }, (_, i) => ({
      user_id: uid,
      day: new Date(Date.UTC(2020, 0, 1) + (i % 500) * 86_400_000).toISOString().slice(0, 10),
      wuggle: `w${Math.floor(i / 500)}`,
      done: i,
      skipped: 1,
    })),
  );

// Each kind: path and body for a user. The upserts are what the page may really send.
const kinds = [
  ["/rest/v1/settings", () => wide(20_000)],
  ["/rest/v1/rpc/seen", () => wide(20_000)],
  ["/auth/v1/otp", () => `{"email":"wide@example.com","data":${wide(20_000)}}`],
  ["/rest/v1/settings", () => `{"work":${deep}}`],
  ["/auth/v1/otp", () => `{"email":"deep@example.com","data":${deep}}`],
  ["/rest/v1/memos", (uid) => JSON.stringify({ user_id: uid, id: "big", text: megabyte })],
  ["/auth/v1/otp", () => JSON.stringify({ email: "long@example.com", data: { x: megabyte } })],
  ["/rest/v1/day_tallies", (uid) => tallies(uid)],
];

const agent = new http.Agent({ keepAlive: true, maxSockets: Number(connections) });
function post(path, body, token) {
  return new Promise((resolve) => {
    const req = http.request(
      `${url}${path}`,
      {
        method: "POST",
        agent,
        headers: {
          apikey: key,
          authorization: `Bearer ${token}`,
          "content-type": "application/json",
          "content-profile": "pelliwig_app",
          prefer: "resolution=merge-duplicates",
        },
        timeout: 30_000,
      },
      (res) => {
        res.resume();
        res.on("end", () => resolve(res.statusCode));
      },
    );
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve(0));
    req.end(body);
  });
}

const start = rssMiB();
let peak = start;
const sampler = setInterval(() => {
  peak = Math.max(peak, rssMiB());
}, 20);
const statuses = new Map();
let sent = 0;
await Promise.all(
  Array.from({ length: Number(connections) }, async (_, c) => {
    const [uid, , token] = users[c % users.length];
    for (let r = 0; r < Number(rounds); r++) {
      const [path, body] = kinds[(c + r) % kinds.length];
      const status = await post(path, body(uid), token);
      statuses.set(status, (statuses.get(status) ?? 0) + 1);
      sent++;
    }
  }),
);
agent.destroy();
await sleep(2000);
clearInterval(sampler);
const after = rssMiB();
const answers = [...statuses.entries()]
  .sort((a, b) => a[0] - b[0])
  .map(([s, n]) => `${s}x${n}`)
  .join(" ");
console.log(
  `memory (resident), ${sent} large or hostile bodies from ${connections} clients: start ${start.toFixed(0)} MiB, ` +
    `peak ${peak.toFixed(0)} MiB, after ${after.toFixed(0)} MiB (answers ${answers})`,
);
