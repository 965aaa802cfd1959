// Where the page's services answer, fixed at build time: the backend's address and public client
// key, the web-push public key and the sign-in link's address. Defaults come from
// config/local-backend.env (the local backend stand-in); a PELLIWIG_<NAME> variable in the
// build's environment overrides each.
import { readFileSync } from "node:fs";

export interface Endpoints {
  backendUrl: string;
  backendKey: string;
  pushPublicKey: string;
  signInLinkUrl: string;
}

const names: Record<keyof Endpoints, string> = {
  backendUrl: "BACKEND_URL",
  backendKey: "BACKEND_KEY",
  pushPublicKey: "PUSH_PUBLIC_KEY",
  signInLinkUrl: "SIGNIN_LINK_URL",
};

const fallback: Endpoints = {
  backendUrl: "http://127.0.0.1:54321",
  backendKey: "",
  pushPublicKey: "",
  signInLinkUrl: "http://127.0.0.1:5173/",
};

/** KEY=VALUE lines; blank lines and # comments are skipped, surrounding quotes dropped. */
export function parseEnvFile(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    let value = line.slice(eq + 1).trim();
    if (/^(["']).*\1$/.test(value)) value = value.slice(1, -1);
    out[line.slice(0, eq).trim()] = value;
  }
  return out;
}

export function endpointsFrom(envFileText: string | undefined, env: NodeJS.ProcessEnv): Endpoints {
  const file = envFileText ? parseEnvFile(envFileText) : {};
  const out = { ...fallback };
  for (const key of Object.keys(names) as (keyof Endpoints)[]) {
    const name = names[key];
    out[key] = env[`PELLIWIG_${name}`] ?? file[name] ?? fallback[key];
  }
  return out;
}

export function readEndpoints(envFilePath: string, env: NodeJS.ProcessEnv = process.env): Endpoints {
  let text: string | undefined;
  try {
    text = readFileSync(envFilePath, "utf8");
  } catch {
    text = undefined;
  }
  return endpointsFrom(text, env);
}
