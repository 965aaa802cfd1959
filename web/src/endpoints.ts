// Where the page's services answer, fixed at build time (see build/endpoints.ts): the backend's
// address and public client key, the web-push public key and the address the sign-in e-mail's
// link opens. None of them is a secret; the local defaults point at the local backend stand-in.
// Under WebDriver automation only, the program may hand the page replacements (a test's
// private backend); see shell/README.md.
import type { Endpoints } from "../build/endpoints";

declare global {
  var __PELLIWIG_PAGE_SETTINGS__: Partial<Record<keyof Endpoints | "followPeriod", unknown>> | undefined;
}

/** The built endpoints with each replacement that is text laid over them. */
export function withReplacements(
  built: Endpoints,
  replacements: Partial<Record<keyof Endpoints, unknown>> | undefined,
): Endpoints {
  const out = { ...built };
  for (const key of Object.keys(built) as (keyof Endpoints)[]) {
    const value = replacements?.[key];
    if (typeof value === "string") out[key] = value;
  }
  return out;
}

export const endpoints: Readonly<Endpoints> = Object.freeze(
  withReplacements(__PELLIWIG_ENDPOINTS__, globalThis.__PELLIWIG_PAGE_SETTINGS__),
);

export const { backendUrl, backendKey, pushPublicKey, signInLinkUrl } = endpoints;

/**
 * Under automation a test may have the app look for another device's change more often than it
 * does (ms, at least a second); undefined otherwise.
 */
export function testFollowPeriod(
  replacements: Partial<Record<string, unknown>> | undefined = globalThis.__PELLIWIG_PAGE_SETTINGS__,
): number | undefined {
  const ms = replacements?.followPeriod;
  return typeof ms === "number" && Number.isFinite(ms) && ms >= 1_000 ? ms : undefined;
}
