import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { endpointsFrom as build, parseEnvFile } from "../build/endpoints";
import { backendKey, backendUrl, endpoints, withReplacements } from "../src/endpoints";

const localEnv = readFileSync(new URL("../../config/local-backend.env", import.meta.url), "utf8");

describe("endpoints", () => {
  it("reads KEY=VALUE lines, skipping comments and blanks and dropping quotes", () => {
    expect(parseEnvFile("# note\n\nA=1\r\nB = 'two words'\nC=\"x=y\"\nnot a line\n=empty\n")).toEqual({
      A: "1",
      B: "two words",
      C: "x=y",
    });
  });

  it("defaults to the local backend stand-in's address and key", () => {
    const file = parseEnvFile(localEnv);
    expect(build(localEnv, {})).toMatchObject({ backendUrl: file.BACKEND_URL, backendKey: file.BACKEND_KEY });
    expect(file.BACKEND_URL).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
  });

  it("lets a PELLIWIG_ variable override each setting, even with an empty value", () => {
    const env = {
      PELLIWIG_BACKEND_URL: "https://example.test",
      PELLIWIG_PUSH_PUBLIC_KEY: "BPk",
      PELLIWIG_SIGNIN_LINK_URL: "",
      BACKEND_KEY: "ignored without the prefix",
    };
    expect(build("BACKEND_KEY=k\n", env)).toEqual({
      backendUrl: "https://example.test",
      backendKey: "k",
      pushPublicKey: "BPk",
      signInLinkUrl: "",
    });
  });

  it("builds into the page as fixed values", () => {
    expect(Object.isFrozen(endpoints)).toBe(true);
    expect(backendUrl).toBe(endpoints.backendUrl);
    expect(backendKey).toBe(endpoints.backendKey);
    expect(Object.keys(endpoints).sort()).toEqual(["backendKey", "backendUrl", "pushPublicKey", "signInLinkUrl"]);
  });

  it("takes replacements only as text, only for known settings", () => {
    const built = build("BACKEND_URL=http://a\nBACKEND_KEY=k\n", {});
    expect(withReplacements(built, undefined)).toEqual(built);
    expect(withReplacements(built, { backendUrl: "http://127.0.0.1:6", backendKey: 5, other: "x" } as never)).toEqual({
      ...built,
      backendUrl: "http://127.0.0.1:6",
    });
  });

  it("the local settings name the sign-in link's target", () => {
    expect(parseEnvFile(localEnv).SIGNIN_LINK_URL).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/$/);
  });
});
