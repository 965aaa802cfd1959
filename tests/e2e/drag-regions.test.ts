// Drag regions: a double press directly on a region toggles maximise; presses on children don't.
import { describe, expect } from "vitest";
import { type Driver, sleep, test, waitUntil } from "./harness";

type Press = [string, number];

/** Two presses of the main button on the element; answers the presses the page saw. */
async function doublePress(d: Driver, id: string): Promise<Press[]> {
  const before = await d.evaluate<number>("__presses.length");
  const el = await d.element("#" + id);
  const key = Object.keys(el)[0];
  const move = { type: "pointerMove", origin: { [key]: el[key] }, x: 0, y: 0 };
  const press = [
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ];
  await d.actions([
    { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [move, ...press, ...press] },
  ]);
  await d.waitFor(`__presses.length >= ${before + 2}`, 15_000);
  return (await d.evaluate<Press[]>("__presses")).slice(before);
}

/**
 * A double press as the page sees it: WebKit counts two presses as one double press only when
 * they come within the desktop's double-click time, which a loaded machine can stretch. Such a
 * pair is two single presses to every program, so it is tried again.
 */
async function surelyDoublePress(d: Driver, id: string): Promise<void> {
  for (let attempt = 0; attempt < 5; attempt++) {
    const seen = await doublePress(d, id);
    expect(seen.map((s) => s[0])).toEqual([id, id]);
    if (seen[1][1] === 2) return;
    console.warn(`presses on #${id} came too far apart for a double press (${JSON.stringify(seen)}); again`);
    await sleep(600); // past the double-click time: the next pair starts afresh
  }
  throw new Error(`no double press on #${id} came through`);
}

describe("drag regions", () => {
  test("a double press on a drag region toggles maximise, one on a child does not", async ({ desk }) => {
    await desk.start({ wm: true });
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    // Managed by the window manager (it answers for the window) before we ask it to maximise.
    expect(await waitUntil(async () => (await desk.active()) === "Pelliwig", 15_000)).toBe(true);
    await d.run(`
      document.body.innerHTML = '<div id="bar" data-pelliwig-drag-region style="height:80px;background:#3fb489">'
        + '<span id="child" style="display:inline-block;width:60px;height:40px;background:#fff">x</span></div>';
      window.__presses = [];
      document.addEventListener('mousedown', e => __presses.push([e.target.id, e.detail]), true);
      done(1);`);
    const maximized = async () => {
      const [status, value] = await d.invoke("plugin:window|is_maximized", { label: "main" });
      return status === "ok" && value === true;
    };

    await surelyDoublePress(d, "child");
    await sleep(1_000);
    expect(await maximized(), "a press on a child must not count").toBe(false);
    // Had the child's double press toggled, this one would toggle back.
    await surelyDoublePress(d, "bar");
    expect(await waitUntil(maximized, 15_000), "double press did not maximise").toBe(true);
    expect(await desk.wmState()).toContain("_NET_WM_STATE_MAXIMIZED_VERT");
    await surelyDoublePress(d, "bar");
    expect(await waitUntil(async () => !(await maximized()), 15_000), "second double press did not restore").toBe(true);
  });
});
