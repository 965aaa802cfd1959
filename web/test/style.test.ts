import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import postcss, { type AtRule, type Rule } from "postcss";
import { wuggleArt } from "../src/art";

const source = readFileSync(new URL("../src/style.css", import.meta.url), "utf8");
const root = postcss.parse(source);

const rootProps = new Map<string, string>();
root.walkRules(":root", (rule) =>
  rule.walkDecls((d) => void (d.prop.startsWith("--") && rootProps.set(d.prop, d.value))),
);

const selectors: string[] = [];
root.walkRules((rule) => void selectors.push(...rule.selectors));

const keyframes = new Set<string>();
root.walkAtRules("keyframes", (at) => void keyframes.add(at.params));

// The cast, when it exists, names its ring colours as stylesheet variables.
const castModules = import.meta.glob<{ cast?: { id: string; color?: string }[] }>("../src/cast.ts", { eager: true });
const castColors = Object.values(castModules).flatMap((m) =>
  (m.cast ?? []).map((w): [string, string] => [w.id, w.color ?? ""]),
);

describe("palette", () => {
  it.each([
    ["--bg", "#dff3e8", "#12201a"],
    ["--shelf", "#c3e6d3", "#1c3328"],
    ["--plank", "#8fcaa9", "#2c4d3c"],
    ["--card", "#ffffff", "#1a2b23"],
    ["--ink", "#17282a", "#e9f5ee"],
    ["--soft", "#4d6461", "#a9c2b6"],
    ["--line", "#cfe3d8", "#2f4a3d"],
    ["--go", "#127a4b", "#5fd39a"],
  ])("%s is light-dark(%s, %s)", (prop, light, dark) => {
    expect(rootProps.get(prop)).toBe(`light-dark(${light}, ${dark})`);
  });

  it.each([
    ["--tomato", "#ef4b3c"],
    ["--water", "#2f8fe0"],
    ["--eyes", "#7a5bd6"],
    ["--posture", "#e9a400"],
    ["--clock", "#0f9b8e"],
    ["--memo", "#f28c28"],
  ])("%s is %s in both schemes", (prop, value) => expect(rootProps.get(prop)).toBe(value));

  it("supports both colour schemes at the root", () => {
    let scheme = "";
    root.walkRules(":root", (r) => r.walkDecls("color-scheme", (d) => void (scheme = d.value)));
    expect(scheme).toBe("light dark");
  });

  it.each<[string, string]>([
    ["stretch", "var(--tomato)"],
    ["water", "var(--water)"],
    ["eyes", "var(--eyes)"],
    ["posture", "var(--posture)"],
    ["clock", "var(--clock)"],
    ...castColors,
  ])("%s's ring colour %s is defined", (_id, color) => {
    const name = /^var\((--[\w-]+)\)$/.exec(color)?.[1];
    expect(name, color).toBeDefined();
    expect(rootProps.has(name!)).toBe(true);
  });
});

describe("motion", () => {
  it("defines every keyframes the page runs, and runs no undefined one", () => {
    const table = [
      "bob",
      "hop",
      "blink",
      "armL",
      "armR",
      "wig",
      "wave",
      "bub",
      "look",
      "sway",
      "boing",
      "spin",
      "ringring",
      "standtall",
      "zz",
      "burst",
    ];
    expect([...keyframes].sort()).toEqual([...table].sort());
    const notName =
      /^(-?[\d.]|ease|linear|infinite|forwards|backwards|both|alternate|normal|reverse|cubic-bezier|steps|none$)/;
    const used = new Set<string>();
    root.walkDecls(/^animation(-name)?$/, (d) => {
      for (const part of d.value.split(/,(?![^(]*\))/)) {
        const name = part
          .trim()
          .split(/\s+(?![^(]*\))/)
          .find((w) => !notName.test(w));
        if (name) used.add(name);
      }
    });
    expect([...used].sort()).toEqual([...table].sort());
  });

  it("animates only transform and opacity", () => {
    root.walkAtRules("keyframes", (at) =>
      at.walkDecls((d) => expect(["transform", "opacity"], `${at.params}: ${d.prop}`).toContain(d.prop)),
    );
  });

  it("styles every class hook the drawings carry", () => {
    const hooks = new Set<string>();
    for (const markup of Object.values(wuggleArt))
      for (const m of markup.matchAll(/class="([^"]+)"/g)) m[1]!.split(" ").forEach((c) => hooks.add(c));
    for (const hook of hooks)
      expect(
        selectors.some((s) => s.includes(`.${hook}`)),
        hook,
      ).toBe(true);
  });

  it("switches off every art animation under reduced motion, overriding all other rules", () => {
    const reduced: Rule[] = [];
    root.walkAtRules("media", (at: AtRule) => {
      if (/prefers-reduced-motion:\s*reduce/.test(at.params)) at.walkRules((r) => void reduced.push(r));
    });
    const off = reduced.find((r) => r.selectors.includes(".char *"));
    expect(off?.selectors).toContain(".char");
    let decl = "";
    off?.walkDecls("animation", (d) => void (decl = `${d.value}${d.important ? " !important" : ""}`));
    expect(decl).toBe("none !important");
  });
});

describe("layout", () => {
  it("has one breakpoint, 620 px", () => {
    const widths = new Set<string>();
    root.walkAtRules("media", (at) => {
      for (const m of at.params.matchAll(/(?:max|min)-width:\s*([\d.]+px)/g)) widths.add(m[1]!);
    });
    expect([...widths]).toEqual(["620px"]);
  });

  it("hides whatever carries the hidden attribute, overriding every display rule", () => {
    let decl = "";
    root.walkRules("[hidden]", (r) =>
      r.walkDecls("display", (d) => void (decl = `${d.value}${d.important ? " !important" : ""}`)),
    );
    expect(decl).toBe("none !important");
  });

  it.each([
    [".titlebar", "3"],
    [".stage", "5"],
    [".tour", "8"],
  ])("stacks %s at level %s", (sel, z) => {
    let found = "";
    root.walkRules(sel, (r) => r.walkDecls("z-index", (d) => void (found = d.value)));
    expect(found).toBe(z);
  });

  it("fetches nothing from another host", () => {
    expect(source).not.toMatch(/url\(\s*["']?(https?:)?\/\//);
    expect(source).not.toMatch(/@import\s+(url\()?["']?(https?:)?\/\//);
  });
});

describe("focus card", () => {
  it.each([[".focus button:disabled"], [".focus input:disabled"]])("%s looks disabled", (sel) => {
    const decls: Record<string, string> = {};
    root.walkRules((r) => {
      if (r.selectors.includes(sel)) r.walkDecls((d) => void (decls[d.prop] = d.value));
    });
    expect(decls).toMatchObject({ opacity: "0.5", cursor: "not-allowed" });
  });
});
