// The session the client library keeps on this device, read and removed without the library, so
// the page can tell a stored session before the library has loaded.

import { deviceStorage, type KeyValueStore } from "../storage";

/** Where the client library keeps the session: its own default name, spelt out so we can read it. */
export const sessionKey = (backendUrl: string): string => `sb-${new URL(backendUrl).hostname.split(".")[0]}-auth-token`;

/** The user of the session stored on this device, read without the network; null when none. */
export function storedUser(
  key: string,
  store: KeyValueStore | null = deviceStorage(),
): { id: string; email?: string } | null {
  try {
    const v: unknown = JSON.parse(store?.getItem(key) ?? "null");
    const user = (v as { user?: { id?: unknown; email?: unknown } } | null)?.user;
    if (typeof user?.id !== "string" || user.id === "") return null;
    return { id: user.id, email: typeof user.email === "string" ? user.email : undefined };
  } catch {
    return null;
  }
}

/**
 * Removes the stored session from this device alone, for a sign-out that cannot reach the
 * backend: the library keeps its session when its own sign-out request fails.
 */
export function forgetSession(key: string, store: KeyValueStore | null = deviceStorage()): void {
  for (const k of [key, `${key}-code-verifier`, `${key}-user`]) {
    try {
      store?.removeItem(k);
    } catch {
      // Storage refusing access holds no session either.
    }
  }
}
