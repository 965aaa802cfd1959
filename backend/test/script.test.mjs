// The backend script as a person uses it: reading a sign-in mail from a full outbox, and
// starting when another server holds the port, the run folder was copied from another
// checkout, or the server moves to another port.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { execFileSync, spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const script = fileURLToPath(new URL("../../scripts/backend", import.meta.url));

function mailFile(box, n, to, code, body = "") {
  const name = `${String(1760000000000 + n * 1000).padStart(16, "0")}-${String(n).padStart(12, "0")}.eml`;
  const text =
    `Date: Thu, 17 Dec 2026 12:00:00 +0000\r\nFrom: Pelliwig <no-reply@pelliwig.invalid>\r\nTo: ${to}\r\n` +
    `Subject: Your Pelliwig sign-in code\r\n\r\nYour Pelliwig sign-in code is ${code}.\r\n${body}`;
  writeFileSync(`${box}/${name}`, text);
}

// Runs the script with every helper program it may start counted.
function countedRun(args, env) {
  const dir = mkdtempSync("/tmp/pelliwig-count.");
  const log = `${dir}/started`;
  writeFileSync(log, "");
  for (const tool of ["awk", "grep", "sed", "tr", "cat", "head", "tail", "sort", "find", "ls"]) {
    const real = execFileSync("sh", ["-c", `command -v ${tool}`], { encoding: "utf8" }).trim();
    writeFileSync(`${dir}/${tool}`, `#!/bin/sh\necho ${tool} >>'${log}'\nexec '${real}' "$@"\n`, { mode: 0o755 });
  }
  const run = spawnSync(script, args, { env: { ...env, PATH: `${dir}:${process.env.PATH}` }, encoding: "utf8" });
  const started = readFileSync(log, "utf8").split("\n").filter(Boolean).length;
  rmSync(dir, { recursive: true, force: true });
  return { ...run, started };
}

test("mail finds the newest mail to the address by its header, without a process per mail", () => {
  const dir = mkdtempSync("/tmp/pelliwig-outbox.");
  try {
    const one = `${dir}/one`;
    const full = `${dir}/full`;
    mkdirSync(one);
    mkdirSync(full);
    mailFile(one, 1, "ann@example.com", "111111");
    for (let n = 0; n < 80; n++) mailFile(full, n, `other${n}@example.com`, "999999");
    mailFile(full, 10, "ann@example.com", "101010");
    mailFile(full, 50, "ann@example.com", "505050");
    // Newer, but only its body names the address.
    mailFile(full, 79, "bob@example.com", "797979", "To: ann@example.com\r\n");
    const env = (box) => ({ ...process.env, PELLIWIG_BACKEND_OUTBOX: box });

    const small = countedRun(["mail", "ann@example.com"], env(one));
    assert.equal(small.status, 0, small.stderr);
    assert.match(small.stdout, /code is 111111/);
    const big = countedRun(["mail", "ANN@example.com"], env(full));
    assert.equal(big.status, 0, big.stderr);
    assert.match(big.stdout, /code is 505050\.\n/);
    assert.doesNotMatch(big.stdout, /\r/);
    assert.equal(big.started, small.started, "the programs it starts do not grow with the outbox");

    const none = spawnSync(script, ["mail", "nobody@example.com"], { env: env(full), encoding: "utf8" });
    assert.equal(none.status, 1);
    assert.match(none.stderr, /no mail for nobody@example.com/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

const freePort = () =>
  new Promise((done) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });

// A folder of the test's own, open to the database's user.
const scratchDir = (prefix) => {
  const dir = mkdtempSync(prefix);
  chmodSync(dir, 0o711);
  return dir;
};

// Stops the server of the run folder env names, then removes it, its database folder and dir.
const removeRun = (env, dir) => {
  spawnSync(script, ["stop"], { env });
  const home = readFileSync(`${env.PELLIWIG_BACKEND_DIR}/pg-home`, "utf8").trim();
  if (home.startsWith("/var/tmp/pelliwig-pg.")) rmSync(home, { recursive: true, force: true });
  rmSync(dir, { recursive: true, force: true });
};

const suiteRun = process.env.PELLIWIG_BACKEND_DIR;
const suiteUrl = process.env.PELLIWIG_TEST_URL;

test("start in a copied run folder drives its own database and fails while another server holds the port", {
  skip: suiteRun && suiteUrl ? false : "run through scripts/suites/backend",
  timeout: 180000,
}, async () => {
  const dir = scratchDir("/tmp/pelliwig-copy.");
  const run = `${dir}/run`;
  mkdirSync(run);
  // What a copy of a checkout carries along: the original's database folder and server.
  copyFileSync(`${suiteRun}/pg-home`, `${run}/pg-home`);
  copyFileSync(`${suiteRun}/server.pid`, `${run}/server.pid`);
  const env = {
    ...process.env,
    PELLIWIG_BACKEND_DIR: run,
    PELLIWIG_BACKEND_PGPORT: String(await freePort()),
    PELLIWIG_BACKEND_PORT: new URL(suiteUrl).port,
  };
  try {
    const clash = spawnSync(script, ["start"], { env, encoding: "utf8" });
    assert.notEqual(clash.status, 0, `another server holds the port: ${clash.stdout}`);
    assert.match(clash.stderr, /Address already in use/);
    assert.notEqual(readFileSync(`${run}/pg-home`, "utf8"), readFileSync(`${suiteRun}/pg-home`, "utf8"));

    env.PELLIWIG_BACKEND_PORT = String(await freePort());
    const started = spawnSync(script, ["start"], { env, encoding: "utf8" });
    assert.equal(started.status, 0, started.stderr);
    const users = execFileSync(script, ["sql", "select count(*) from auth.users"], { env, encoding: "utf8" });
    assert.equal(users.trim(), "0", "a database of its own");
    assert.equal(spawnSync(script, ["stop"], { env }).status, 0);
  } finally {
    removeRun(env, dir);
  }
  const health = await fetch(`${suiteUrl}/auth/v1/health`);
  assert.equal(health.status, 200, "the original's server was left alone");
  const users = execFileSync(script, ["sql", "select count(*) > 0 from auth.users"], { encoding: "utf8" });
  assert.equal(users.trim(), "t", "and so was its database");
});

test("start on another port leaves the running server alone while that port is taken, else moves it", {
  skip: suiteRun && suiteUrl ? false : "run through scripts/suites/backend",
  timeout: 180000,
}, async () => {
  const dir = scratchDir("/tmp/pelliwig-move.");
  const env = {
    ...process.env,
    PELLIWIG_BACKEND_DIR: `${dir}/run`,
    PELLIWIG_BACKEND_PGPORT: String(await freePort()),
    PELLIWIG_BACKEND_PORT: String(await freePort()),
  };
  const url = `http://127.0.0.1:${env.PELLIWIG_BACKEND_PORT}`;
  const instance = async () => (await (await fetch(`${url}/auth/v1/health`)).json()).instance;
  // Another program on the port asked for next.
  const other = createServer((s) => s.destroy());
  await new Promise((done) => other.listen(0, "127.0.0.1", done));
  try {
    const first = spawnSync(script, ["start"], { env, encoding: "utf8" });
    assert.equal(first.status, 0, first.stderr);
    const running = await instance();

    const taken = spawnSync(script, ["start"], {
      env: { ...env, PELLIWIG_BACKEND_PORT: String(other.address().port) },
      encoding: "utf8",
    });
    assert.notEqual(taken.status, 0, taken.stdout);
    assert.match(taken.stderr, /Address already in use/);
    assert.match(taken.stderr, new RegExp(`the server on ${url} keeps running`));
    assert.equal(await instance(), running, "the running server was left alone");

    const port = String(await freePort());
    const moved = spawnSync(script, ["start"], { env: { ...env, PELLIWIG_BACKEND_PORT: port }, encoding: "utf8" });
    assert.equal(moved.status, 0, moved.stderr);
    assert.match(moved.stdout, new RegExp(`stopped the server on ${url}\n`));
    assert.match(moved.stdout, new RegExp(`running on http://127.0.0.1:${port}`));
    await assert.rejects(fetch(`${url}/auth/v1/health`), "the old port is free");
  } finally {
    other.close();
    removeRun(env, dir);
  }
});
