import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

// One page, one stylesheet and one script module under /assets/, written to ../dist-web,
// which the native program embeds.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/",
  build: {
    outDir: fileURLToPath(new URL("../dist-web", import.meta.url)),
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: false,
  },
  test: {
    include: ["test/**/*.test.ts"],
  },
});
