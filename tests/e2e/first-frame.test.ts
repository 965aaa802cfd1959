// The window's first frame: a transparent window shows the page's background from the moment it
// is mapped, never an empty, see-through or white frame.
import { describe, expect } from "vitest";
import { type Desk, test, waitUntil } from "./harness";

type Rgb = [number, number, number];
const LIGHT: Rgb = [223, 243, 232];
const DARK: Rgb = [18, 32, 26];

/**
 * What the screen shows at (10, 10) of the window from the moment it is mapped, for `ms`: each
 * colour with the time it came. Without a compositor, what a window leaves see-through is black.
 */
async function watchFirstFrames(desk: Desk, ms: number): Promise<Array<{ at: number; rgb: Rgb }>> {
  const { code, stdout } = await desk.xtool("frames", "Pelliwig", "10", "10", String(ms));
  expect(code, "the window was never mapped").toBe(0);
  return stdout
    .trim()
    .split("\n")
    .slice(1)
    .map((line) => {
      const [at, r, g, b] = line.split(" ").map(Number);
      return { at, rgb: [r, g, b] as Rgb };
    });
}

describe("first frame", () => {
  test.for([
    { scheme: "light", env: {}, background: LIGHT },
    { scheme: "dark", env: { GTK_THEME: "Adwaita:dark" }, background: DARK },
  ])("a start shows the page's $scheme background from the first frame on", async ({ env, background }, { desk }) => {
    await desk.start();
    const watching = watchFirstFrames(desk, 1500);
    const p = await desk.launch([], { env });
    const frames = await watching;
    expect(frames[0], JSON.stringify(frames)).toEqual({ at: expect.any(Number), rgb: background });
    expect(frames[0].at).toBeLessThan(20);
    // The gate's own background there: nothing else came between.
    expect(frames.map((f) => f.rgb)).toEqual([background]);
    expect(p.running()).toBe(true);
  });

  test("a second launch brings a window up that was hidden since the start with its background", async ({ desk }) => {
    await desk.start();
    const first = await desk.launch(["--background"], { automation: true });
    const d = await first.driver();
    expect(await waitUntil(async () => (await d.evaluate("document.readyState")) === "complete", 15_000)).toBe(true);
    const watching = watchFirstFrames(desk, 1000);
    await desk.launch([]);
    const frames = await watching;
    expect(
      frames.map((f) => f.rgb),
      JSON.stringify(frames),
    ).toEqual([LIGHT]);
  });
});
