// Local storage survives restarts, even a quit right after the write.
import { describe, expect } from "vitest";
import { test } from "./harness";

describe("storage", () => {
  test("local storage survives restart and a quit right after the write", async ({ desk }) => {
    await desk.start();
    for (let round = 0; round < 3; round++) {
      const p = await desk.launch([], { automation: true });
      const d = await p.driver();
      expect(await d.evaluate("localStorage.getItem('pelliwig-e2e')"), `round ${round}`).toBe(
        round === 0 ? null : `value-${round - 1}`,
      );
      // The write and the quit in one task: nothing in between lets storage settle.
      await d.runEnding(`
        localStorage.setItem('pelliwig-e2e', 'value-${round}');
        __PELLIWIG__.invoke('quit_app').catch(() => {});
        done(true);`);
      expect(await p.wait(15_000), `round ${round}`).toBe(0);
    }
    const p = await desk.launch([], { automation: true });
    expect(await (await p.driver()).evaluate("localStorage.getItem('pelliwig-e2e')")).toBe("value-2");
  });
});
