// The shell holding up where the page, the desktop or the user do the unexpected: the window's
// place while hidden, a second launch without a display, a web process that ends, a tray icon
// with no tray host, images that are not PNG, drags with no button held, oversized messages.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { DesktopServices, shownTrayIcon } from "./desktop-services";
import { ICONS, SCREEN, sleep, test, waitUntil, webProcesses } from "./harness";

const main = { label: "main" };
const png = () => [...readFileSync(join(ICONS, "32x32.png"))];

describe("window guards", () => {
  test("a window hidden after the user moved it keeps its place, read and shown", async ({ desk }) => {
    await desk.start({ wm: true });
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    await desk.xtool("move", "Pelliwig", "70", "60");
    expect(await waitUntil(async () => (await desk.windows())[0]?.x === 70, 5_000)).toBe(true);
    await shownTrayIcon(desk.bus, d);
    await d.invoke("plugin:window|hide", main);
    expect(await waitUntil(async () => !(await desk.shown()), 5_000)).toBe(true);
    expect(await d.invoke("plugin:window|outer_position", main)).toEqual(["ok", { x: 70, y: 60 }]);
    await d.invoke("plugin:window|show", main);
    expect(await waitUntil(() => desk.shown(), 5_000)).toBe(true);
    await sleep(300);
    const [w] = await desk.windows();
    expect([w.x, w.y]).toEqual([70, 60]);
  });

  test("a second launch without a display still hands over; a first one without a display exits 101", async ({
    desk,
  }) => {
    await desk.start({ wm: true });
    const alone = await desk.launch([], { env: { DISPLAY: "" } });
    expect(await alone.wait(30_000)).toBe(101);
    expect(alone.stderr).toContain("cannot open a display");

    const first = await desk.launch(["--background"], { automation: true });
    await first.driver();
    expect(await desk.shown()).toBe(false);
    const second = await desk.launch([], { env: { DISPLAY: "" } });
    expect(await second.wait(30_000), second.stderr).toBe(0);
    expect(await waitUntil(() => desk.shown(), 15_000), "first window not brought up").toBe(true);
  });

  test("a page whose web process ends is loaded again, and a huge window is cut to the screen", async ({ desk }) => {
    await desk.start({ wm: true });
    await DesktopServices.start(desk.bus);
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    expect(
      (await d.invoke("plugin:window|set_size", { ...main, value: { Logical: { width: 1e9, height: 1e9 } } }))[0],
    ).toBe("ok");
    await sleep(1000);
    const [w] = await desk.windows();
    expect(w.width).toBeLessThanOrEqual(SCREEN.width);
    expect(w.height).toBeLessThanOrEqual(SCREEN.height);
    expect(await d.evaluate("1 + 1")).toBe(2);

    const [ok] = await d.invoke("plugin:tray|new", { options: { id: "pelliwig", icon: png(), tooltip: "x" } });
    expect(ok).toBe("ok");
    const before = webProcesses(p.pid);
    expect(before.length).toBeGreaterThan(0);
    for (const pid of before) process.kill(pid, "SIGKILL");
    expect(await waitUntil(() => p.stderr.includes("loading it again"), 20_000), p.stderr).toBe(true);
    expect(await waitUntil(() => webProcesses(p.pid).some((pid) => !before.includes(pid)), 20_000), p.stderr).toBe(
      true,
    );
    // The reloaded page holds no tray icon: a close request ends the program.
    await sleep(1000);
    await desk.xtool("close", "Pelliwig");
    expect(await p.wait(15_000)).toBe(0);
  });

  test("with no tray host, a close request quits even with an icon; tray images must be PNG", async ({ desk }) => {
    await desk.start({ wm: true });
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const bad = await d.invoke("plugin:tray|new", { options: { id: "pelliwig", icon: [1, 2, 3], tooltip: "x" } });
    expect(bad[0]).toBe("error");
    expect(String(bad[1])).toContain("icon is not a PNG image");
    const [ok, tray] = (await d.invoke("plugin:tray|new", {
      options: { id: "pelliwig", icon: png(), tooltip: "x" },
    })) as [string, [number, string]];
    expect(ok).toBe("ok");
    const setBad = await d.invoke("plugin:tray|set_icon", { rid: tray[0], icon: [...Buffer.from("GIF89a")] });
    expect(String(setBad[1])).toContain("icon is not a PNG image");
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    await desk.xtool("close", "Pelliwig");
    expect(await p.wait(15_000)).toBe(0);
  });

  test("with no tray host, a system tray shows the icon, drawn from its image, while it is visible", async ({
    desk,
  }) => {
    await desk.start({ wm: true });
    const tray = desk.xtool("tray", "40000");
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const [ok, made] = await d.invoke("plugin:tray|new", { options: { id: "pelliwig", icon: png(), tooltip: "x" } });
    expect(ok).toBe("ok");
    await sleep(5000);
    const rid = (made as [number, string])[0];
    expect((await d.invoke("plugin:tray|set_visible", { rid, visible: false }))[0]).toBe("ok");
    const { code, stdout } = await tray;
    expect(code, stdout).toBe(0);
    const lines = stdout.trim().split("\n");
    expect(lines[0]).toBe("ready");
    const drawn = lines.filter((l) => l.startsWith("drawn ")).map((l) => Number(l.slice(6)));
    expect(Math.max(0, ...drawn), stdout).toBeGreaterThan(50);
    expect(lines.at(-1)).toBe("undocked");
  });

  test("a move starts only for a press still held; oversized messages are refused at once", async ({ desk }) => {
    await desk.start({ wm: true });
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    // A real press and release on the page, then a move asked for afterwards.
    const el = await d.element("#gate");
    const key = Object.keys(el)[0];
    await d.actions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: { [key]: el[key] }, x: 0, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
    const drag = await d.invoke("plugin:window|start_dragging", main);
    expect(drag[0]).toBe("error");
    expect(String(drag[1])).toContain("no press to drag with");

    const started = Date.now();
    const big = await d.run<string>(
      "__PELLIWIG__.invoke('plugin:window|is_visible', {label: 'main', pad: 'x'.repeat(64 << 20)}).then(() => done('ok'), e => done(String(e)));",
    );
    expect(big).toBe("arguments of plugin:window|is_visible are too large");
    const raw = await d.run<string>(
      "window.webkit.messageHandlers.pelliwig.postMessage('x'.repeat(8 << 20)).then(a => done(JSON.parse(a).error), e => done(String(e)));",
    );
    expect(raw).toMatch(/^message too large/);
    expect(Date.now() - started).toBeLessThan(10_000);
    expect(await d.invoke("plugin:window|is_visible", main)).toEqual(["ok", true]);
  });
});
