// Builds the program harness (program.ts) into one classic script the whole-program tests run
// in the program's page.
import { defineConfig } from "vite";
import { fileURLToPath } from "node:url";
import { readEndpoints } from "../../build/endpoints.ts";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  define: {
    __PELLIWIG_ENDPOINTS__: JSON.stringify(readEndpoints(here("../../../config"))),
  },
  logLevel: "warn",
  publicDir: false,
  build: {
    outDir: process.env.PELLIWIG_HARNESS_OUT ?? here("../../../build/e2e-harness"),
    emptyOutDir: true,
    target: "es2022",
    minify: false,
    lib: { entry: here("program.ts"), formats: ["iife"], name: "pelliwigProgram", fileName: () => "program.js" },
  },
});
