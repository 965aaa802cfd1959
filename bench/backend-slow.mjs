// A normal client's latency while many slow clients are connected: holds COUNT connections to
// the backend open (half idle, half trickling a header a byte at a time), then times REQUESTS
// reads of one user's settings, half on one kept-alive connection and half on fresh ones.
// Loopback only; bounded in count and in time (well under the server's request time).
//
//   node bench/backend-slow.mjs URL KEY USERS_FILE COUNT REQUESTS
import { readFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";

const [url, key, usersFile, count, requests] = process.argv.slice(2);
const { hostname, port } = new URL(url);
if (hostname !== "127.0.0.1") throw new Error("loopback only");
const [uid, , token] = readFileSync(usersFile, "utf8").split("\n")[0].split(" ");

const held = [];
for (let i = 0; i < Number(count); i++) {
  const s = net.connect({ host: hostname, port: Number(port) });
  s.on("error", () => {});
  if (i % 2) s.write("GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  held.push(s);
}
await new Promise((r) => setTimeout(r, 300));
const trickle = setInterval(() => held.forEach((s, i) => i % 2 && s.write("x")), 200);

const keepAlive = new http.Agent({ keepAlive: true, maxSockets: 1 });
function read(agent) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const req = http.get(
      `${url}/rest/v1/settings?select=*&user_id=eq.${uid}`,
      {
        agent,
        headers: { apikey: key, authorization: `Bearer ${token}`, "accept-profile": "pelliwig_app" },
        timeout: 5000,
      },
      (res) => {
        res.resume();
        res.on("end", () => resolve(res.statusCode === 200 ? Number(process.hrtime.bigint() - started) / 1e6 : null));
      },
    );
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve(null));
  });
}

const times = [];
let failed = 0;
for (let i = 0; i < Number(requests); i++) {
  const ms = await read(i % 2 ? keepAlive : false);
  if (ms === null) failed++;
  else times.push(ms);
}
clearInterval(trickle);
held.forEach((s) => s.destroy());
keepAlive.destroy();

times.sort((a, b) => a - b);
const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2) : "-");
console.log(
  `normal client with ${count} slow/idle connections open: ${times.length} reads, p50 ${at(0.5)} ms, ` +
    `p99 ${at(0.99)} ms, max ${at(1)} ms, ${failed} failed`,
);
