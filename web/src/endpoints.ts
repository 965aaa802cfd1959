// Where the page's services answer, fixed at build time (see build/endpoints.ts): the backend's
// address and public client key, the web-push public key and the address the sign-in e-mail's
// link opens. None of them is a secret; the local defaults point at the local backend stand-in.
import type { Endpoints } from "../build/endpoints";

export const endpoints: Readonly<Endpoints> = Object.freeze({ ...__PELLIWIG_ENDPOINTS__ });

export const { backendUrl, backendKey, pushPublicKey, signInLinkUrl } = endpoints;
