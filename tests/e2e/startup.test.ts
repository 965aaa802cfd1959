// Start-up: the window shown or kept hidden, start-up failures, leftovers of a crashed instance.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { DesktopServices } from "./desktop-services.ts";
import { type Arg, SCREEN, sleep, test, waitUntil, webProcesses } from "./harness";
import { startApp } from "./program.ts";

const WIDTH = 460;
const HEIGHT = 780;

describe("start-up", () => {
  test("shown without --background, centred and sized", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    expect(await waitUntil(() => desk.shown(), 15_000), "window did not come up").toBe(true);
    const centred = { x: (SCREEN.width - WIDTH) / 2, y: (SCREEN.height - HEIGHT) / 2, width: WIDTH, height: HEIGHT };
    await waitUntil(async () => {
      const [w] = await desk.windows();
      return w && w.x === centred.x && w.y === centred.y && w.width === WIDTH && w.height === HEIGHT;
    }, 5_000);
    const d = await p.driver();
    // Paint the page so the screenshot shows the window's extent.
    await d.run(
      "document.body.style.cssText = 'margin:0;height:100vh;background:#fde;" +
        "font:32px sans-serif;border:4px solid #3fb489;box-sizing:border-box'; done(1);",
    );
    const [w] = await desk.windows();
    expect(w).toMatchObject({ mapped: true, ...centred });
    // Two frames later the new style is on screen.
    await d.run("requestAnimationFrame(() => requestAnimationFrame(() => done(1)));");
    await desk.screenshot("startup-shown");
    expect(p.running()).toBe(true);
  });

  test("--background keeps the window hidden while the page runs", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch(["--background"], { automation: true });
    const d = await p.driver();
    // The embedded page loaded under our origin, and its module script is there to run.
    expect(await d.evaluate("[location.href, document.title, document.readyState]")).toEqual([
      "pelliwig://localhost/index.html",
      "Pelliwig",
      "complete",
    ]);
    expect(
      await d.run(
        "import(document.querySelector('script[type=module]').src).then(() => done(true), e => done(String(e)));",
      ),
    ).toBe(true);
    expect(await d.evaluate("document.visibilityState")).toBe("hidden");
    expect(await desk.shown()).toBe(false);
    expect(await desk.windows(), "the hidden window should exist").not.toEqual([]);
  });

  test("--background with no tray host comes up minimised, so there is a way back", async ({ desk }) => {
    await desk.start({ wm: true });
    const p = await desk.launch(["--background"], { automation: true });
    const d = await p.driver();
    await startApp(d);
    expect(
      await waitUntil(async () => (await desk.wmState()).includes("_NET_WM_STATE_HIDDEN"), 30_000),
      await desk.describe(),
    ).toBe(true);
    expect(await d.invoke("plugin:window|is_minimized", { label: "main" })).toEqual(["ok", true]);
    expect(await desk.shown()).toBe(false);
    // The taskbar's way back: the window manager restores it.
    await d.invoke("plugin:window|unminimize", { label: "main" });
    expect(await waitUntil(() => desk.shown(), 10_000), await desk.describe()).toBe(true);
    expect(p.running()).toBe(true);
  });

  test("--background stays hidden, not minimised, while a tray host shows the icon", async ({ desk }) => {
    await desk.start({ wm: true });
    const services = await DesktopServices.start(desk.bus);
    const started = Date.now();
    const p = await desk.launch(["--background"], { automation: true });
    const d = await p.driver();
    await startApp(d);
    expect(await waitUntil(() => services.items.length > 0, 20_000), "the tray icon never registered").toBe(true);
    // Past the time the program gives a tray host to show the icon.
    await sleep(Math.max(0, 12_000 - (Date.now() - started)));
    expect(await desk.shown()).toBe(false);
    expect(await desk.wmState()).not.toContain("_NET_WM_STATE_HIDDEN");
    expect(await d.invoke("plugin:window|is_minimized", { label: "main" })).toEqual(["ok", false]);
    expect(await d.invoke("plugin:window|is_visible", { label: "main" })).toEqual(["ok", false]);
    services.stop();
  });

  const ff = Buffer.from([0xff, 0xfe]);
  const cases: { name: string; args: Arg[]; shown: boolean }[] = [
    { name: "--background", args: ["--background"], shown: false },
    { name: "x --background y", args: ["x", "--background", "y"], shown: false },
    { name: "\\xff\\xfe --background", args: [ff, "--background"], shown: false },
    { name: "--background \\xc3(", args: ["--background", Buffer.from([0xc3, 0x28])], shown: false },
    { name: "--Background", args: ["--Background"], shown: true },
    { name: "--background=1", args: ["--background=1"], shown: true },
    { name: "-background", args: ["-background"], shown: true },
    { name: "--backgroundx", args: ["--backgroundx"], shown: true },
    {
      name: "--background\\xff",
      args: [Buffer.concat([Buffer.from("--background"), Buffer.from([0xff])])],
      shown: true,
    },
  ];
  test.for(cases)("argument $name: shown=$shown", async ({ args, shown }, { desk }) => {
    await desk.start();
    // With automation the page's load is observable: by then the window's fate is decided.
    const p = await desk.launch(args, { automation: true });
    await p.driver();
    if (shown) {
      expect(await waitUntil(() => desk.shown(), 15_000), "should show").toBe(true);
    } else {
      expect(await waitUntil(async () => (await desk.windows()).length > 0, 15_000), "window should exist").toBe(true);
      await sleep(1_000);
      expect(await desk.shown(), "should stay hidden").toBe(false);
    }
  });

  const failures = [
    { env: "XDG_RUNTIME_DIR", message: "error while starting Pelliwig: single-instance: " },
    { env: "DISPLAY", message: "error while starting Pelliwig: cannot open a display" },
  ];
  test.for(failures)("start-up failure ($env) exits 101 without a window", async ({ env, message }, { desk }) => {
    await desk.start();
    const blocked = join(desk.root, "not-a-dir");
    writeFileSync(blocked, "x");
    const p = await desk.launch([], { env: { [env]: env === "DISPLAY" ? "" : blocked } });
    expect(await p.wait(15_000)).toBe(101);
    expect(p.stderr.startsWith(message), p.stderr).toBe(true);
    expect(await desk.windows()).toEqual([]);
  });

  test("a stale lock and socket of a crashed instance do not block", async ({ desk }) => {
    await desk.start();
    const run = desk.dirs.run;
    // Files as a crashed instance leaves them: a lock nobody holds beside the page's storage,
    // naming a dead socket.
    const socketPath = join(run, "app.pelliwig.Pelliwig-siw");
    mkdirSync(join(desk.dirs.data, "pelliwig"), { mode: 0o700 });
    writeFileSync(join(desk.dirs.data, "pelliwig", "app.pelliwig.Pelliwig-sim"), `${socketPath}\n`);
    // A listener killed outright leaves its socket file behind with nobody listening.
    const holder = spawn(
      process.execPath,
      ["-e", `require("node:net").createServer().listen(${JSON.stringify(socketPath)}, () => console.log("up"))`],
      {
        stdio: ["ignore", "pipe", "ignore"],
      },
    );
    await new Promise((ok) => holder.stdout.once("data", ok));
    holder.kill("SIGKILL");
    await new Promise((ok) => holder.once("exit", ok));
    expect(existsSync(socketPath)).toBe(true);
    const p = await desk.launch();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    // A crash (SIGKILL) of a running instance does not block the next start either.
    p.proc.kill("SIGKILL");
    await p.wait();
    await waitUntil(async () => (await desk.windows()).length === 0, 5_000);
    const again = await desk.launch();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    expect(again.running()).toBe(true);
  });

  test("the engine's processes run without the JIT, with one garbage collection marker, on the system allocator with early trimming, unless told otherwise", async ({
    desk,
  }) => {
    await desk.start();
    const environ = (pid: number) => readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
    const children = (pid: number) =>
      execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" })
        .split("\n")
        .filter(Boolean)
        .map(Number);
    const engine = async (env: Record<string, string>) => {
      const p = await desk.launch([], { env });
      expect(await waitUntil(() => webProcesses(p.pid).length > 0, 15_000), "no web process").toBe(true);
      // The network process too: both take the program's environment.
      const kids = children(p.pid).map(environ);
      await p.stop();
      return kids;
    };
    const kids = await engine({});
    expect(kids.length).toBeGreaterThanOrEqual(2);
    // The C library splits GLIBC_TUNABLES at its colons in place as it reads it: the environment's
    // text with its separators read as colons shows the whole value either way.
    const text = (env: string[]) => env.join(":");
    const tunables =
      "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=131072:glibc.malloc.arena_max=2";
    for (const env of kids) {
      expect(env).toEqual(
        expect.arrayContaining(["JSC_useJIT=0", "JSC_useDFGJIT=0", "JSC_numberOfGCMarkers=1", "Malloc=1"]),
      );
      expect(text(env)).toContain(tunables);
    }
    // A person's own choice is kept.
    const own = {
      JSC_useJIT: "1",
      JSC_useDFGJIT: "1",
      JSC_numberOfGCMarkers: "4",
      GLIBC_TUNABLES: "glibc.malloc.arena_max=8",
    };
    for (const env of await engine(own)) {
      expect(env).toEqual(
        expect.arrayContaining([
          "JSC_useJIT=1",
          "JSC_useDFGJIT=1",
          "JSC_numberOfGCMarkers=4",
          "GLIBC_TUNABLES=glibc.malloc.arena_max=8",
        ]),
      );
    }
  });
});
