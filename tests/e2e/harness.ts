// The whole-program tests' fixture: a private desk per test.
import { realpathSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, test as base, expect } from "vitest";
import { PrivateBackend } from "./backend.ts";
import { BIN, Desk, type Driver, type Program } from "./desk.ts";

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

/**
 * A private backend for the whole test file: started before its first test, disposed after its
 * last; `settings` are the server's (say ACCESS_TOKEN_TTL).
 */
export function privateBackendPerFile(
  started: (backend: PrivateBackend) => void,
  settings: Record<string, string> = {},
): void {
  let backend: PrivateBackend | undefined;
  beforeAll(async () => {
    backend = await PrivateBackend.start({ settings });
    started(backend);
  }, 150_000);
  afterAll(async () => {
    await backend?.dispose();
  }, 90_000);
}

/**
 * The program on `desk` against a private backend, with automation on: it and its driver. `env`
 * adds to the program's environment; `page` holds further page settings (e.g. `followPeriod`, how
 * often it looks for another device's change).
 */
export async function launchWithBackend(
  desk: Desk,
  backend: PrivateBackend,
  args: string[] = [],
  opts: { env?: NodeJS.ProcessEnv; page?: Record<string, unknown> } = {},
): Promise<{ p: Program; d: Driver }> {
  const p = await desk.launch(args, { automation: true, env: { ...backend.programEnv(opts.page), ...opts.env } });
  return { p, d: await p.driver() };
}

/** Quits the program from its page and expects a clean exit. */
export async function quitCleanly(p: Program, d: Driver): Promise<void> {
  await d.invokeNoWait("quit_app");
  expect(await p.wait(15_000)).toBe(0);
}
