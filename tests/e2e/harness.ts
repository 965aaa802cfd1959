// The whole-program tests' fixture: a private desk per test.
import { realpathSync } from "node:fs";
import { resolve } from "node:path";
import { test as base } from "vitest";
import { BIN, Desk } from "./desk.ts";

export * from "./desk.ts";

export const ICONS = resolve(import.meta.dirname, "..", "..", "icons");
export const realBin = (): string => realpathSync(BIN);

/** `test` with a private desk per test, torn down after it (programs, helpers, servers). */
export const test = base.extend<{ desk: Desk }>({
  // biome-ignore lint/correctness/noEmptyPattern: Vitest reads a fixture's needs from this pattern
  desk: async ({}, use) => {
    const desk = new Desk();
    try {
      await use(desk);
    } finally {
      await desk.dispose();
    }
  },
});
