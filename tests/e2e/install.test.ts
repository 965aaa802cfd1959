// Installed as a Linux desktop program: `cmake --install` into a fresh prefix gives a launcher
// entry and metainfo the desktop's own validators accept, icons at the usual sizes, and a program
// that runs from the prefix alone, with a window a desktop can match to its launcher.
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect } from "vitest";
import { BIN, test, waitUntil } from "./harness";
import { waitShown } from "./signin";

const BUILD = process.env.BUILD ?? resolve(dirname(BIN), "..");
const ROOT = resolve(import.meta.dirname, "..", "..");

function run(file: string, args: string[]): Promise<{ code: number; out: string }> {
  return new Promise((ok) => {
    execFile(file, args, { timeout: 120_000 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === "number" ? error.code : 1) : 0;
      ok({ code, out: stdout + stderr });
    });
  });
}

/** The processes whose program is the file at `bin`. */
function runningFrom(bin: string): number[] {
  return readdirSync("/proc")
    .filter((e) => /^\d+$/.test(e))
    .filter((e) => {
      try {
        return readlinkSync(`/proc/${e}/exe`) === bin;
      } catch {
        return false;
      }
    })
    .map(Number);
}

function desktopEntry(path: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of readFileSync(path, "utf8").split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) out[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return out;
}

describe("installed to a prefix", () => {
  let prefix = "";
  let id = "";

  beforeAll(async () => {
    prefix = realpathSync(mkdtempSync(join(tmpdir(), "pelliwig-prefix-")));
    const installed = await run("cmake", ["--install", BUILD, "--prefix", prefix]);
    expect(installed.code, installed.out).toBe(0);
    const entries = readdirSync(join(prefix, "share", "applications"));
    expect(entries).toHaveLength(1);
    id = basename(entries[0], ".desktop");
  });

  afterAll(() => {
    if (prefix) rmSync(prefix, { recursive: true, force: true });
  });

  test("the launcher entry, metainfo and icons are in place and valid", async () => {
    const launcher = join(prefix, "share", "applications", `${id}.desktop`);
    const metainfo = join(prefix, "share", "metainfo", `${id}.metainfo.xml`);
    const validEntry = await run("desktop-file-validate", [launcher]);
    expect(validEntry, validEntry.out).toEqual({ code: 0, out: "" });
    const validMeta = await run("appstreamcli", ["validate", "--no-net", metainfo]);
    expect(validMeta.code, validMeta.out).toBe(0);

    const entry = desktopEntry(launcher);
    expect(entry).toMatchObject({ Name: "Pelliwig", Icon: id, StartupWMClass: id });
    expect(entry.Exec).toBe(`"${join(prefix, "bin", "pelliwig")}"`);
    expect(entry.Comment.toLowerCase()).not.toContain("pelliwig");
    const meta = readFileSync(metainfo, "utf8");
    expect(meta).toContain(`<id>${id}</id>`);
    expect(meta).toContain(`<launchable type="desktop-id">${id}.desktop</launchable>`);

    // The program alone: no tests, benchmarks or the local backend's server.
    expect(readdirSync(join(prefix, "bin"))).toEqual(["pelliwig"]);
    const hicolor = join(prefix, "share", "icons", "hicolor");
    for (const size of [16, 24, 32, 48, 64, 128, 256]) {
      const png = readFileSync(join(hicolor, `${size}x${size}`, "apps", `${id}.png`));
      expect([png.readUInt32BE(16), png.readUInt32BE(20)], `${size} px icon`).toEqual([size, size]);
    }
    expect(readFileSync(join(hicolor, "scalable", "apps", `${id}.svg`), "utf8")).toContain("<svg");
  });

  test("the installed program runs from the prefix alone: the gate, a window of the launcher's class with every icon size", async ({
    desk,
  }) => {
    await desk.start({ wm: true });
    const bin = join(prefix, "bin", "pelliwig");
    expect(bin.startsWith(ROOT)).toBe(false);
    const p = await desk.launch([], {
      automation: true,
      bin,
      cwd: prefix,
      env: { PATH: "/usr/local/bin:/usr/bin:/bin" },
    });
    const d = await p.driver();
    await waitShown(d, "gateEmail");
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    await desk.screenshot("installed-gate");

    const local = /^BACKEND_URL=(.*)$/m.exec(readFileSync(join(ROOT, "config", "local-backend.env"), "utf8"))?.[1];
    const own = join(ROOT, "config", "backend.env");
    if (!existsSync(own)) expect(p.stderr).toContain(`the page talks to the backend at ${local}\n`);
    expect(p.stderr).toMatch(/the page talks to the backend at \S+/);

    expect((await desk.xtool("class", "Pelliwig")).stdout.trim()).toBe(`${id} ${id}`);
    const sizes = (await desk.xtool("icons", "Pelliwig")).stdout.trim().split(/\s+/);
    expect(sizes).toEqual(["16x16", "24x24", "32x32", "48x48", "64x64", "256x256"]);

    // Launch at login starts the installed program, shows its icon and says more than its name.
    expect(await d.invoke("plugin:autostart|enable")).toEqual(["ok", null]);
    const autostart = join(desk.dirs.config, "autostart", "Pelliwig.desktop");
    const valid = await run("desktop-file-validate", [autostart]);
    expect(valid, valid.out).toEqual({ code: 0, out: "" });
    const entry = desktopEntry(autostart);
    expect(entry.Exec).toBe(`"${bin}" --background`);
    expect(entry.Icon).toBe(id);
    expect(entry.Comment).toBeTruthy();
    expect(entry.Comment.toLowerCase()).not.toContain(entry.Name.toLowerCase());
  });
});

// A folder name a shell or the desktop-entry rules would take apart: a blank and a percent sign.
describe("installed to a prefix with a blank and a percent sign", () => {
  let prefix = "";

  beforeAll(async () => {
    prefix = realpathSync(mkdtempSync(join(tmpdir(), "pelliwig prefix 100%-")));
    const installed = await run("cmake", ["--install", BUILD, "--prefix", prefix]);
    expect(installed.code, installed.out).toBe(0);
  });

  afterAll(() => {
    if (prefix) rmSync(prefix, { recursive: true, force: true });
  });

  test("GLib's launcher starts the installed program from its launcher entry, the folder off the PATH", async ({
    desk,
  }) => {
    const [name] = readdirSync(join(prefix, "share", "applications"));
    const launcher = join(prefix, "share", "applications", name);
    const valid = await run("desktop-file-validate", [launcher]);
    expect(valid, valid.out).toEqual({ code: 0, out: "" });
    const bin = join(prefix, "bin", "pelliwig");
    expect(desktopEntry(launcher).Exec).toBe(`env "${bin.replaceAll("%", "%%")}"`);

    await desk.start({ wm: true });
    // gio hands its environment on, automation included, so the started program can be driven.
    const gio = await desk.launch(["launch", launcher], {
      automation: true,
      bin: "/usr/bin/gio",
      cwd: tmpdir(),
      env: { PATH: "/usr/local/bin:/usr/bin:/bin" },
    });
    // gio ends once the program is started; the program keeps gio's output streams open.
    expect(await waitUntil(() => gio.proc.exitCode !== null, 30_000)).toBe(true);
    expect(gio.proc.exitCode, gio.stderr).toBe(0);
    const d = await gio.driver();
    await waitShown(d, "gateEmail");
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    expect(runningFrom(bin), "a program started from the prefix").toHaveLength(1);
    await desk.screenshot("launched-by-gio");
    await d.invokeNoWait("quit_app");
    expect(await waitUntil(async () => !(await desk.shown()), 15_000)).toBe(true);
  });
});
