import { describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { endpointsFrom as build, parseEnvFile, readEndpoints } from "../build/endpoints";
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
    expect(build([localEnv])).toMatchObject({ backendUrl: file.BACKEND_URL, backendKey: file.BACKEND_KEY });
    expect(file.BACKEND_URL).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
  });

  it("takes each setting of a later file over an earlier one's", () => {
    const own = "BACKEND_URL=https://example.test\nPUSH_PUBLIC_KEY=BPk\nSIGNIN_LINK_URL=\n";
    expect(build(["BACKEND_URL=http://a\nBACKEND_KEY=k\n", own])).toEqual({
      backendUrl: "https://example.test",
      backendKey: "k",
      pushPublicKey: "BPk",
      signInLinkUrl: "",
    });
    expect(build(["BACKEND_KEY=k\n", undefined]).backendUrl).toBe("http://127.0.0.1:54321");
  });

  it("reads the settings file beside the local defaults when there is one, never a one-shot variable", () => {
    const dir = mkdtempSync(join(tmpdir(), "pelliwig-config-"));
    process.env.PELLIWIG_BACKEND_URL = "https://from-the-environment.test";
    try {
      writeFileSync(join(dir, "local-backend.env"), "BACKEND_URL=http://127.0.0.1:1\nBACKEND_KEY=local\n");
      expect(readEndpoints(dir)).toMatchObject({ backendUrl: "http://127.0.0.1:1", backendKey: "local" });
      writeFileSync(join(dir, "backend.env"), "BACKEND_URL='https://hosted.test'\n");
      expect(readEndpoints(dir)).toMatchObject({ backendUrl: "https://hosted.test", backendKey: "local" });
    } finally {
      delete process.env.PELLIWIG_BACKEND_URL;
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // The native build reads the same files for the address the program reports at start.
  it.each([
    ["only the defaults", "BACKEND_URL=http://127.0.0.1:1\n", undefined],
    ["the person's file wins", "BACKEND_URL=http://127.0.0.1:1\n", "BACKEND_URL=https://hosted.test\n"],
    ["double quotes", "BACKEND_URL=x\n", '  BACKEND_URL = "https://q.test/a b"  \n'],
    ["single quotes, comments, blanks", "# c\n\nBACKEND_URL='https://s.test'\n", "# BACKEND_URL=https://no.test\n"],
    ["the last line of a file wins", "BACKEND_URL=https://one.test\nBACKEND_URL=https://two.test\n", "OTHER=1\n"],
    ["an equals sign in the value", "BACKEND_URL=https://e.test/?a=b\n", undefined],
    ["a line without a key", "=https://no.test\nBACKEND_URL=https://k.test\n", "not a line\n"],
  ])("the native build reads the address as the page does: %s", (_, local, own) => {
    const dir = mkdtempSync(join(tmpdir(), "pelliwig-config-"));
    try {
      writeFileSync(join(dir, "local-backend.env"), local);
      if (own !== undefined) writeFileSync(join(dir, "backend.env"), own);
      const module = new URL("../../cmake/PelliwigEnvFile.cmake", import.meta.url).pathname;
      const script = join(dir, "read.cmake");
      writeFileSync(
        script,
        `include("${module}")\npelliwig_env_setting(v BACKEND_URL "${dir}/local-backend.env" "${dir}/backend.env")\nmessage(NOTICE "[\${v}]")\n`,
      );
      const cmake = spawnSync("cmake", ["-P", script], { encoding: "utf8" });
      expect(cmake.status, cmake.stderr).toBe(0);
      expect(cmake.stderr.trim()).toBe(`[${readEndpoints(dir).backendUrl}]`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("builds into the page as fixed values", () => {
    expect(Object.isFrozen(endpoints)).toBe(true);
    expect(backendUrl).toBe(endpoints.backendUrl);
    expect(backendKey).toBe(endpoints.backendKey);
    expect(Object.keys(endpoints).sort()).toEqual(["backendKey", "backendUrl", "pushPublicKey", "signInLinkUrl"]);
  });

  it("takes replacements only as text, only for known settings", () => {
    const built = build(["BACKEND_URL=http://a\nBACKEND_KEY=k\n"]);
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
