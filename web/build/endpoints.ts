// Where the page's services answer, fixed at build time: the backend's address and public client
// key, the web-push public key and the sign-in link's address. Defaults come from
// config/local-backend.env (the local backend stand-in); config/backend.env, a person's own
// git-ignored settings file, overrides each, for every build alike (the native build reads the
// same files for the address it reports, see cmake/PelliwigBackendAddress.cmake).
import { readFileSync } from "node:fs";
import { join } from "node:path";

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

/** The settings of each file in turn, a later file's over an earlier one's. */
export function endpointsFrom(envFileTexts: (string | undefined)[]): Endpoints {
  const file: Record<string, string> = {};
  for (const text of envFileTexts) if (text) Object.assign(file, parseEnvFile(text));
  const out = { ...fallback };
  for (const key of Object.keys(names) as (keyof Endpoints)[]) out[key] = file[names[key]] ?? fallback[key];
  return out;
}

/** The files the build reads, in order: the local defaults, then a person's own settings. */
export const settingsFiles = ["local-backend.env", "backend.env"];

export function readEndpoints(configDir: string): Endpoints {
  return endpointsFrom(
    settingsFiles.map((name) => {
      try {
        return readFileSync(join(configDir, name), "utf8");
      } catch {
        return undefined;
      }
    }),
  );
}
