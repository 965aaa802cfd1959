// The page's build-time settings. Defaults come from config/local-backend.env (the local
// backend stand-in); a PELLIWIG_<NAME> variable in the build's environment overrides each.
import { readFileSync } from "node:fs";

export interface PageConfig {
  backendUrl: string;
  backendKey: string;
  pushPublicKey: string;
  signInLinkUrl: string;
}

const names: Record<keyof PageConfig, string> = {
  backendUrl: "BACKEND_URL",
  backendKey: "BACKEND_KEY",
  pushPublicKey: "PUSH_PUBLIC_KEY",
  signInLinkUrl: "SIGNIN_LINK_URL",
};

const fallback: PageConfig = {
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

export function pageConfig(envFileText: string | undefined, env: NodeJS.ProcessEnv): PageConfig {
  const file = envFileText ? parseEnvFile(envFileText) : {};
  const out = { ...fallback };
  for (const key of Object.keys(names) as (keyof PageConfig)[]) {
    const name = names[key];
    out[key] = env[`PELLIWIG_${name}`] ?? file[name] ?? fallback[key];
  }
  return out;
}

export function readPageConfig(envFilePath: string, env: NodeJS.ProcessEnv = process.env): PageConfig {
  let text: string | undefined;
  try {
    text = readFileSync(envFilePath, "utf8");
  } catch {
    text = undefined;
  }
  return pageConfig(text, env);
}
