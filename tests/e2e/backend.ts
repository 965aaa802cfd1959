// A private local backend for whole-program tests (and the benchmark): its own PostgreSQL and
// server on free ports in a temporary folder, started and stopped through ./scripts/backend, so
// the program is tested against the real thing. The program's page is pointed at it under
// automation (PELLIWIG_PAGE_SETTINGS).
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { freePort } from "./desk.ts";

// The repository; the benchmark runs a compiled copy from elsewhere and names it.
const ROOT = process.env.PELLIWIG_ROOT ?? resolve(import.meta.dirname, "..", "..");
const SCRIPT = join(ROOT, "scripts", "backend");

function run(args: string[], env: NodeJS.ProcessEnv, timeoutMs: number): Promise<{ code: number; out: string }> {
  return new Promise((ok) => {
    execFile(SCRIPT, args, { env, timeout: timeoutMs }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === "number" ? error.code : 1) : 0;
      ok({ code, out: stdout + stderr });
    });
  });
}

export class PrivateBackend {
  private constructor(
    readonly root: string,
    readonly port: number,
    readonly pgPort: number,
    /** Server settings by name (say ACCESS_TOKEN_TTL), as PELLIWIG_BACKEND_* variables. */
    readonly settings: Record<string, string> = {},
  ) {}

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** The key the page sends; the scripts give the server the page's default one. */
  get key(): string {
    const env = readFileSync(join(ROOT, "config", "local-backend.env"), "utf8");
    return /^BACKEND_KEY=(.*)$/m.exec(env)?.[1]?.trim() ?? "";
  }

  /**
   * The program's environment that points its page here (automation only), with further page
   * settings a test gives (such as `followPeriod`).
   */
  programEnv(page: Record<string, unknown> = {}): NodeJS.ProcessEnv {
    // The key too: a person's own settings may build the page against another backend.
    return { PELLIWIG_PAGE_SETTINGS: JSON.stringify({ backendUrl: this.url, backendKey: this.key, ...page }) };
  }

  private env(): NodeJS.ProcessEnv {
    return {
      ...process.env,
      PELLIWIG_BACKEND_DIR: join(this.root, "run"),
      PELLIWIG_BACKEND_PORT: String(this.port),
      PELLIWIG_BACKEND_PGPORT: String(this.pgPort),
      // Tests sign several users up within a minute.
      PELLIWIG_BACKEND_OTP_MIN_INTERVAL: "0",
      PELLIWIG_BACKEND_OTP_PER_CLIENT_PER_HOUR: "1000",
      // Thrown away after the file: commits need not wait for a busy disk.
      PELLIWIG_BACKEND_PG_DURABLE: "0",
      ...Object.fromEntries(Object.entries(this.settings).map(([k, v]) => [`PELLIWIG_BACKEND_${k}`, v])),
    };
  }

  /** On free ports, or the server on `port` (the bench's, at the page's built-in address). */
  static async start(opts: { port?: number; settings?: Record<string, string> } = {}): Promise<PrivateBackend> {
    const root = mkdtempSync(join(tmpdir(), "pelliwig-e2e-backend-"));
    chmodSync(root, 0o711);
    const b = new PrivateBackend(root, opts.port ?? (await freePort()), await freePort(), opts.settings);
    await b.up();
    return b;
  }

  /** Starts the database and server (again, after `down`). */
  async up(): Promise<void> {
    const r = await run(["start"], this.env(), 120_000);
    if (r.code !== 0) throw new Error(`the private backend did not start: ${r.out}`);
  }

  /** Stops the server and database; the data stays for `up`. */
  async down(): Promise<void> {
    await run(["stop"], this.env(), 60_000);
  }

  /** The six-digit code of the newest sign-in mail to the address. */
  async code(address: string): Promise<string> {
    const r = await run(["mail", address], this.env(), 15_000);
    const code = /code is (\d{6})/.exec(r.out)?.[1];
    if (!code) throw new Error(`no sign-in code for ${address}: ${r.out}`);
    return code;
  }

  /** Rows of a table as the signed-in user sees them (the row-level rules apply). */
  async rows(table: string, accessToken: string): Promise<Array<Record<string, unknown>>> {
    const r = await fetch(`${this.url}/rest/v1/${table}?select=*`, {
      headers: { apikey: this.key, Authorization: `Bearer ${accessToken}`, "Accept-Profile": "pelliwig_app" },
      signal: AbortSignal.timeout(10_000),
    });
    if (!r.ok) throw new Error(`reading ${table}: ${r.status} ${await r.text()}`);
    return (await r.json()) as Array<Record<string, unknown>>;
  }

  /** Rows of a query run as the database's owner: what only the procedures reach. */
  async sql(query: string): Promise<string[][]> {
    const r = await run(["sql", query], this.env(), 15_000);
    if (r.code !== 0) throw new Error(`query failed: ${r.out}`);
    return r.out
      .split("\n")
      .filter((l) => l !== "")
      .map((l) => l.split("\t"));
  }

  async dispose(): Promise<void> {
    await this.down();
    let pgHome = "";
    try {
      pgHome = readFileSync(join(this.root, "run", "pg-home"), "utf8").trim();
    } catch {
      // never started
    }
    if (pgHome.startsWith("/var/tmp/pelliwig-pg.")) rmSync(pgHome, { recursive: true, force: true });
    rmSync(this.root, { recursive: true, force: true });
  }
}
