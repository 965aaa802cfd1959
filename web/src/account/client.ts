// The one backend client of the page: e-mail code sign-in with the PKCE flow, the session kept
// and refreshed by the library in local storage, every table and procedure in the app's schema.

import { createClient } from "@supabase/supabase-js";
import { appSchema } from "./snapshot";
import { sessionKey } from "./stored-session";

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
