import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";
import type { Plugin as PostcssPlugin } from "postcss";
import { asciiScripts } from "./build/ascii.ts";
import { pelliwigIcons } from "./build/icons.ts";
import { readEndpoints } from "./build/endpoints.ts";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Both engines that host the page read woff2, so the bundled fonts drop their woff fallbacks.
const woff2Only: PostcssPlugin = {
  postcssPlugin: "pelliwig-woff2-only",
  AtRule: {
    "font-face"(rule) {
      rule.walkDecls("src", (decl) => {
        decl.value = decl.value
          .split(/,(?![^(]*\))/)
          .filter((part) => !/format\(\s*["']?woff["']?\s*\)/.test(part))
          .join(",");
      });
    },
  },
};

// Engines the page must run in: Debian's WebKitGTK 2.50 (the program) and Chromium (tests).
// Modern enough for light-dark(), color-mix() and :has() to stay as written.
const engines = ["chrome123", "safari17.5"];

// One page, one stylesheet and one script module under /assets/, the icons under /icons/,
// written to ../dist-web, which the native program embeds.
export default defineConfig({
  root: here("."),
  base: "/",
  define: {
    __PELLIWIG_ENDPOINTS__: JSON.stringify(readEndpoints(here("../config"))),
  },
  css: {
    postcss: { plugins: [woff2Only] },
  },
  plugins: [pelliwigIcons(here("public/icons/icon.svg"), "#dff3e8"), asciiScripts()],
  build: {
    outDir: here("../dist-web"),
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: ["es2022", ...engines],
    cssTarget: engines,
  },
  test: {
    include: ["test/**/*.test.ts"],
    // Room for a loaded machine: some tests drive a whole working day on a fake clock, and with
    // every suite running side by side one such test has taken over 25 s.
    testTimeout: 60_000,
  },
});
