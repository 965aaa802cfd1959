// The pop-up window as a person meets it in the real program: on a short screen and at a large
// scale every button of the card can be reached, with the card scrolling inside a window that
// stays on the work area; a card that gets shorter takes its window with it, leaving no stale
// strip on a desktop without a compositor; and a pop-up on a hidden window whose web process
// ends leaves the window hidden again.
import { describe, expect } from "vitest";
import { type Desk, type Driver, sleep, test, waitUntil, webProcesses } from "./harness";
import { runApp } from "./program";
import { mouseClick, painted } from "./signin.ts";

const main = { label: "main" };
/** Every wuggle off: nothing comes up on its own while a test looks. */
const quiet = Object.fromEntries(["stretch", "water", "eyes", "posture", "clock"].map((id) => [id, { on: false }]));
/** The eye-rest wuggle's colour: its card's border. */
const eyesHex = "7a5bd6";

type Geometry = { x: number; y: number; width: number; height: number };
const geometry = async (desk: Desk): Promise<Geometry | null> => {
  const [w] = (await desk.windows()).filter((w) => w.mapped);
  return w ? { x: w.x, y: w.y, width: w.width, height: w.height } : null;
};

/** A real card, as the engine brings one up, and the window once its last placement has run. */
async function popUp(desk: Desk, d: Driver, key: string, scale: number): Promise<Geometry> {
  await d.run(`window.program.api.show(${JSON.stringify(key)}, false); done(1);`);
  const want = { x: desk.screen.width - 388 * scale, y: 16 * scale, width: 372 * scale };
  const placed = await waitUntil(async () => {
    const g = await geometry(desk);
    return g && g.x === want.x && g.y === want.y && g.width === want.width ? g : null;
  }, 10_000);
  expect(placed, `pop-up at ${JSON.stringify(await geometry(desk))}, want ${JSON.stringify(want)}`).toBeTruthy();
  await sleep(1_500); // the last placement has run
  return (await geometry(desk))!;
}

describe("the pop-up window", () => {
  test.for([
    { name: "1024x600", screen: { width: 1024, height: 600 }, scale: 1 },
    { name: "1280x1024 at scale 2", screen: { width: 1280, height: 1024 }, scale: 2 },
  ])("on $name every button of the card can be reached, the window on the work area", async (c, { desk }) => {
    const { d } = await runApp(desk, { b: quiet }, [], { screen: c.screen, env: { GDK_SCALE: String(c.scale) } });
    const s = c.scale;
    const shot = c.name.replaceAll(" ", "-");
    const win = await popUp(desk, d, "eyes", s);
    const [, monitor] = (await d.invoke("plugin:window|current_monitor")) as [
      string,
      { workArea: { position: { y: number }; size: { height: number } } },
    ];
    const workBottom = monitor.workArea.position.y + monitor.workArea.size.height;
    expect(workBottom).toBeLessThanOrEqual(c.screen.height);
    // The whole window on the work area, 16 logical pixels free below it.
    expect(win.y + win.height, JSON.stringify(win)).toBeLessThanOrEqual(workBottom - 16 * s);
    await painted(d);
    await desk.screenshot(`popup-fit-${shot}-top`);

    // The card is cut to its window and says so.
    const [scrolls, marks] = await d.evaluate<[boolean, string[]]>(`(() => {
      const pop = document.getElementById('pop');
      return [pop.scrollHeight > pop.clientHeight + 2, [...pop.classList].filter(c => c.startsWith('more-'))];
    })()`);
    expect(scrolls).toBe(true);
    expect(marks).toEqual(["more-below"]);
    // The fade over the cut edge shows: its pixels below the last full line of the card are
    // drawn in the card's colour, not left as the content beneath.
    expect(
      await d.evaluate("getComputedStyle(document.getElementById('stage'), '::after').opacity"),
      "the fade at the card's cut edge",
    ).toBe("1");

    // Each button, scrolled into view inside the card, lies whole within the window and screen.
    const buttons = ["startBtn", "snoozeBtn", "skipBtn", "doneBtn", "focusLink"];
    for (const id of buttons) {
      const r = await d.evaluate<{
        top: number;
        bottom: number;
        popTop: number;
        popBottom: number;
        inner: number;
      }>(`(() => {
        const b = document.getElementById('${id}');
        b.scrollIntoView({ block: 'nearest' });
        const r = b.getBoundingClientRect(), p = document.getElementById('pop').getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, popTop: p.top, popBottom: p.bottom, inner: innerHeight };
      })()`);
      expect(r.top, id).toBeGreaterThanOrEqual(r.popTop);
      expect(r.bottom, id).toBeLessThanOrEqual(Math.min(r.popBottom, r.inner));
      expect(win.y + Math.ceil(r.bottom * s), id).toBeLessThanOrEqual(workBottom);
    }
    await d.run("const pop = document.getElementById('pop'); pop.scrollTop = pop.scrollHeight; done(1);");
    await painted(d);
    expect(
      await d.evaluate("[...document.getElementById('pop').classList].filter(c => c.startsWith('more-'))"),
    ).toEqual(["more-above"]);
    await desk.screenshot(`popup-fit-${shot}-bottom`);
    // The last of them takes a real press: it closes the card and starts focus time.
    await mouseClick(d, "#focusLink");
    expect(await d.waitFor("window.program.api.S.focus.on === true", 5_000)).toBe(true);
  });

  test("a card that gets shorter takes its window with it, and leaves no copy of its edge below", async ({ desk }) => {
    const { d } = await runApp(desk, { b: quiet });
    const before = await popUp(desk, d, "eyes", 1);
    const cardBottom = () =>
      d.evaluate<number>("Math.ceil(document.getElementById('pop').getBoundingClientRect().bottom)");
    expect(before.height).toBe((await cardBottom()) + 14);
    await desk.screenshot("popup-eye-rest-before-start");

    await mouseClick(d, "#startBtn");
    const fitted = await waitUntil(async () => {
      const g = await geometry(desk);
      return g && g.height < before.height && g.height === (await cardBottom()) + 14 ? g : null;
    }, 5_000);
    expect(fitted, `window ${JSON.stringify(await geometry(desk))}, card bottom ${await cardBottom()}`).toBeTruthy();
    await sleep(500);
    await painted(d);
    await desk.screenshot("popup-eye-rest-after-start");
    const g = fitted!;
    // Where the window no longer reaches, the card's old bottom edge is not to be seen.
    const strip = [g.x, g.y + g.height, g.width, before.height - g.height].map(String);
    expect((await desk.xtool("near", ...strip, eyesHex, "40")).stdout.trim(), "card edge below the window").toBe("0");
    // Below the card, inside the window, only its shadow: nothing of the card's old face.
    const below = [g.x + 4, g.y + (await cardBottom()) + 1, g.width - 8, 13].map(String);
    expect((await desk.xtool("near", ...below, "ffffff", "12")).stdout.trim(), "card face below the card").toBe("0");
  });

  test("a window hidden before a pop-up is hidden again when its page's web process ends", async ({ desk }) => {
    const { p, d } = await runApp(desk, { b: quiet });
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
    await sleep(500);
    const before = (await geometry(desk))!;
    await d.invoke("plugin:window|hide", main);
    expect(await waitUntil(async () => !(await desk.shown()), 5_000)).toBe(true);
    await popUp(desk, d, "water", 1);

    for (const pid of webProcesses(p.pid)) process.kill(pid, "SIGKILL");
    expect(await waitUntil(() => p.stderr.includes("loading it again"), 20_000), p.stderr).toBe(true);
    expect(await waitUntil(async () => !(await desk.shown()), 10_000), await desk.describe()).toBe(true);
    await sleep(2_000);
    expect(await desk.shown(), `stays hidden: ${await desk.describe()}`).toBe(false);
    expect(await desk.wmState()).not.toContain("_NET_WM_STATE_ABOVE");

    // Brought back (a second launch), it is the window as it was before the pop-up.
    const second = await desk.launch([]);
    expect(await second.wait(30_000), second.stderr).toBe(0);
    expect(
      await waitUntil(async () => JSON.stringify(await geometry(desk)) === JSON.stringify(before), 10_000),
      `${JSON.stringify(await geometry(desk))}, want ${JSON.stringify(before)}`,
    ).toBe(true);
    await desk.screenshot("hidden-popup-after-web-process-ended");
  });
});
