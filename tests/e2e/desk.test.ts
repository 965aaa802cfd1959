// The test desk itself: whatever runs on a desk, including what its bus started on demand for
// the program (the accessibility bus launcher and its bus), ends with the desk.
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { Desk, waitUntil } from "./harness";

/** The names of the live processes whose home is `home`. */
function livingIn(home: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const env = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (!env.includes(`HOME=${home}`)) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
      out.push(readFileSync(`/proc/${entry}/comm`, "utf8").trim());
    } catch {
      // ended while we looked, or not ours to read
    }
  }
  return out.sort();
}

describe("the test desk", () => {
  it("ends everything that ran on it, the bus's own services too", async () => {
    const desk = new Desk();
    try {
      await desk.start();
      const p = await desk.launch([], { automation: true });
      const d = await p.driver();
      expect(await d.evaluate("document.readyState")).toBe("complete");
      // The web process asks the bus for the accessibility bus: its launcher runs on the desk.
      const started = await waitUntil(() => livingIn(desk.root).some((c) => c.startsWith("at-spi")), 15_000);
      expect(started, `on the desk: ${livingIn(desk.root).join(", ")}`).toBe(true);
    } finally {
      await desk.dispose();
    }
    expect(livingIn(desk.root)).toEqual([]);
  });
});
