import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";

describe("page entry", () => {
  it("loads its script as a module", () => {
    const html = readFileSync(new URL("../index.html", import.meta.url), "utf8");
    expect(html).toMatch(/<script type="module"/);
  });
});
