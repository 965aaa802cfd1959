// A recording stand-in of the native shell for the desktop bridge's tests: every command is
// written down, answers come from a table, any command can be made to fail, and the channels
// the page made can be fired like the shell fires menu clicks.
import { vi } from "vitest";
import { loadPage } from "./engine-fixture";
import { createDesktopBridge, type BridgeDeps, type BridgeElements } from "../src/bridge/desktop";
import { windowHandle, type Channel, type Shell } from "../src/bridge/shell";
import type { NotificationApi } from "../src/bridge/alerts";

export type Call = [cmd: string, args: Record<string, unknown> | undefined];

export class RecordingShell implements Shell {
  calls: Call[] = [];
  failing = new Set<string>();
  answers: Record<string, unknown> = {};
  /** How long the answer to a command takes, in ms (by its name without the service); none: at once. */
  latency: Record<string, number> = {};
  /** Channels the page holds now, by id. */
  live = new Map<number, (message: unknown) => void>();
  /** What each resource id was made as. */
  made = new Map<number, { label: string; handler: string; checked?: boolean; kind: string }>();
  /** The items of each menu made, in order. */
  menus: number[][] = [];
  private nextRid = 100;
  private nextChannel = 1;

  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push([cmd, args]);
    const name = cmd.replace(/^plugin:[a-z]+\|/, "");
    if (this.failing.has(cmd) || this.failing.has(name)) return Promise.reject(`${cmd} failed`);
    if (cmd === "plugin:menu|new" || cmd === "plugin:tray|new") {
      const rid = this.nextRid++;
      const o = (args?.options ?? {}) as { text?: string; checked?: boolean; items?: [number, string][] };
      if (args?.kind === "Menu") this.menus.push((o.items ?? []).map(([r]) => r));
      this.made.set(rid, {
        label: o.text ?? "---",
        checked: o.checked,
        handler: String(args?.handler ?? ""),
        kind: String(args?.kind),
      });
      return Promise.resolve([rid, cmd === "plugin:tray|new" ? "pelliwig" : "item-" + rid] as T);
    }
    const item = this.made.get(Number(args?.rid));
    if (cmd === "plugin:menu|set_text" && item) item.label = String(args?.text);
    if (cmd === "plugin:menu|set_checked" && item) item.checked = Boolean(args?.checked);
    // The shell acts on a command as it arrives; only its answer may take a while.
    const answer = cmd in this.answers ? this.answers[cmd] : this.answers[name];
    const value = (typeof answer === "function" ? answer(args) : (answer ?? null)) as T;
    const late = this.latency[name];
    return late ? new Promise((ok) => setTimeout(() => ok(value), late)) : Promise.resolve(value);
  }

  channel(fn: (message: unknown) => void): Channel {
    const id = this.nextChannel++;
    this.live.set(id, fn);
    return { handler: "__CHANNEL__:" + id, release: () => void this.live.delete(id) };
  }

  /** Command names (without the service) in the order sent. */
  names(): string[] {
    return this.calls.map(([c]) => c.replace(/^plugin:[a-z]+\|/, ""));
  }

  sent(cmd: string): Array<Record<string, unknown> | undefined> {
    return this.calls.filter(([c]) => c === cmd).map(([, a]) => a);
  }

  /** The menu entries of the n-th menu made (from the end: -1 is the last), as label + check. */
  menu(n = -1): string[] {
    return this.menus.at(n)!.map((rid) => this.itemText(rid));
  }

  /** Clicks the item of the last menu with this label, as the shell reports a click (a check item toggles first). */
  click(label: string): void {
    for (const [, v] of [...this.made].reverse()) {
      if (v.label !== label) continue;
      if (v.checked !== undefined) v.checked = !v.checked;
      const id = Number(v.handler.split(":")[1]);
      const fn = this.live.get(id);
      if (!fn) throw new Error(`the channel of "${label}" was released`);
      fn("item");
      return;
    }
    throw new Error(`no item "${label}"`);
  }

  private itemText(rid: number): string {
    const item = this.made.get(rid)!;
    if (item.kind === "Predefined") return "---";
    return item.checked === undefined ? item.label : `${item.checked ? "[x]" : "[ ]"} ${item.label}`;
  }
}

/** A notification object that records what it shows. */
export function notifications(permission: string, answer = "granted") {
  const shown: Array<[string, unknown]> = [];
  const api = class {
    static permission = permission;
    static requestPermission = vi.fn(async () => {
      api.permission = answer === "prompt" ? "default" : answer;
      return answer;
    });
    constructor(title: string, options?: unknown) {
      shown.push([title, options]);
    }
  };
  return { api: api as unknown as NotificationApi & { permission: string }, shown };
}

export function makeBridge(over: Partial<BridgeDeps> & { front?: boolean; current?: () => string | null } = {}) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  const doc = loadPage();
  const shell = new RecordingShell();
  shell.answers = {
    is_visible: true,
    is_minimized: false,
    outer_position: { x: 300, y: 120 },
    outer_size: { width: 460, height: 780 },
    current_monitor: { scaleFactor: 1, workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 1000 } } },
    "plugin:autostart|is_enabled": false,
  };
  const byId = (id: string) => doc.getElementById(id)!;
  const els = Object.fromEntries(
    ["titlebar", "hideBtn", "frontRow", "frontNote", "frontOn", "perm", "permText", "permBtn", "pop"].map((id) => [
      id,
      byId(id),
    ]),
  ) as unknown as BridgeElements;
  const store = new Map<string, string>();
  const warnings: string[] = [];
  const S = { front: over.front ?? true };
  let card: string | null = "water";
  const alerts = notifications("granted");
  const deps: BridgeDeps = {
    S,
    current: over.current ?? (() => card),
    els,
    doc,
    shell,
    win: windowHandle(shell, "main"),
    delay: (ms) => new Promise((ok) => setTimeout(ok, ms)),
    storage: () => ({ getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) }),
    notifications: () => alerts.api,
    isMac: false,
    trayImage: async () => [137, 80, 78, 71],
    warn: (text) => void warnings.push(text),
    ...over,
  };
  const bridge = createDesktopBridge(deps);
  return {
    bridge,
    shell,
    doc,
    els,
    S,
    store,
    warnings,
    alerts,
    closeCard: () => void (card = null),
    showCard: (key = "water") => void (card = key),
    /** Runs the fake clock on, letting promises settle between timers. */
    run: (ms: number) => vi.advanceTimersByTimeAsync(ms),
  };
}
