// The page's settings, fixed at build time (see build/page-config.ts): the backend's address
// and public client key, the web-push public key and the address the sign-in e-mail's link
// opens. None of them is a secret; the local defaults point at the local backend stand-in.
import type { PageConfig } from "../build/page-config";

export const pageConfig: Readonly<PageConfig> = Object.freeze({ ...__PELLIWIG_CONFIG__ });

export const { backendUrl, backendKey, pushPublicKey, signInLinkUrl } = pageConfig;
