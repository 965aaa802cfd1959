// The one backend client of the page: e-mail code sign-in with the PKCE flow, the session kept
// and refreshed by the library in local storage, every table and procedure in the app's schema.

import { createClient } from "@supabase/supabase-js";
import { deviceStorage, type KeyValueStore } from "../storage";
import { appSchema } from "./snapshot";

/** A backend that stops answering must not hold a start or a write for ever. */
export const requestTimeout = 20_000;

/** fetch with a time limit; the caller's own signal still ends it early. */
export function fetchWithTimeout(limitMs: number, base: typeof fetch = (...a) => globalThis.fetch(...a)): typeof fetch {
  return async (input, init = {}) => {
    const limit = new AbortController();
    const timer = setTimeout(
      () => limit.abort(new DOMException("the backend did not answer in time", "TimeoutError")),
      limitMs,
    );
    const signal = init.signal ? AbortSignal.any([init.signal, limit.signal]) : limit.signal;
    try {
      return await base(input, { ...init, signal });
    } finally {
      clearTimeout(timer);
    }
  };
}

export interface BackendSettings {
  backendUrl: string;
  backendKey: string;
}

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

export function createBackendClient(settings: BackendSettings, fetchImpl?: typeof fetch) {
  return createClient(settings.backendUrl, settings.backendKey, {
    db: { schema: appSchema },
    auth: {
      flowType: "pkce",
      persistSession: true,
      detectSessionInUrl: true,
      autoRefreshToken: true,
      storageKey: sessionKey(settings.backendUrl),
    },
    global: { fetch: fetchWithTimeout(requestTimeout, fetchImpl) },
  });
}

/** The one client of the page, shared by the gate, the session start, the account sync and the planner. */
export type BackendClient = ReturnType<typeof createBackendClient>;
