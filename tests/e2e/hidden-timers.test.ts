// A hidden page keeps its one-second tick (the wuggles' clock runs while the window is hidden).
import { describe, expect } from "vitest";
import { shownTrayIcon } from "./desktop-services";
import { sleep, test } from "./harness";

describe("hidden page", () => {
  test("a 1 s timer keeps firing while the window is hidden", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    await d.run(`
      window.__ticks = 0; window.__changes = [];
      document.addEventListener('visibilitychange', () => __changes.push(document.visibilityState));
      setInterval(() => { if (document.visibilityState === 'hidden') __ticks++; }, 1000);
      done(true);`);
    await shownTrayIcon(desk.bus, d);
    expect(await d.invoke("plugin:window|hide", { label: "main" })).toEqual(["ok", null]);
    expect(await d.waitFor("document.visibilityState === 'hidden'", 10_000)).toBe(true);
    await d.run("window.__ticks = 0; done(true);");
    await sleep(30_000);
    const [ticks, changes, state] = await d.evaluate<[number, string[], string]>(
      "[__ticks, __changes, document.visibilityState]",
    );
    expect(state).toBe("hidden");
    expect(changes).toContain("hidden");
    expect(ticks, `only ${ticks} ticks in 30 s while hidden`).toBeGreaterThanOrEqual(28);
  });
});
