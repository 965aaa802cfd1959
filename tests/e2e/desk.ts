// Runs the real program under Xvfb and drives its page through WebKitWebDriver (shared by the
// whole-program tests and the benchmark).
//
// Every test gets a desk of its own: an X server (with a window manager when asked), a D-Bus
// session and a home with private XDG and runtime directories, so tests never share a lock, a
// socket, a bus name or storage and can run side by side.
import { spawn, execFile, execFileSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const BIN = process.env.PELLIWIG_BIN ?? "";
export const XTOOL = process.env.PELLIWIG_XTOOL ?? "";
export const ARTIFACTS = process.env.PELLIWIG_ARTIFACTS ?? join(tmpdir(), "pelliwig-e2e-artifacts");
export const TITLE = "Pelliwig";
export const SCREEN = { width: 1280, height: 1024 };

export { sleep };

/** Polls `check` until it answers something truthy or `timeoutMs` has passed; the last answer. */
export async function waitUntil<T>(check: () => T | Promise<T>, timeoutMs = 10_000, stepMs = 50): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value || Date.now() > end) return value;
    await sleep(stepMs);
  }
}

export function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => (typeof address === "object" && address ? ok(address.port) : fail(new Error("no port"))));
    });
  });
}

/** Ended, or never started (spawn failed: no exit event follows). */
function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return Promise.resolve();
  return new Promise((ok) => {
    child.once("exit", () => ok());
    child.once("error", () => ok());
  });
}

/** spawn(), with a failure to start seen as an ended child rather than an uncaught error. */
function start(...args: Parameters<typeof spawn>): ChildProcess {
  const child = spawn(...args);
  child.on("error", () => undefined);
  return child;
}

/** The program's web processes (children of the program). */
export function webProcesses(pid: number): number[] {
  try {
    return execFileSync("pgrep", ["-P", String(pid), "-f", "WebKitWebProcess"], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

/** Ends a child we started: SIGTERM, then SIGKILL if it lingers. */
export async function stopChild(child: ChildProcess | undefined, graceMs = 5_000): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
  await exited(child);
  clearTimeout(timer);
}

/** Whether any live process (not a zombie waiting to be reaped) is still in process group `pgid`. */
function groupLives(pgid: number): boolean {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, "utf8");
      const [state, , pgrp] = text.slice(text.lastIndexOf(")") + 2).split(" ");
      if (Number(pgrp) === pgid && state !== "Z") return true;
    } catch {
      // ended while we looked
    }
  }
  return false;
}

/** Ends a child started `detached` and everything it started in its process group. */
async function stopGroup(leader: ChildProcess | undefined, graceMs = 5_000): Promise<void> {
  const pid = leader?.pid;
  if (pid === undefined) return;
  const signal = (s: NodeJS.Signals) => {
    try {
      process.kill(-pid, s);
    } catch {
      // the group is gone
    }
  };
  signal("SIGTERM");
  if (!(await waitUntil(() => !groupLives(pid), graceMs))) signal("SIGKILL");
  await exited(leader!);
}

/** Reads the first line a child writes to the given stream. */
function firstLine(stream: NodeJS.ReadableStream, what: string): Promise<string> {
  return new Promise((ok, fail) => {
    let text = "";
    const onData = (chunk: Buffer) => {
      text += chunk.toString();
      const nl = text.indexOf("\n");
      if (nl >= 0) {
        stream.off("data", onData);
        ok(text.slice(0, nl).trim());
      }
    };
    stream.on("data", onData);
    stream.once("end", () => fail(new Error(`${what} did not start`)));
  });
}

export type Arg = string | Buffer;
export type Win = { mapped: boolean; x: number; y: number; width: number; height: number };

function shQuote(s: string): string {
  return "'" + s.replaceAll("'", "'\\''") + "'";
}

/** Arguments that are not valid UTF-8 can't pass through Node's spawn: a shell rebuilds them. */
function command(bin: string, args: Arg[]): [string, string[]] {
  if (args.every((a) => typeof a === "string")) return [bin, args as string[]];
  const words = [bin, ...args].map((a) =>
    typeof a === "string"
      ? shQuote(a)
      : `"$(printf '${[...a].map((b) => "\\" + b.toString(8).padStart(3, "0")).join("")}')"`,
  );
  return ["/bin/sh", ["-c", "exec " + words.join(" ")]];
}

export class Desk {
  display = "";
  bus = "";
  root = "";
  dirs = { data: "", config: "", cache: "", run: "" };
  private xvfb?: ChildProcess;
  private wm?: ChildProcess;
  private dbus?: ChildProcess;
  private helpers: ChildProcess[] = [];
  programs: Program[] = [];
  /** The X server's screen size (`SCREEN` unless the test asks for another). */
  screen = SCREEN;

  /** The X server, D-Bus session and home; `wm` adds a window manager (openbox). */
  async start(opts: { wm?: boolean; screen?: { width: number; height: number } } = {}): Promise<this> {
    this.screen = opts.screen ?? SCREEN;
    this.root = mkdtempSync(join(tmpdir(), "pelliwig-e2e-"));
    for (const k of Object.keys(this.dirs) as (keyof Desk["dirs"])[]) {
      this.dirs[k] = join(this.root, k);
      mkdirSync(this.dirs[k], { mode: 0o700 });
    }
    // The bus starts services on demand (the web process asks for the accessibility bus, whose
    // launcher runs a bus of its own). In a process group of its own, with the desk's home, they
    // stay on this desk and end with it.
    const busEnv = this.env();
    delete busEnv.DISPLAY; // not known yet; the bus passes on no display
    delete busEnv.DBUS_SESSION_BUS_ADDRESS;
    this.dbus = start("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
      env: busEnv,
      detached: true,
    });
    // -noreset: the server keeps its state when its last client leaves (a program that quit
    // before the next one starts), rather than regenerating under a client that is connecting.
    this.xvfb = start(
      "Xvfb",
      [
        "-displayfd",
        "3",
        "-noreset",
        "-screen",
        "0",
        `${this.screen.width}x${this.screen.height}x24`,
        "-nolisten",
        "tcp",
      ],
      {
        stdio: ["ignore", "ignore", "ignore", "pipe"],
      },
    );
    const [bus, display] = await Promise.all([
      firstLine(this.dbus.stdout!, "dbus-daemon"),
      firstLine(this.xvfb.stdio[3] as NodeJS.ReadableStream, "Xvfb"),
    ]);
    this.bus = bus;
    this.display = ":" + display;
    if (opts.wm) await this.startWindowManager();
    return this;
  }

  /**
   * Starts openbox and waits until it has claimed the screen. On a loaded machine it now and
   * then exits at start-up (status 1, nothing said); without it every request that needs a window
   * manager (maximise, iconify, activate) would go unanswered, so it is started again, and a desk
   * without one is an error rather than a quietly different test.
   */
  private async startWindowManager(): Promise<void> {
    const tries: string[] = [];
    for (let attempt = 0; attempt < 3; attempt++) {
      const wm = start("openbox", ["--sm-disable"], { env: this.env(), stdio: ["ignore", "ignore", "pipe"] });
      let said = "";
      wm.stderr!.on("data", (c: Buffer) => (said += c.toString()));
      this.wm = wm;
      const up = await waitUntil(async () => wm.exitCode !== null || (await this.xtool("wm")).code === 0, 20_000);
      if (up && wm.exitCode === null) {
        if (tries.length) console.warn(`openbox came up on try ${attempt + 1} (before: ${tries.join("; ")})`);
        return;
      }
      tries.push(`exit ${wm.exitCode ?? "none (not up in 20 s)"}: ${said.trim()}`);
      await stopChild(wm);
    }
    throw new Error(`openbox did not come up: ${tries.join("; ")}`);
  }

  env(): NodeJS.ProcessEnv {
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: this.bus,
      HOME: this.root,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_CACHE_HOME: this.dirs.cache,
      XDG_RUNTIME_DIR: this.dirs.run,
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      LANG: "C.UTF-8",
      LC_ALL: "C.UTF-8",
      TZ: "UTC",
    };
    delete env.WAYLAND_DISPLAY; // always our private X server
    return env;
  }

  xtool(...args: string[]): Promise<{ code: number; stdout: string }> {
    return new Promise((ok) => {
      execFile(XTOOL, args, { env: this.env() }, (error, stdout) => {
        const code = error ? (typeof error.code === "number" ? error.code : 1) : 0;
        ok({ code, stdout });
      });
    });
  }

  /** The top-level windows with this title. */
  async windows(title = TITLE): Promise<Win[]> {
    const out: Win[] = [];
    for (const line of (await this.xtool("list")).stdout.split("\n")) {
      const parts = line.split(" ");
      if (parts.length < 7 || parts.slice(6).join(" ") !== title) continue;
      const [x, y, width, height] = parts.slice(2, 6).map(Number);
      out.push({ mapped: parts[1] === "1", x, y, width, height });
    }
    return out;
  }

  async shown(title = TITLE): Promise<boolean> {
    return (await this.windows(title)).some((w) => w.mapped);
  }

  /** What the X server holds, for failure messages: windows, state, the active one. */
  async describe(): Promise<string> {
    const list = (await this.xtool("list")).stdout.trim().replaceAll("\n", " | ");
    return `windows: ${list || "none"}; state: ${(await this.wmState()).join(" ") || "-"}; active: ${await this.active()}`;
  }

  /** The window manager's state atoms of the window (e.g. _NET_WM_STATE_HIDDEN), "" for none. */
  async wmState(title = TITLE): Promise<string[]> {
    const r = await this.xtool("state", title);
    return r.code === 0 ? r.stdout.trim().split(/\s+/).filter(Boolean) : [];
  }

  /** The title of the window the window manager says is active, or null. */
  async active(): Promise<string | null> {
    const r = await this.xtool("active");
    return r.code === 0 ? r.stdout.replace(/\n$/, "") : null;
  }

  async screenshot(name: string): Promise<string> {
    mkdirSync(ARTIFACTS, { recursive: true });
    const path = join(ARTIFACTS, name + ".png");
    await this.xtool("shot", path);
    return path;
  }

  /** A helper process on this desk (e.g. a notification server), stopped with the desk. */
  spawnHelper(bin: string, args: string[] = []): ChildProcess {
    const child = start(bin, args, { env: this.env(), stdio: "ignore" });
    this.helpers.push(child);
    return child;
  }

  launch(args: Arg[] = [], opts: LaunchOptions = {}): Promise<Program> {
    return Program.start(this, args, opts).then((p) => {
      this.programs.push(p);
      return p;
    });
  }

  async dispose(): Promise<void> {
    await Promise.all(this.programs.map((p) => p.stop()));
    await Promise.all(this.helpers.map((h) => stopChild(h)));
    await stopChild(this.wm);
    await stopChild(this.xvfb);
    await stopGroup(this.dbus);
    if (this.root) rmSync(this.root, { recursive: true, force: true });
  }
}

/** `bin` and `cwd` start another copy of the program (an installed one) from elsewhere. */
export type LaunchOptions = { automation?: boolean; env?: NodeJS.ProcessEnv; bin?: string; cwd?: string };

/** One launch of the program. */
export class Program {
  stderr = "";
  private driverP?: Promise<Driver>;
  private driverV?: Driver;

  private constructor(
    readonly proc: ChildProcess,
    readonly bin: string,
    readonly inspectorPort: number | null,
  ) {
    proc.stderr!.on("data", (c: Buffer) => (this.stderr += c.toString()));
    proc.on("error", (e) => (this.stderr += `could not start: ${e.message}\n`));
    proc.stdout!.resume();
  }

  static async start(desk: Desk, args: Arg[], opts: LaunchOptions): Promise<Program> {
    const env = desk.env();
    let port: number | null = null;
    if (opts.automation) {
      port = await freePort();
      env.PELLIWIG_AUTOMATION = "1";
      env.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${port}`;
    }
    // A variable given as undefined is left out (a launch from an environment without it).
    for (const [k, v] of Object.entries(opts.env ?? {})) {
      if (v === undefined) delete env[k];
      else env[k] = v;
    }
    const bin = opts.bin ?? BIN;
    const [file, argv] = command(bin, args);
    const proc = spawn(file, argv, { env, cwd: opts.cwd, stdio: ["ignore", "pipe", "pipe"] });
    return new Program(proc, bin, port);
  }

  get pid(): number {
    return this.proc.pid!;
  }

  /** The exit code, or null while it still runs after `timeoutMs`. */
  async wait(timeoutMs = 15_000): Promise<number | null> {
    const done = exited(this.proc).then(() => true);
    const late = sleep(timeoutMs).then(() => false);
    if (!(await Promise.race([done, late]))) return null;
    // Let the pipe deliver what the program wrote last.
    if (this.proc.pid !== undefined && !this.proc.stderr!.closed)
      await new Promise((ok) => this.proc.stderr!.once("close", ok));
    return this.proc.exitCode ?? (this.proc.signalCode ? 128 : null);
  }

  running(): boolean {
    return this.proc.pid !== undefined && this.proc.exitCode === null && this.proc.signalCode === null;
  }

  driver(): Promise<Driver> {
    if (this.inspectorPort === null) throw new Error("launched without automation");
    this.driverP ??= Driver.attach(this.inspectorPort).then(
      (d) => (this.driverV = d),
      (e: Error) => {
        const state = this.running() ? "running" : `exited ${this.proc.exitCode ?? this.proc.signalCode}`;
        throw new Error(`${e.message}; program ${state}; stderr: ${this.stderr.slice(-2000)}`);
      },
    );
    return this.driverP;
  }

  async stop(): Promise<void> {
    if (this.driverP) await this.driverP.catch(() => undefined);
    await this.driverV?.close();
    this.driverV = undefined;
    await stopChild(this.proc, 10_000);
  }
}

type Answer = { value?: unknown };
export type Invoked = ["ok", unknown] | ["error", unknown];

export class ScriptError extends Error {}

/** A WebDriver session attached to the running program's web view (plain HTTP to WebKitWebDriver). */
export class Driver {
  session = "";

  private constructor(
    readonly port: number,
    readonly proc: ChildProcess,
  ) {}

  static async attach(inspectorPort: number): Promise<Driver> {
    const port = await freePort();
    const proc = start("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
      stdio: "ignore",
    });
    const d = new Driver(port, proc);
    let last: unknown;
    const end = Date.now() + 30_000;
    while (Date.now() < end && proc.exitCode === null) {
      try {
        // A session request is never cut short: WebKitWebDriver goes on making it, and a retry
        // would then be refused with "Maximum number of active sessions".
        const left = Math.max(end - Date.now(), 1_000);
        const answer = await d.request(
          "POST",
          "/session",
          { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {} } } },
          left,
        );
        const value = answer.value as { sessionId?: string } | undefined;
        if (value?.sessionId) {
          d.session = value.sessionId;
          break;
        }
        last = answer;
      } catch (e) {
        last = e instanceof Error ? `${e.message}${e.cause ? ` (${String(e.cause)})` : ""}` : e;
      }
      await sleep(200);
    }
    if (!d.session) {
      await d.close();
      throw new Error(`no WebDriver session: ${JSON.stringify(last) ?? String(last)}`);
    }
    if (!(await d.waitFor("document.readyState === 'complete'", 30_000)))
      throw new Error("page did not finish loading");
    return d;
  }

  async request(method: string, path: string, body?: unknown, timeoutMs = 60_000): Promise<Answer> {
    const r = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    return (await r.json()) as Answer;
  }

  /** Runs `body` as an async script that calls done(value); answers value. */
  async run<T = unknown>(body: string, args: unknown[] = [], timeoutMs = 60_000): Promise<T> {
    const script = "const done = arguments[arguments.length - 1];\n" + body;
    const answer = await this.request("POST", `/session/${this.session}/execute/async`, { script, args }, timeoutMs);
    const value = answer.value as { error?: string; stacktrace?: string } | undefined;
    if (value && typeof value === "object" && "error" in value && "stacktrace" in value) {
      throw new ScriptError(`script failed: ${JSON.stringify(value)}`);
    }
    return answer.value as T;
  }

  evaluate<T = unknown>(expression: string): Promise<T> {
    return this.run<T>(`done(${expression});`);
  }

  waitFor(expression: string, timeoutMs = 15_000): Promise<unknown> {
    return waitUntil(() => this.evaluate(expression), timeoutMs, 100);
  }

  async element(css: string): Promise<Record<string, string>> {
    const answer = await this.request("POST", `/session/${this.session}/element`, {
      using: "css selector",
      value: css,
    });
    return answer.value as Record<string, string>;
  }

  actions(actions: unknown[]): Promise<Answer> {
    return this.request("POST", `/session/${this.session}/actions`, { actions });
  }

  /** ["ok", value] or ["error", text] of a page call through the bridge. */
  invoke(cmd: string, args?: unknown): Promise<Invoked> {
    const call =
      args === undefined ? "__PELLIWIG__.invoke(arguments[0])" : "__PELLIWIG__.invoke(arguments[0], arguments[1])";
    return this.run<Invoked>(
      `${call}.then(v => done(['ok', v]), e => done(['error', e]));`,
      args === undefined ? [cmd] : [cmd, args],
    );
  }

  /** Runs a script that ends the program; its answer may be lost with the program. */
  async runEnding(body: string, args: unknown[] = []): Promise<void> {
    try {
      await this.run(body, args, 15_000);
    } catch {
      // the program went away with the answer
    }
  }

  /** Sends a call without waiting for its answer (for calls that end the program). */
  invokeNoWait(cmd: string, args?: unknown): Promise<void> {
    return this.runEnding("__PELLIWIG__.invoke(arguments[0], arguments[1]).catch(() => {}); done(true);", [cmd, args]);
  }

  async close(): Promise<void> {
    if (this.proc.exitCode === null && this.session) {
      await this.request("DELETE", `/session/${this.session}`, undefined, 5_000).catch(() => undefined);
    }
    await stopChild(this.proc);
  }
}
