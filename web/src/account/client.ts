// The one backend client of the page: e-mail code sign-in with the PKCE flow, the session kept
// and refreshed by the library in local storage, every table and procedure in the app's schema.

import { createClient, isAuthApiError, isAuthSessionMissingError } from "@supabase/supabase-js";
import { isRecord } from "../record";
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

/** The auth server's answers that hand this device a session. */
const sessionAnswer = /\/auth\/v1\/(token|verify)$/;

/**
 * Session answers without the server's `expires_at`, so the client library times the session by
 * this device's clock from `expires_in`, as it does when a server sends no expiry time: a clock
 * minutes off then still refreshes the access token before the server stops taking it.
 */
export function expiryByDeviceClock(base: typeof fetch): typeof fetch {
  return async (input, init) => {
    const answer = await base(input, init);
    const url = input instanceof Request ? input.url : String(input);
    if (!answer.ok || !sessionAnswer.test(new URL(url).pathname)) return answer;
    let body: unknown;
    try {
      body = await answer.clone().json();
    } catch {
      return answer;
    }
    if (!isRecord(body) || typeof body.expires_in !== "number" || !("expires_at" in body)) return answer;
    const { expires_at: _serverClock, ...session } = body;
    const headers = new Headers(answer.headers);
    headers.delete("content-length");
    headers.delete("content-encoding");
    return new Response(JSON.stringify(session), { status: answer.status, statusText: answer.statusText, headers });
  };
}

/**
 * Whether the auth server refused to refresh the session: the refresh token is unknown, used up
 * or its session ended (signed out elsewhere). A network failure, a server fault or a busy
 * server is no refusal: the session stays and is tried again later.
 */
export function refreshRefused(error: unknown): boolean {
  if (isAuthSessionMissingError(error)) return true;
  return isAuthApiError(error) && [400, 401, 403, 404].includes(error.status ?? 0);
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
    global: { fetch: expiryByDeviceClock(fetchWithTimeout(requestTimeout, fetchImpl)) },
  });
}

/** The one client of the page, shared by the gate, the session start, the account sync and the planner. */
export type BackendClient = ReturnType<typeof createBackendClient>;
