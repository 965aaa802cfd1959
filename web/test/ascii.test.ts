import { describe, expect, it } from "vitest";
import { asciiOnly } from "../build/ascii";

describe("asciiOnly", () => {
  // Each literal kind the minifier writes such characters into, run before and after.
  it.each([
    ["a string", `return "Let’s go — 1½ hr…";`],
    ["a template", "const n = 2; return `That’s $" + "{n}× your target · well done`;"],
    ["a regular expression", `return /[’—]/.test("it’s") && /\\u2019/u.test("’");`],
    ["a character beyond the first plane", `return "⚠️ 🎉".length;`],
  ])("keeps %s meaning the same", (_kind, body) => {
    const escaped = asciiOnly(body);
    expect(escaped).toMatch(/^[\0-\x7f]*$/);
    expect(new Function(escaped)()).toEqual(new Function(body)());
  });

  it("leaves ASCII as it is", () => {
    const code = 'const a = "plain";\nexport { a };';
    expect(asciiOnly(code)).toBe(code);
  });
});
