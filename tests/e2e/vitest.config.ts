import { defineConfig } from "vitest/config";

// Each test brings up its own X server, D-Bus session and program: files run side by side in
// separate processes, tests within a file one after the other.
export default defineConfig({
  test: {
    include: ["*.test.ts"],
    pool: "forks",
    // One program per two cores: each brings up its own X server and web engine.
    maxWorkers: Math.max(1, Math.min(4, Number(process.env.PELLIWIG_TEST_JOBS) || 4)),
    fileParallelism: true,
    testTimeout: 180_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
  },
});
