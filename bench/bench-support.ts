// What every bench shares: the median of its samples, running its main with the figures written
// as JSON to the file named by the first argument, and a signed-in user with reminders all day.
import { writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { readEndpoints } from "../web/build/endpoints.ts";
import type { PrivateBackend } from "../tests/e2e/backend.ts";
import { type Driver, waitUntil } from "../tests/e2e/desk.ts";
import { click, signIn, storedSession } from "../tests/e2e/signin.ts";

export const median = (xs: number[]): number => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

export function runBench(main: () => Promise<Record<string, number>>): void {
  const out = process.argv[2];
  main().then(
    (results) => {
      if (out) writeFileSync(out, JSON.stringify(results, null, 2) + "\n");
    },
    (e) => {
      console.error(e);
      process.exitCode = 1;
    },
  );
}

/**
 * Signs a new user in and switches working hours off in Settings, so reminders run whatever the
 * hour; returns once the account holds the change.
 */
export async function signInAllDay(d: Driver, backend: PrivateBackend): Promise<{ token: string; userId: string }> {
  await signIn(d, backend, `bench.${process.pid}@example.com`);
  const session = await storedSession(d);
  await click(d, "#settingsBtn");
  await click(d, "label:has(#workOn)");
  await waitUntil(
    async () => ((await backend.rows("settings", session.token))[0]?.work as { on?: boolean })?.on === false,
    15_000,
  );
  return session;
}

/** Whether nothing listens on the loopback `port`. */
export function portFree(port: number): Promise<boolean> {
  return new Promise((ok) => {
    const server = createServer();
    server.once("error", () => ok(false));
    server.listen(port, "127.0.0.1", () => server.close(() => ok(true)));
  });
}

/** The backend address built into the page, read from the settings files as the page's build reads them. */
export function builtInBackendUrl(root: string): URL {
  return new URL(readEndpoints(join(root, "config")).backendUrl);
}
