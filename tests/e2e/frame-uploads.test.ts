// The window's frames reach the X server through cairo's shared-memory pool, and every block of
// it the program has once written stays resident: whole-window frames in quick succession must
// each reuse the block of the one before rather than take a new one while the server is busy.
import { readFileSync } from "node:fs";
import { describe, expect } from "vitest";
import { test, waitUntil } from "./harness";

/** Resident kB of each of the program's shared-memory segments, by the segment's size in kB. */
function sharedSegments(pid: number): Map<number, number> {
  const out = new Map<number, number>();
  for (const mapping of readFileSync(`/proc/${pid}/smaps`, "utf8").split(/\n(?=[0-9a-f]+-[0-9a-f]+ )/)) {
    if (!/ \/SYSV[0-9a-f]+ /.test(mapping.split("\n")[0])) continue;
    const size = Number(/^Size:\s+(\d+)/m.exec(mapping)?.[1]);
    out.set(size, (out.get(size) ?? 0) + Number(/^Rss:\s+(\d+)/m.exec(mapping)?.[1]));
  }
  return out;
}

describe("frame uploads", () => {
  test("whole-window frames one after another keep one window image of the pool resident", async ({ desk }) => {
    await desk.start({ wm: true });
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    expect(await waitUntil(async () => (await d.evaluate("document.readyState")) === "complete", 15_000)).toBe(true);
    // A still page (the app's motion would add frames of its own), then a window larger than any
    // frame so far: its frames take blocks of a pool of their own, which shows what they touched.
    await d.run(
      `document.open(); document.write("<body style='margin:0;background:#fff'>"); document.close(); done(1);`,
    );
    const main = { label: "main" };
    await d.invoke("plugin:window|set_size", { ...main, value: { Logical: { width: 900, height: 1000 } } });
    expect(
      await waitUntil(async () => (await d.evaluate<number>("innerWidth * innerHeight")) === 900 * 1000, 10_000),
    ).toBe(true);
    // A cover over the whole page, a new colour each frame: each frame repaints the whole window.
    await d.run(`
      const cover = document.createElement("div");
      cover.style.cssText = "position:fixed;inset:0";
      document.body.append(cover);
      let n = 0;
      const step = () => {
        cover.style.background = "rgb(" + (n * 20) + ",40,40)";
        if (++n < 12) requestAnimationFrame(step);
        else setTimeout(() => done(1), 300);
      };
      requestAnimationFrame(step);`);
    const image = (900 * 1000 * 4) / 1024;
    const segments = sharedSegments(p.pid);
    const largest = Math.max(...segments.keys());
    expect(largest, "the larger frames' own pool").toBeGreaterThan(16384);
    // Resident: what the frames wrote into it. One image's worth (and pages of a second were it not so).
    expect(segments.get(largest), JSON.stringify([...segments])).toBeLessThan(image * 1.5);
  });
});
