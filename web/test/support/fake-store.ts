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
