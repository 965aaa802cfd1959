// The window keeps the program's own page: navigations elsewhere and dropped files are ignored.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { type Driver, test, waitUntil } from "./harness";

const PAGE = "pelliwig://localhost/index.html";

/** Marks the page so that its replacement shows: a new document has no marker. */
async function mark(d: Driver): Promise<void> {
  await d.run("window.__marker = 1; done(1);");
}

/** Which page is shown: address, marker, bridge. */
const SAME_PAGE = "[location.href, window.__marker, typeof window.__PELLIWIG__]";
const SAME = [PAGE, 1, "object"];

async function shownPage(d: Driver): Promise<string> {
  return JSON.stringify(await d.evaluate(SAME_PAGE).catch((e: Error) => e.message));
}

/**
 * Watches the page for `ms`: false as soon as it is no longer the marked one. A navigation
 * let through replaces it well within that time (a page of our own loads in a few hundred ms).
 */
async function staysFor(d: Driver, ms: number): Promise<boolean> {
  return !(await waitUntil(async () => (await shownPage(d)) !== JSON.stringify(SAME), ms, 100));
}

describe("navigation", () => {
  test("navigations to other origins are ignored, own pages still load", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    await mark(d);
    for (const target of ["https://example.invalid/", "about:blank", "file:///etc/hostname"]) {
      await d.run("location.href = arguments[0]; done(1);", [target]);
      expect(await staysFor(d, 1_500), `${target}: ${await shownPage(d)}`).toBe(true);
    }
    // A page of our own origin still loads.
    await d.run("location.href = '/index.html?again'; done(1);");
    const loaded = "location.search === '?again' && document.readyState === 'complete' && !window.__marker";
    expect(await d.waitFor(loaded, 10_000), "own page did not load").toBe(true);
    expect(await d.evaluate("typeof window.__PELLIWIG__")).toBe("object");
    expect(p.running()).toBe(true);
  });

  test("a file dropped on the window does not replace the page", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    const file = join(desk.root, "dropped.html");
    writeFileSync(file, "<title>dropped</title><p>dropped</p>");
    await mark(d);
    await d.run(
      "window.__drags = []; addEventListener('dragenter', e => __drags.push([...e.dataTransfer.types])); done(1);",
    );
    const r = await desk.xtool("drop", "Pelliwig", "file://" + file);
    expect(r, "the window did not finish the drop").toMatchObject({
      code: 0,
      stdout: expect.stringMatching(/^finished /),
    });
    expect(await staysFor(d, 1_500), await shownPage(d)).toBe(true);
    // The drag did reach the page: it is the guard that kept it.
    const drags = await d.evaluate("__drags");
    expect(drags, "the page saw no drag").toContainEqual(expect.arrayContaining(["text/uri-list"]));
    await desk.screenshot("navigation-after-drop");
  });
});
