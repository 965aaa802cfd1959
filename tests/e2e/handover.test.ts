// A second launch hands over to the running instance and exits 0.
import { connect, type Socket } from "node:net";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { fullDisk } from "./full-disk.ts";
import { type Arg, type Desk, sleep, test, waitUntil } from "./harness";

const KIND = 1543;

const header = (kind: number, length: number) => {
  const b = Buffer.alloc(8);
  b.writeUInt32LE(kind, 0);
  b.writeUInt32LE(length, 4);
  return b;
};

/** The window is up and the window manager has made it the active one. */
async function upAndActive(desk: Desk, timeoutMs = 15_000): Promise<boolean> {
  return waitUntil(async () => (await desk.shown()) && (await desk.active()) === "Pelliwig", timeoutMs);
}

describe("hand-over", () => {
  const seconds: { name: string; args: Arg[] }[] = [
    { name: "no arguments", args: [] },
    { name: "--background", args: ["--background"] },
    { name: "odd arguments", args: ["--unknown", Buffer.from([0xff]), "a b", ""] },
    // Near the kernel's limit for one argument (128 KiB), 1.5 MB in all.
    {
      name: "12 arguments of 131,000 bytes",
      args: Array.from({ length: 12 }, (_, i) => "abcdefghijkl"[i].repeat(131_000)),
    },
  ];
  test.for(seconds)("a second launch ($name) brings the first up and exits 0", async ({ args }, { desk }) => {
    await desk.start({ wm: true });
    const first = await desk.launch(["--background"], { automation: true });
    // Loaded and still hidden: start-up is over, the hand-over listener is up.
    await first.driver();
    expect(await waitUntil(async () => (await desk.windows()).length > 0, 15_000)).toBe(true);
    expect(await desk.shown()).toBe(false);
    const second = await desk.launch(args);
    expect(await second.wait(30_000)).toBe(0);
    expect(second.stderr).not.toContain("did not answer");
    expect(await waitUntil(() => desk.shown(), 15_000), "first window not brought up").toBe(true);
    expect((await desk.windows()).length, "second launch made a window").toBe(1);
    expect(first.running()).toBe(true);
  });

  test("second launches to a hung first instance give up, say so and exit 1", async ({ desk }) => {
    await desk.start();
    const first = await desk.launch(["--background"], { automation: true });
    await first.driver();
    expect(await waitUntil(async () => (await desk.windows()).length > 0, 15_000)).toBe(true);
    first.proc.kill("SIGSTOP");
    try {
      const started = Date.now();
      // More than the listener's queue holds: some wait to connect, the rest for an answer.
      const seconds = await Promise.all(Array.from({ length: 14 }, () => desk.launch()));
      const codes = await Promise.all(seconds.map((s) => s.wait(25_000)));
      const late = `still waiting after ${Date.now() - started} ms: ${JSON.stringify(codes)}`;
      expect(
        codes.every((c) => c !== null),
        late,
      ).toBe(true);
      expect(codes, "a hand-over nobody took counted as done").toEqual(codes.map(() => 1));
      for (const s of seconds) expect(s.stderr).toContain("Pelliwig is already running but did not answer.\n");
      expect((await desk.windows()).length, "a second launch made a window").toBe(1);
    } finally {
      first.proc.kill("SIGCONT");
    }
    // Woken, the first instance serves its page again and can still be ended.
    expect(await (await first.driver()).evaluate("1 + 1")).toBe(2);
    expect(first.running()).toBe(true);
  });

  test("foreign or broken hand-over messages are ignored", async ({ desk }) => {
    await desk.start({ wm: true });
    const first = await desk.launch(["--background"], { automation: true });
    const path = join(desk.dirs.run, "app.pelliwig.Pelliwig-siw");
    expect(await waitUntil(() => existsSync(path), 15_000)).toBe(true);
    await first.driver();

    /** Sends raw bytes; answers what came back before the other side closed (or 3 s passed). */
    const send = (data: Buffer, readAck = true): Promise<Buffer> =>
      new Promise((ok, fail) => {
        const s = connect(path);
        const got: Buffer[] = [];
        s.setTimeout(3_000, () => s.destroy());
        s.on("connect", () => {
          s.write(data);
          if (!readAck) s.end(() => s.destroy());
        });
        s.on("data", (c) => got.push(c));
        s.on("error", (e) => ((e as NodeJS.ErrnoException).code === "ECONNRESET" ? undefined : fail(e)));
        s.on("close", () => ok(Buffer.concat(got)));
      });
    const payload = Buffer.from("\0/tmp\0pelliwig");
    expect(await send(Buffer.concat([header(KIND + 1, payload.length), payload]))).toEqual(Buffer.alloc(0)); // other kind
    expect(await send(header(KIND, 1 << 30))).toEqual(Buffer.alloc(0)); // too long
    expect(await send(Buffer.concat([header(KIND, 3), Buffer.from("abc")]))).toEqual(Buffer.alloc(0)); // no leading NUL
    await send(Buffer.from([7, 6]), false); // cut short
    // Each was read and dropped: an answered call shows the program still serves its page.
    expect(await (await first.driver()).evaluate("1 + 1")).toBe(2);
    await sleep(500);
    expect(await desk.shown()).toBe(false);
    expect(first.running()).toBe(true);
    expect(await send(Buffer.concat([header(KIND, payload.length), payload]))).toEqual(Buffer.from([1]));
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
  });

  test.for(["first", "second"])(
    "with XDG_RUNTIME_DIR unset for the %s launch, the second still hands over",
    async (unsetFor, { desk }) => {
      await desk.start({ wm: true });
      const unset = { XDG_RUNTIME_DIR: undefined };
      const first = await desk.launch(["--background"], {
        automation: true,
        env: unsetFor === "first" ? unset : {},
      });
      await first.driver();
      expect(await waitUntil(async () => (await desk.windows()).length > 0, 15_000)).toBe(true);
      const second = await desk.launch([], { env: unsetFor === "second" ? unset : {} });
      expect(await second.wait(30_000), "the second launch became an instance of its own").toBe(0);
      expect(await waitUntil(() => desk.shown(), 15_000), "first window not brought up").toBe(true);
      expect((await desk.windows()).length, "second launch made a window").toBe(1);
      expect(first.running()).toBe(true);
    },
  );

  // Where the data folder cannot take the lock, the program still runs: once.
  const brokenData: Array<[string, (dataDir: string) => (() => void) | null]> = [
    ["the data folder is a file", (dataDir) => (writeFileSync(dataDir, ""), () => {})],
    ["the data folder's disk is full", (dataDir) => fullDisk(dataDir)],
    [
      "the lock cannot be opened",
      (dataDir) => (mkdirSync(join(dataDir, "app.pelliwig.Pelliwig-sim"), { recursive: true }), () => {}),
    ],
  ];
  test.for(brokenData)(
    "%s: the program starts, and a second launch hands over",
    async ([, breakData], { desk, skip }) => {
      await desk.start({ wm: true });
      const undo = breakData(join(desk.dirs.data, "pelliwig"));
      if (!undo) skip("no tmpfs for this user");
      try {
        const first = await desk.launch(["--background"], { automation: true });
        await first.driver();
        expect(await waitUntil(async () => (await desk.windows()).length > 0, 15_000)).toBe(true);
        const second = await desk.launch([]);
        expect(await second.wait(30_000), "the second launch became an instance of its own").toBe(0);
        expect(await waitUntil(() => desk.shown(), 15_000), "first window not brought up").toBe(true);
        expect((await desk.windows()).length, "second launch made a window").toBe(1);
        expect(first.running()).toBe(true);
      } finally {
        undo?.();
      }
    },
  );

  test("connections that send only a header cost next to nothing and hold up no hand-over", async ({ desk }) => {
    await desk.start({ wm: true });
    const first = await desk.launch(["--background"], { automation: true });
    const path = join(desk.dirs.run, "app.pelliwig.Pelliwig-siw");
    expect(await waitUntil(() => existsSync(path), 15_000)).toBe(true);
    await first.driver();
    const rssKiB = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${first.pid}/status`, "utf8"))![1]);
    const before = rssKiB();
    // Each claims the longest hand-over a command line can make, then says nothing more.
    const idle = await Promise.all(
      Array.from(
        { length: 100 },
        () =>
          new Promise<Socket>((ok) => {
            const s = connect(path);
            s.on("error", () => ok(s));
            s.on("connect", () => s.write(header(KIND, 6 << 20), () => ok(s)));
          }),
      ),
    );
    await sleep(1000);
    const grownMiB = (rssKiB() - before) / 1024;
    for (const s of idle) s.destroy();
    expect(grownMiB).toBeLessThan(64);
    const second = await desk.launch();
    expect(await second.wait(30_000)).toBe(0);
    expect(await waitUntil(() => desk.shown(), 15_000), "first window not brought up").toBe(true);
  });

  test("a second launch restores a minimised window and focuses it", async ({ desk }) => {
    await desk.start({ wm: true });
    const first = await desk.launch([], { automation: true });
    const d = await first.driver();
    // Managed and focused by the window manager before we minimise it: an iconify request for
    // a window it has not taken on yet would be lost.
    expect(await upAndActive(desk), "window did not come up active").toBe(true);
    expect((await desk.xtool("iconify", "Pelliwig")).code).toBe(0);
    expect(
      await waitUntil(
        async () => !(await desk.shown()) && (await desk.wmState()).includes("_NET_WM_STATE_HIDDEN"),
        15_000,
      ),
      "window did not minimise",
    ).toBe(true);
    expect(await (await desk.launch()).wait(30_000)).toBe(0);
    expect(
      await upAndActive(desk),
      `window not restored and focused: ${await desk.wmState()} / ${await desk.active()}`,
    ).toBe(true);
    expect(await desk.wmState()).not.toContain("_NET_WM_STATE_HIDDEN");
    // Painted again (two frames) before the picture is taken.
    await d.run("requestAnimationFrame(() => requestAnimationFrame(() => done(1)));");
    await desk.screenshot("handover-restored");
  });
});
