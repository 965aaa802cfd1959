// The desktop bridge in the real program: its tray icon and menu as a panel reads them over
// D-Bus, notifications as a notification server receives them, launch at login, and the
// pop-up around a card placed at the work area's top-right and kept in front.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { type Desk, type Driver, realBin, SCREEN, sleep, test, waitUntil, webProcesses, XTOOL } from "./harness";
import { DesktopServices } from "./desktop-services";
import { runApp, startApp } from "./program";

const main = { label: "main" };

describe("tray, notifications and launch at login", () => {
  test("the tray menu is read back and its items work; close hides while the icon is there, Quit exits 0", async ({
    desk,
  }) => {
    const { p, d, services } = await runApp(desk);
    // Launch at login is switched on at the first start, and the second rebuild shows it.
    const entry = join(desk.dirs.config, "autostart", "Pelliwig.desktop");
    expect(await waitUntil(async () => (await services.menuText()).includes("[x] Open when I log in"), 10_000)).toBe(
      true,
    );
    expect(readFileSync(entry, "utf8")).toContain(`Exec="${realBin()}" --background\n`);
    expect(await d.evaluate("localStorage.getItem('pelliwig-autostart-set')")).toBe("1");
    expect(await services.menuText()).toEqual([
      "Show Pelliwig",
      "---",
      "[x] Zaduz: Stretch",
      "[x] Vozi: Drink water",
      "[x] Rarod: Rest your eyes",
      "[x] Dided: Sit up tall",
      "[x] Vara: Wind down",
      "---",
      "Start focus time",
      "Pause for 1 hour",
      "---",
      "[x] Open when I log in",
      "Quit Pelliwig",
    ]);
    expect(String(await services.itemProperty("Title"))).toMatch(/^Next: /);

    await services.activate("Pause for 1 hour");
    expect(await waitUntil(async () => (await services.menuText()).includes("Resume reminders"), 10_000)).toBe(true);
    expect(await d.evaluate<number>("window.program.api.S.pausedUntil - Date.now()")).toBeGreaterThan(3_500_000);
    expect(String(await services.itemProperty("Title"))).toMatch(/^Paused until /);

    // A check item shows its new state at once; the page's rebuild that follows keeps it.
    await services.activate("Vozi: Drink water");
    expect(await waitUntil(() => d.evaluate("window.program.api.S.b.water.on === false"), 10_000)).toBe(true);
    await sleep(300);
    expect(await services.menuText()).toContain("[ ] Vozi: Drink water");

    await services.activate("Open when I log in");
    expect(await waitUntil(() => !existsSync(entry), 10_000)).toBe(true);
    await sleep(300);
    expect(await services.menuText()).toContain("[ ] Open when I log in");

    // Closing with the icon there hides; the tray brings the window back.
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
    await desk.xtool("close", "Pelliwig");
    expect(await waitUntil(async () => !(await desk.shown()), 10_000)).toBe(true);
    expect(p.running()).toBe(true);
    await services.activate("Show Pelliwig");
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);

    await services.activate("Quit Pelliwig");
    expect(await p.wait(15_000)).toBe(0);
  });

  test("the icon registers once; updates keep the menu's item ids, so a click read before one still lands", async ({
    desk,
  }) => {
    const { d, services } = await runApp(desk);
    await sleep(1_000);
    expect(services.items).toHaveLength(1);
    const before = await services.menu();

    // Changes from the page and from the panel: labels and checks set in place.
    await d.run("window.program.api.S.b.water.on = false; window.program.app.commit(); done(1);");
    await services.activate("Pause for 1 hour");
    expect(await waitUntil(async () => (await services.menuText()).includes("Resume reminders"), 10_000)).toBe(true);
    await sleep(500);
    const after = await services.menu();
    expect(after.map((e) => e.id)).toEqual(before.map((e) => e.id));
    expect(after.find((e) => e.label === "Vozi: Drink water")?.checked).toBe(false);
    // Setting the check was no click: the wuggle stays off.
    expect(await d.evaluate("window.program.api.S.b.water.on")).toBe(false);

    // A click carrying an id read before an update.
    const show = before.find((e) => e.label === "Show Pelliwig")!;
    await d.invoke("plugin:window|hide", main);
    expect(await waitUntil(async () => !(await desk.shown()), 5_000)).toBe(true);
    await d.run("window.program.app.commit(); done(1);");
    await services.event(show.id);
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
    expect(services.items).toHaveLength(1);
  });

  test("with no tray host the title bar's Hide minimises; once a host shows the icon, it hides", async ({ desk }) => {
    await desk.start({ wm: true });
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    await startApp(d);
    const icon = async () => typeof (await d.invoke("plugin:tray|get_by_id", { id: "pelliwig" }))[1] === "number";
    expect(await waitUntil(icon, 20_000)).toBe(true);
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
    expect(await d.waitFor("!document.getElementById('titlebar').hidden", 10_000)).toBe(true);
    // No notification server either: alerts read as off, and the page offers to turn them on.
    expect(await d.evaluate("Notification.permission")).toBe("default");
    expect(await d.waitFor("!document.getElementById('perm').hidden", 10_000)).toBe(true);
    const hide = "document.getElementById('hideBtn').click(); done(1);";

    await d.run(hide);
    expect(
      await waitUntil(async () => (await desk.wmState()).includes("_NET_WM_STATE_HIDDEN"), 5_000),
      await desk.describe(),
    ).toBe(true);
    expect(await d.invoke("plugin:window|is_minimized", main)).toEqual(["ok", true]);
    expect(p.running()).toBe(true);

    const services = await DesktopServices.start(desk.bus);
    expect(await waitUntil(() => services.items.length > 0, 15_000)).toBe(true);
    await d.invoke("plugin:window|unminimize", main);
    expect(await waitUntil(async () => !(await desk.wmState()).includes("_NET_WM_STATE_HIDDEN"), 5_000)).toBe(true);
    await d.run(hide);
    expect(await waitUntil(async () => !(await desk.shown()), 5_000), await desk.describe()).toBe(true);
    expect(await d.invoke("plugin:window|is_minimized", main)).toEqual(["ok", false]);
    await services.activate("Show Pelliwig");
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
  });

  test("the window kept in front stays in front when the tray brings it back, maximised or not", async ({ desk }) => {
    const { d, services } = await runApp(desk);
    const inFront = () => waitUntil(async () => (await desk.wmState()).includes("_NET_WM_STATE_ABOVE"), 5_000);
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
    expect(await inFront(), await desk.describe()).toBe(true);
    for (const maximised of [false, true]) {
      if (maximised) {
        await desk.xtool("maximize", "Pelliwig");
        expect(await waitUntil(async () => (await desk.wmState()).includes("_NET_WM_STATE_MAXIMIZED_VERT"))).toBe(true);
      }
      await d.run("document.getElementById('hideBtn').click(); done(1);");
      expect(await waitUntil(async () => !(await desk.shown()), 5_000), await desk.describe()).toBe(true);
      await services.activate("Show Pelliwig");
      expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
      expect(await inFront(), `maximised ${maximised}: ${await desk.describe()}`).toBe(true);
      expect(await d.invoke("plugin:window|is_always_on_top", main)).toEqual(["ok", true]);
    }
  });

  test("a card's notification reaches the notification server with its title and escaped text", async ({ desk }) => {
    const { d, services } = await runApp(desk);
    await d.run("window.program.api.show('water', false); done(1);");
    expect(await waitUntil(() => services.notifications.length > 0, 20_000)).toBe(true);
    const [shown] = services.notifications;
    expect(shown.app).toBe("Pelliwig");
    expect(shown.summary).toMatch(/^Vozi says: /);
    expect(shown.body.length).toBeGreaterThan(0);

    // Markup, a NUL and a lone surrogate are shown as text, not lost.
    await d.run("new Notification('a\\u0000b \\ud800', {body: '<b>x</b> & \\u0000y'}); done(1);");
    expect(await waitUntil(() => services.notifications.length > 1, 20_000)).toBe(true);
    expect(services.notifications[1]).toMatchObject({ summary: "ab \ufffd", body: "&lt;b&gt;x&lt;/b&gt; &amp; y" });
  });

  test("a hung notification server stalls nothing else", async ({ desk }) => {
    const { p, d, services } = await runApp(desk);
    services.hung = true;
    await d.run("for (let i = 0; i < 3; i++) new Notification('Vozi says: Drink water', {body: 'now'}); done(1);");
    await sleep(500);
    const started = Date.now();
    expect(await d.invoke("plugin:window|is_visible", main)).toEqual(["ok", true]);
    await services.activate("Pause for 1 hour");
    expect(await waitUntil(async () => (await services.menuText()).includes("Resume reminders"), 5_000)).toBe(true);
    expect(Date.now() - started).toBeLessThan(5_000);
    await services.activate("Quit Pelliwig");
    expect(await p.wait(15_000)).toBe(0);
  });
});

type Geometry = { x: number; y: number; width: number; height: number };
const geometry = async (desk: Desk): Promise<Geometry> => {
  const [w] = (await desk.windows()).filter((w) => w.mapped);
  return w ? { x: w.x, y: w.y, width: w.width, height: w.height } : { x: NaN, y: NaN, width: NaN, height: NaN };
};

/** Shows a card the way the engine does when one falls due, and waits for the pop-up's place. */
async function popUp(desk: Desk, d: Driver, scale: number, panel: number): Promise<Geometry> {
  await d.run("window.program.api.show('water', false); done(1);");
  const want = { x: SCREEN.width - 388 * scale, y: panel + 16 * scale, width: 372 * scale };
  const placed = await waitUntil(async () => {
    const g = await geometry(desk);
    return g.x === want.x && g.y === want.y && g.width === want.width ? g : null;
  }, 10_000);
  expect(placed, `pop-up at ${JSON.stringify(await geometry(desk))}, want ${JSON.stringify(want)}`).toBeTruthy();
  return placed!;
}

async function done(d: Driver): Promise<void> {
  await d.run("document.getElementById('doneBtn').click(); done(1);");
}

describe("pop-up and restore", () => {
  test.for([1, 2])(
    "the pop-up stands at the work area's top-right beside a panel, kept in front, at scale %i",
    async (scale, { desk }) => {
      await desk.start({ wm: true });
      desk.spawnHelper(XTOOL, ["panel", "40"]);
      const services = await DesktopServices.start(desk.bus);
      const p = await desk.launch([], { automation: true, env: { GDK_SCALE: String(scale) } });
      const d = await p.driver();
      expect(
        await waitUntil(
          async () =>
            ((await d.invoke("plugin:window|current_monitor"))[1] as { workArea: { position: { y: number } } }).workArea
              .position.y === 40,
          10_000,
        ),
      ).toBe(true);
      await startApp(d);
      expect(await waitUntil(() => services.items.length > 0, 15_000)).toBe(true);
      expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
      const before = await geometry(desk);
      const card = await popUp(desk, d, scale, 40);
      expect(card.height).toBeLessThanOrEqual(760 * scale);
      expect(await desk.wmState()).toContain("_NET_WM_STATE_ABOVE");
      await sleep(1500); // the last placement has run
      await desk.screenshot(`popup-card-scale${scale}`);
      await done(d);
      expect(
        await waitUntil(async () => JSON.stringify(await geometry(desk)) === JSON.stringify(before), 10_000),
        `back to ${JSON.stringify(before)}: ${JSON.stringify(await geometry(desk))}`,
      ).toBe(true);
      await desk.screenshot(`floating-window-scale${scale}`);
    },
  );

  test("restore is exact: visible after a user's move, hidden, minimised, hidden maximised, maximised", async ({
    desk,
  }) => {
    const { d, services } = await runApp(desk);
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);

    // Moved by the user: back to that place and size.
    await desk.xtool("move", "Pelliwig", "120", "90");
    expect(await waitUntil(async () => (await geometry(desk)).x === 120, 5_000)).toBe(true);
    const moved = await geometry(desk);
    await popUp(desk, d, 1, 0);
    await done(d);
    expect(await waitUntil(async () => JSON.stringify(await geometry(desk)) === JSON.stringify(moved), 10_000)).toBe(
      true,
    );

    // Hidden: hidden again after, and the tray brings it back where the user left it.
    await d.invoke("plugin:window|hide", main);
    expect(await waitUntil(async () => !(await desk.shown()), 5_000)).toBe(true);
    expect(await d.invoke("plugin:window|outer_position", main)).toEqual(["ok", { x: 120, y: 90 }]);
    await popUp(desk, d, 1, 0);
    await done(d);
    expect(await waitUntil(async () => !(await desk.shown()), 10_000)).toBe(true);
    await services.activate("Show Pelliwig");
    expect(
      await waitUntil(async () => JSON.stringify(await geometry(desk)) === JSON.stringify(moved), 10_000),
      JSON.stringify(await geometry(desk)),
    ).toBe(true);

    // Minimised: hidden after.
    await desk.xtool("iconify", "Pelliwig");
    expect(await waitUntil(async () => (await desk.wmState()).includes("_NET_WM_STATE_HIDDEN"), 5_000)).toBe(true);
    await popUp(desk, d, 1, 0);
    await done(d);
    expect(await waitUntil(async () => !(await desk.shown()), 10_000)).toBe(true);
    await services.activate("Show Pelliwig");
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);

    // Hidden while maximised (after restores that set a normal size): hidden after, and
    // maximised where it was when shown again.
    await desk.xtool("maximize", "Pelliwig");
    expect(await waitUntil(async () => (await desk.wmState()).includes("_NET_WM_STATE_MAXIMIZED_VERT"), 5_000)).toBe(
      true,
    );
    await sleep(300);
    const maximised = await geometry(desk);
    await d.invoke("plugin:window|hide", main);
    expect(await waitUntil(async () => !(await desk.shown()), 5_000)).toBe(true);
    await popUp(desk, d, 1, 0);
    await done(d);
    expect(await waitUntil(async () => !(await desk.shown()), 10_000)).toBe(true);
    await services.activate("Show Pelliwig");
    const isMaximised = async () =>
      (await desk.wmState()).includes("_NET_WM_STATE_MAXIMIZED_VERT") &&
      JSON.stringify(await geometry(desk)) === JSON.stringify(maximised);
    expect(
      await waitUntil(isMaximised, 10_000),
      `${JSON.stringify(await geometry(desk))}, want ${JSON.stringify(maximised)}; ${await desk.describe()}`,
    ).toBe(true);

    // Maximised: a small pop-up in the corner, not a full screen kept in front; maximised again after.
    await sleep(300);
    await popUp(desk, d, 1, 0);
    expect(await desk.wmState()).not.toContain("_NET_WM_STATE_MAXIMIZED_VERT");
    await done(d);
    expect(await waitUntil(isMaximised, 10_000), await desk.describe()).toBe(true);
  });

  test("cards answered quickly, one right after another, leave the window as it was", async ({ desk }) => {
    const { d } = await runApp(desk);
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
    await sleep(500);
    const before = await geometry(desk);
    // Snooze closes a card without counting it, so no celebration gets in the way.
    const rounds = [
      { name: "two cards due in one tick, each answered at once", first: 30, second: 30, together: false },
      { name: "two cards due in one tick, answered during the placements", first: 700, second: 70, together: false },
      { name: "a card answered as the next one falls due", first: 30, second: 30, together: true },
      { name: "a placed card answered as the next one falls due", first: 1500, second: 400, together: true },
    ];
    for (const r of rounds) {
      await d.run(
        `const [first, second, together] = arguments;
        const api = window.program.api;
        const stage = document.getElementById('stage');
        const answer = () => document.getElementById('snoozeBtn').click();
        const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
        (async () => {
          api.show('water', false);
          if (!together) api.show('eyes', false);
          await sleep(first);
          answer();
          if (together) api.show('eyes', false);
          while (stage.hidden) await sleep(5);
          await sleep(second);
          answer();
          done(true);
        })();`,
        [r.first, r.second, r.together],
      );
      const back = await waitUntil(async () => JSON.stringify(await geometry(desk)) === JSON.stringify(before), 10_000);
      expect(back, `${r.name}: ${JSON.stringify(await geometry(desk))}, want ${JSON.stringify(before)}`).toBe(true);
      await sleep(1500); // no placement comes late
      expect(await geometry(desk), r.name).toEqual(before);
      expect(await d.evaluate("document.body.classList.contains('compact')"), r.name).toBe(false);
    }
    await desk.screenshot("quick-answers-restored");
  });

  test("a page reloaded during a pop-up gets the window back as it was", async ({ desk }) => {
    const { p, d } = await runApp(desk);
    expect(await waitUntil(() => desk.shown(), 10_000)).toBe(true);
    await desk.xtool("move", "Pelliwig", "120", "90");
    expect(await waitUntil(async () => (await geometry(desk)).x === 120, 5_000)).toBe(true);
    const before = await geometry(desk);
    await popUp(desk, d, 1, 0);
    expect(await desk.wmState()).toContain("_NET_WM_STATE_ABOVE");
    // The web process ends with the card up; the shell loads the page again.
    for (const pid of webProcesses(p.pid)) process.kill(pid, "SIGKILL");
    expect(await waitUntil(() => p.stderr.includes("loading it again"), 20_000), p.stderr).toBe(true);
    expect(
      await waitUntil(async () => JSON.stringify(await geometry(desk)) === JSON.stringify(before), 15_000),
      `${JSON.stringify(await geometry(desk))}, want ${JSON.stringify(before)}`,
    ).toBe(true);
    expect(await desk.wmState()).not.toContain("_NET_WM_STATE_ABOVE");
    await sleep(1000);
    await desk.screenshot("reloaded-during-popup");
  });
});
