// Signs N users up through the local backend (codes read from its outbox) and prints one line
// per user: user id, session id, access token.
import { readdirSync, readFileSync } from "node:fs";
import { randomBytes } from "node:crypto";

const [url, key, outbox, count] = process.argv.slice(2);
const headers = { apikey: key, "content-type": "application/json" };

function codeFor(email) {
  for (const n of readdirSync(outbox).sort().reverse()) {
    const text = readFileSync(`${outbox}/${n}`, "utf8");
    if (text.includes(`\r\nTo: ${email}\r\n`)) return /code is (\d{6})/.exec(text)[1];
  }
  throw new Error(`no mail for ${email}`);
}

for (let i = 0; i < Number(count); i++) {
  const email = `bench-${i}-${randomBytes(4).toString("hex")}@example.com`;
  let r = await fetch(`${url}/auth/v1/otp`, {
    method: "POST",
    headers,
    body: JSON.stringify({ email, create_user: true }),
  });
  if (!r.ok) throw new Error(`otp: ${r.status} ${await r.text()}`);
  r = await fetch(`${url}/auth/v1/verify`, {
    method: "POST",
    headers,
    body: JSON.stringify({ email, token: codeFor(email), type: "email" }),
  });
  if (!r.ok) throw new Error(`verify: ${r.status} ${await r.text()}`);
  const s = await r.json();
  const claims = JSON.parse(Buffer.from(s.access_token.split(".")[1], "base64url").toString());
  console.log(`${s.user.id} ${claims.session_id} ${s.access_token}`);
}
