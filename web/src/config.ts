// The page's settings, fixed at build time (see build/page-config.ts): the backend's address
// and public client key, the web-push public key and the address the sign-in e-mail's link
// opens. None of them is a secret; the local defaults point at the local backend stand-in.
// Under WebDriver automation only, the program may hand the page replacements (a test's
// private backend); see shell/README.md.
import type { PageConfig } from "../build/page-config";

declare global {
  var __PELLIWIG_PAGE_SETTINGS__: Partial<Record<keyof PageConfig, unknown>> | undefined;
}

/** The built settings with each replacement that is text laid over them. */
export function withReplacements(built: PageConfig, replacements: Partial<Record<keyof PageConfig, unknown>> | undefined): PageConfig {
  const out = { ...built };
  for (const key of Object.keys(built) as (keyof PageConfig)[]) {
    const value = replacements?.[key];
    if (typeof value === "string") out[key] = value;
  }
  return out;
}

export const pageConfig: Readonly<PageConfig> = Object.freeze(
  withReplacements(__PELLIWIG_CONFIG__, globalThis.__PELLIWIG_PAGE_SETTINGS__),
);

export const { backendUrl, backendKey, pushPublicKey, signInLinkUrl } = pageConfig;
