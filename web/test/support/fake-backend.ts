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

/** The local backend's default body limit; the hosted service's is about the same. */
export const bodyLimit = 1 << 20;

/** "hold": answered from the tables as they are when it is sent, but handed over only at `releaseHeld`. */
export type Reply = { status: number; body?: unknown; raw?: string } | "hang" | "hold" | "network";

type Row = Record<string, unknown>;

export class FakeBackend {
  readonly sent: Sent[] = [];
  readonly tables: Record<string, Row[]> = { settings: [], memos: [], day_tallies: [], day_summary: [], streaks: [] };
  /** Per path (table or "rpc/join"), or per method and path ("POST settings"), a reply that replaces the normal answer. */
  readonly replies = new Map<string, Reply>();
  /** At most this many rows per read, as the hosted service caps them; null answers all. */
  maxRows: number | null = null;
  private hung: Array<() => void> = [];
  private held: Array<() => void> = [];
  /** Told of each request as it arrives, before its reply is chosen. */
  onRequest: ((sent: Sent) => void) | null = null;

  /** The signed-in user, whose rows the account's merge procedures act on. */
  constructor(readonly userId = "u1") {}

  client(): BackendClient {
    return createBackendClient(
      { backendUrl: "http://backend.test", backendKey: "sb_publishable_test_key_for_unit_tests_0000" },
      (input, init) => this.fetch(String(input instanceof Request ? input.url : input), init),
    );
  }

  /** Writes (POST/DELETE) to tables and the account's merges, in the order sent. */
  writes(): Sent[] {
    return this.sent.filter((s) => s.method !== "GET" && (!s.path.startsWith("rpc/") || s.path in merges));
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
    this.onRequest?.(this.sent[this.sent.length - 1]);
    if (Buffer.byteLength(text) > bodyLimit) return json(413, { code: "PGRST413", message: "Request body too large" });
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
    const counted = /count=exact/.test(new Headers(init.headers).get("Prefer") ?? "");
    return this.answer(method, path, query, text ? JSON.parse(text) : undefined, counted);
  }

  private answer(
    method: string,
    path: string,
    query: Record<string, string>,
    body: unknown,
    counted = false,
  ): Response {
    if (path.startsWith("rpc/")) {
      merges[path]?.(this.tables, asRow(body), this.userId);
      return new Response(null, { status: 204 });
    }
    const rows = this.tables[path];
    if (!rows) return json(404, { code: "PGRST205", message: `no table ${path}` });
    const keys = primaryKeys[path];
    if (method === "GET") {
      let out = ordered(
        rows.filter((r) => matches(r, query)),
        query.order,
      );
      const total = out.length;
      const offset = Number(query.offset ?? 0);
      const limits = [query.limit === undefined ? Infinity : Number(query.limit), this.maxRows ?? Infinity];
      out = out.slice(offset, offset + Math.min(...limits));
      if (query.select && query.select !== "*") {
        const cols = query.select.split(",");
        out = out.map((r) => Object.fromEntries(cols.map((c) => [c, r[c]])));
      }
      const range = out.length ? `${offset}-${offset + out.length - 1}` : "*";
      return new Response(JSON.stringify(out), {
        status: counted && out.length < total ? 206 : 200,
        headers: { "Content-Type": "application/json", "Content-Range": `${range}/${counted ? total : "*"}` },
      });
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

const asRow = (v: unknown): Row => (v && typeof v === "object" && !Array.isArray(v) ? (v as Row) : {});
const fieldsOver = (v: unknown, changes: unknown): Row => ({ ...asRow(v), ...asRow(changes) });
/** The account's merge procedures, as the schema defines them, on the in-memory tables. */
const merges: Record<string, (t: Record<string, Row[]>, args: Row, uid: string) => void> = {
  "rpc/merge_settings": (t, { p_changes }, uid) => {
    const c = asRow(p_changes);
    let row = t.settings.find((r) => r.user_id === uid);
    if (!row) t.settings.push((row = { user_id: uid }));
    for (const [col, v] of Object.entries(c)) {
      if (col === "work") row.work = fieldsOver(row.work, v);
      else if (col === "wuggles") {
        const w = { ...asRow(row.wuggles) };
        for (const [id, fields] of Object.entries(asRow(v))) w[id] = fieldsOver(w[id], fields);
        row.wuggles = w;
      } else row[col] = v;
    }
    row.updated_at = new Date().toISOString();
  },
  "rpc/merge_memos": (t, { p_changes, p_removed }, uid) => {
    for (const item of p_changes as Array<{ memo: Row; fields: string[]; create: boolean }>) {
      const row = t.memos.find((r) => r.user_id === uid && r.id === item.memo.id);
      if (row) for (const f of item.fields) row[f] = item.memo[f];
      else if (item.create) t.memos.push({ user_id: uid, ...item.memo });
    }
    const gone = new Set(p_removed as string[]);
    t.memos.splice(0, t.memos.length, ...t.memos.filter((r) => !(r.user_id === uid && gone.has(String(r.id)))));
  },
  "rpc/merge_tallies": (t, { p_rows }, uid) => {
    for (const r of p_rows as Row[]) {
      const row = t.day_tallies.find((x) => x.user_id === uid && x.day === r.day && x.wuggle === r.wuggle);
      if (!row) t.day_tallies.push({ user_id: uid, ...r });
      else {
        row.done = Math.max(Number(row.done), Number(r.done));
        row.skipped = Math.max(Number(row.skipped), Number(r.skipped));
      }
    }
  },
};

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

/** Rows in the order of an order= parameter ("day.asc,wuggle.desc"); as stored without one. */
function ordered(rows: Row[], order: string | undefined): Row[] {
  if (!order) return rows;
  const keys = order.split(",").map((k) => k.split("."));
  return [...rows].sort((a, b) => {
    for (const [col, dir] of keys) {
      const [x, y] = [String(a[col]), String(b[col])];
      if (x !== y) return (x < y ? -1 : 1) * (dir === "desc" ? -1 : 1);
    }
    return 0;
  });
}

/** The eq., gte. and in.() filters the page sends. */
function matches(row: Row, query: Record<string, string>): boolean {
  for (const [col, filter] of Object.entries(query)) {
    if (["select", "columns", "order", "limit", "offset"].includes(col)) continue;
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
