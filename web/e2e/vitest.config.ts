import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

// The built page in a real browser; run by scripts/suites/page-browser after the build.
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
