import type { KeyValueStore } from "../../src/storage";

export type Failing = "get" | "set" | "remove";

/** A Map-backed store whose operations can be made to throw, as full or refused storage does. */
export class FakeStore implements KeyValueStore {
  readonly items = new Map<string, string>();
  readonly failing = new Set<Failing>();
  constructor(entries: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(entries)) this.items.set(k, v);
  }
  getItem(key: string): string | null {
    if (this.failing.has("get")) throw new DOMException("denied", "SecurityError");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failing.has("set")) throw new DOMException("full", "QuotaExceededError");
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    if (this.failing.has("remove")) throw new DOMException("denied", "SecurityError");
    this.items.delete(key);
  }
  failOn(...ops: Failing[]): this {
    for (const op of ops) this.failing.add(op);
    return this;
  }
}

/**
 * Storage as the engine keeps it: reads answer from memory; a change reaches the disk only while
 * it has room, and the engine skips a write of the text already held.
 */
export class EngineStore implements KeyValueStore {
  readonly memory = new Map<string, string>();
  readonly disk = new Map<string, string>();
  room = true;
  getItem(key: string): string | null {
    return this.memory.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.memory.get(key) === value) return;
    this.memory.set(key, value);
    if (this.room) this.disk.set(key, value);
  }
  removeItem(key: string): void {
    this.memory.delete(key);
    if (this.room) this.disk.delete(key);
  }
  /** The shell's read of the disk. */
  readonly read = async (key: string): Promise<string | null> => this.disk.get(key) ?? null;
}
