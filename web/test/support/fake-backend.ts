// The backend as the page's client library sees it, through the `fetch` handed to the real
// client: every request is recorded, and the tables answer from memory unless a test says
// otherwise (an error, garbage, a hang, an answer held back).
import { createBackendClient, type BackendClient } from "../../src/account/client";

// The client makes (never opens) a realtime client, which wants the socket class to exist.
globalThis.WebSocket ??= class {
  constructor() {
    throw new Error("the page opens no socket");
  }
} as unknown as typeof WebSocket;

export interface Sent {
  method: string;
  /** Path below /rest/v1/ or /auth/v1/, e.g. "memos" or "rpc/join". */
  path: string;
  query: Record<string, string>;
  body: unknown;
  /** The raw body's length in bytes. */
  bytes: number;
  /** When it was sent (the clock's ms). */
  at: number;
}

/** "hold": answered from the tables as they are when it is sent, but handed over only at `releaseHeld`. */
export type Reply = { status: number; body?: unknown; raw?: string } | "hang" | "hold" | "network";

type Row = Record<string, unknown>;

export class FakeBackend {
  readonly sent: Sent[] = [];
  readonly tables: Record<string, Row[]> = { settings: [], memos: [], day_tallies: [], day_summary: [], streaks: [] };
  /** Per path (table or "rpc/join"), or per method and path ("POST settings"), a reply that replaces the normal answer. */
  readonly replies = new Map<string, Reply>();
  private hung: Array<() => void> = [];
  private held: Array<() => void> = [];

  client(): BackendClient {
    return createBackendClient(
      { backendUrl: "http://backend.test", backendKey: "sb_publishable_test_key_for_unit_tests_0000" },
      (input, init) => this.fetch(String(input instanceof Request ? input.url : input), init),
    );
  }

  /** Writes (POST/DELETE) to tables, in the order sent. */
  writes(): Sent[] {
    return this.sent.filter((s) => s.method !== "GET" && !s.path.startsWith("rpc/"));
  }

  reads(): Sent[] {
    return this.sent.filter((s) => s.method === "GET");
  }

  clear(): void {
    this.sent.length = 0;
  }

  /** Hands over every answer held back. */
  releaseHeld(): void {
    for (const hand of this.held.splice(0)) hand();
  }

  /** Ends every hung request with a network failure. */
  releaseHung(): void {
    for (const end of this.hung.splice(0)) end();
  }

  private async fetch(url: string, init: RequestInit = {}): Promise<Response> {
    const u = new URL(url);
    const path = u.pathname.replace(/^\/(rest|auth)\/v1\//, "");
    const text = typeof init.body === "string" ? init.body : "";
    const query = Object.fromEntries(u.searchParams);
    const method = init.method ?? "GET";
    this.sent.push({
      method,
      path,
      query,
      body: text ? JSON.parse(text) : undefined,
      bytes: Buffer.byteLength(text),
      at: Date.now(),
    });
    const reply = this.replies.get(`${method} ${path}`) ?? this.replies.get(path);
    if (reply === "network") throw new TypeError("Load failed");
    if (reply === "hang") {
      return new Promise((_ok, fail) => {
        const end = () => fail(new TypeError("Load failed"));
        this.hung.push(end);
        init.signal?.addEventListener("abort", () => fail(init.signal!.reason));
      });
    }
    if (reply === "hold") {
      const answer = this.answer(method, path, query, text ? JSON.parse(text) : undefined);
      return new Promise((ok) => this.held.push(() => ok(answer)));
    }
    if (reply)
      return new Response(reply.raw ?? JSON.stringify(reply.body ?? {}), {
        status: reply.status,
        headers: { "Content-Type": "application/json" },
      });
    return this.answer(method, path, query, text ? JSON.parse(text) : undefined);
  }

  private answer(method: string, path: string, query: Record<string, string>, body: unknown): Response {
    if (path.startsWith("rpc/")) return new Response(null, { status: 204 });
    const rows = this.tables[path];
    if (!rows) return json(404, { code: "PGRST205", message: `no table ${path}` });
    const keys = primaryKeys[path];
    if (method === "GET") {
      let out = rows.filter((r) => matches(r, query));
      if (query.select && query.select !== "*") {
        const cols = query.select.split(",");
        out = out.map((r) => Object.fromEntries(cols.map((c) => [c, r[c]])));
      }
      return json(200, out);
    }
    if (method === "POST") {
      for (const row of (Array.isArray(body) ? body : [body]) as Row[]) {
        const at = rows.findIndex((r) => keys.every((k) => r[k] === row[k]));
        if (at >= 0) rows[at] = { ...rows[at], ...row };
        else rows.push({ ...row });
      }
      return new Response(null, { status: 201 });
    }
    if (method === "DELETE") {
      const keep = rows.filter((r) => !matches(r, query));
      rows.splice(0, rows.length, ...keep);
      return new Response(null, { status: 204 });
    }
    return json(405, { message: "method" });
  }
}

const primaryKeys: Record<string, string[]> = {
  settings: ["user_id"],
  memos: ["user_id", "id"],
  day_tallies: ["user_id", "day", "wuggle"],
  day_summary: ["user_id", "day"],
  streaks: ["user_id"],
};

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

/** The eq., gte. and in.() filters the page sends. */
function matches(row: Row, query: Record<string, string>): boolean {
  for (const [col, filter] of Object.entries(query)) {
    if (col === "select" || col === "columns") continue;
    const value = String(row[col]);
    if (filter.startsWith("eq.") && value !== filter.slice(3)) return false;
    if (filter.startsWith("gte.") && !(value >= filter.slice(4))) return false;
    if (filter.startsWith("in.(")) {
      const items = filter
        .slice(4, -1)
        .split(",")
        .map((s) => s.replace(/^"|"$/g, ""));
      if (!items.includes(value)) return false;
    }
  }
  return true;
}
