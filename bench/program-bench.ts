// Start-up, IPC, memory and CPU figures of the real program under Xvfb, and the same figures of two
// programs of its kind from Debian (Workrave, Safe Eyes; bench/run installs them) measured in the
// same run, so the figures read as ratios on whatever machine runs them:
//   start to first painted window (median of 5: the window mapped and the page's first
//   contentful paint), IPC round trip, CPU in the first 15 s and in full motion; and at rest, as
//   a person runs it (no WebDriver session, a window manager so the window has the focus): CPU
//   while shown and idle at the gate and at home (signed in to a private backend), CPU while
//   minimised, and total PSS of every process of the program.
import { cpSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { Desk, sleep, waitUntil } from "../tests/e2e/desk.ts";
import { PrivateBackend } from "../tests/e2e/backend.ts";
import { median, runBench, signInAllDay } from "./bench-support.ts";

function stat(pid: number): string[] | null {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    return text.slice(text.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null;
  }
}

/** Every process below `pid` (WebKit's web and network processes, the driver's helpers). */
function descendants(pid: number): number[] {
  const parent = new Map<number, number>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = stat(Number(entry));
    if (fields) parent.set(Number(entry), Number(fields[1]));
  }
  const out: number[] = [];
  const walk = (p: number) => {
    for (const [child, pp] of parent) {
      if (pp === p) {
        out.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return out;
}

function pssKb(pid: number): number {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function cpuTicks(pid: number): number {
  const f = stat(pid);
  return f ? Number(f[11]) + Number(f[12]) : 0;
}

function comm(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

const HZ = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

async function cpuPercent(pids: number[], seconds: number): Promise<number> {
  const before = pids.reduce((n, p) => n + cpuTicks(p), 0);
  await sleep(seconds * 1000);
  const after = pids.reduce((n, p) => n + cpuTicks(p), 0);
  return ((after - before) / HZ / seconds) * 100;
}

/** The total PSS of `pids`, in MB. */
function pssMb(pids: number[]): number {
  return pids.reduce((n, p) => n + pssKb(p), 0) / 1024;
}

/** Milliseconds from `t0` until a top-level window (with this title, if given) is mapped, or NaN. */
async function firstMapped(desk: Desk, t0: number, title?: string): Promise<number> {
  const isMapped = async () =>
    (await desk.xtool("list")).stdout
      .split("\n")
      .map((l) => l.split(" "))
      .some((f) => f[1] === "1" && (title === undefined || f.slice(6).join(" ") === title));
  return (await waitUntil(isMapped, 30_000, 10)) ? Date.now() - t0 : NaN;
}

interface Reference {
  name: string;
  bin: string;
  args: string[];
  /** The title of its first window; none for a program that starts in the tray. */
  window?: string;
  systemBus?: boolean;
  /** A folder of settings it expects as $XDG_CONFIG_HOME/<bin>. */
  config?: string;
}

const references: Reference[] = [
  { name: "Workrave", bin: "workrave", args: [], window: "Workrave" },
  // It watches the system bus for suspends; the desk's bus stands in for it (it sends none). Given
  // its own config folder, it expects its settings and style there: its packaged defaults.
  {
    name: "Safe Eyes",
    bin: "safeeyes",
    args: [],
    systemBus: true,
    config: "/usr/lib/python3/dist-packages/safeeyes/config",
  },
];

async function measureReference(ref: Reference, results: Record<string, number>): Promise<void> {
  const key = ref.name.toLowerCase().replace(/\W+/g, "_");
  if (ref.window) {
    const starts: number[] = [];
    for (let i = 0; i < 5; i++) {
      const desk = await new Desk().start();
      try {
        const t0 = Date.now();
        desk.spawnHelper(ref.bin, ref.args);
        starts.push(await firstMapped(desk, t0, ref.window));
      } finally {
        await desk.dispose();
      }
    }
    results[`${key}_start_to_window_ms`] = median(starts);
    console.log(
      `${ref.name}: start to first window mapped: median ${median(starts).toFixed(0)} ms of [${starts.map(Math.round).join(", ")}]`,
    );
  }
  const desk = await new Desk().start({ wm: true });
  try {
    if (ref.config) {
      cpSync(ref.config, join(desk.dirs.config, ref.bin), { recursive: true });
    }
    const child = ref.systemBus
      ? desk.spawnHelper("env", [`DBUS_SYSTEM_BUS_ADDRESS=${desk.bus}`, ref.bin, ...ref.args])
      : desk.spawnHelper(ref.bin, ref.args);
    await sleep(20_000);
    const pids = [child.pid!, ...descendants(child.pid!)];
    results[`${key}_pss_mb`] = pssMb(pids);
    results[`${key}_idle_cpu_percent`] = await cpuPercent(pids, 20);
    console.log(
      `${ref.name}: PSS after 20 s ${results[`${key}_pss_mb`].toFixed(1)} MB; ` +
        `CPU shown and idle ${results[`${key}_idle_cpu_percent`].toFixed(2)} % of one core`,
    );
  } finally {
    await desk.dispose();
  }
}

/** PSS of every process of the program, printed per process; the total in MB. */
function programPss(pids: number[]): number {
  let total = 0;
  for (const pid of pids) {
    const kb = pssKb(pid);
    total += kb / 1024;
    console.log(`  PSS ${comm(pid).padEnd(22)} ${(kb / 1024).toFixed(1).padStart(7)} MB`);
  }
  return total;
}

/** CPU in the first 15 s, the IPC round trip and full motion, through a WebDriver session. */
async function startAndMotion(results: Record<string, number>): Promise<void> {
  const desk = await new Desk().start({ wm: true });
  try {
    const t0 = Date.now();
    const p = await desk.launch([], { automation: true });
    await firstMapped(desk, t0, "Pelliwig");
    // CPU of the whole program from exec through the first 15 s (the wuggles' motion window).
    await sleep(Math.max(0, t0 + 15_000 - Date.now()));
    const pids = [p.pid, ...descendants(p.pid)];
    results.first_15s_cpu_percent = (pids.reduce((n, q) => n + cpuTicks(q), 0) / HZ / ((Date.now() - t0) / 1000)) * 100;
    console.log(`CPU in the first 15 s (start-up included): ${results.first_15s_cpu_percent.toFixed(1)} % of one core`);

    const d = await p.driver();
    // The page's clock is coarse (about 1 ms): time 20 batches of 50 sequential calls.
    const times = await d.run<number[]>(
      `(async () => {
        const t = [];
        for (let b = 0; b < 20; b++) {
          const s = performance.now();
          for (let i = 0; i < 50; i++) await __PELLIWIG__.invoke('plugin:window|is_visible', {label: 'main'});
          t.push((performance.now() - s) / 50);
        }
        return t;
      })().then(done);`,
      [],
      120_000,
    );
    results.ipc_ms = median(times);
    console.log(`IPC round trip: median ${results.ipc_ms.toFixed(3)} ms per call (20 batches of 50 sequential calls)`);

    // What full motion costs: a key press wakes them for 15 s.
    await d.run(`window.dispatchEvent(new KeyboardEvent("keydown", { key: "Shift" })); done(1);`);
    await sleep(1_000);
    results.full_motion_cpu_percent = await cpuPercent(pids, 10);
    console.log(`CPU at the gate in full motion: ${results.full_motion_cpu_percent.toFixed(1)} % of one core`);
  } finally {
    await desk.dispose();
  }
}

/** How long after its start the program is measured at rest: the motion window and then some. */
const settleMs = 25_000;

/**
 * The program at rest as a person runs it, without a WebDriver session (one wakes the page on
 * its own): the gate on a fresh desk, then home signed in to a private backend with reminders
 * all day (so the rings run down whatever the hour), then home minimised.
 */
async function restingFigures(results: Record<string, number>): Promise<void> {
  let desk = await new Desk().start({ wm: true });
  try {
    const p = await desk.launch([]);
    await sleep(settleMs);
    const pids = [p.pid, ...descendants(p.pid)];
    results.pss_mb = programPss(pids);
    console.log(`total PSS at the gate after load: ${results.pss_mb.toFixed(1)} MB`);
    results.gate_idle_cpu_percent = await cpuPercent(pids, 20);
    console.log(`CPU while shown and idle at the gate: ${results.gate_idle_cpu_percent.toFixed(2)} % of one core`);
  } finally {
    await desk.dispose();
  }

  const backend = await PrivateBackend.start();
  desk = await new Desk().start({ wm: true });
  try {
    const env = backend.programEnv();
    const signing = await desk.launch([], { automation: true, env });
    const d = await signing.driver();
    await signInAllDay(d, backend);
    await d.invokeNoWait("quit_app");
    await signing.wait();

    const p = await desk.launch([], { env });
    await sleep(settleMs);
    const pids = [p.pid, ...descendants(p.pid)];
    results.home_idle_cpu_percent = await cpuPercent(pids, 20);
    console.log(`CPU while shown and idle at home: ${results.home_idle_cpu_percent.toFixed(2)} % of one core`);
    await desk.xtool("iconify", "Pelliwig");
    await sleep(3_000);
    results.hidden_cpu_percent = await cpuPercent(pids, 20);
    console.log(`CPU while minimised: ${results.hidden_cpu_percent.toFixed(2)} % of one core`);
  } finally {
    await desk.dispose();
    await backend.dispose();
  }
}

async function main(): Promise<Record<string, number>> {
  const results: Record<string, number> = {};
  // PELLIWIG_BENCH_REFERENCES=only measures the two references alone.
  if (process.env.PELLIWIG_BENCH_REFERENCES === "only") {
    for (const ref of references) await measureReference(ref, results);
    return results;
  }

  // Start to first painted window: a fresh desk (X server, bus, home) for every launch. The window
  // counts once it is mapped and the page has painted its first contents into it.
  const painted: number[] = [];
  const mapped: number[] = [];
  const dcl: number[] = [];
  for (let i = 0; i < 5; i++) {
    const desk = await new Desk().start();
    try {
      const t0 = Date.now();
      const p = await desk.launch([], { automation: true });
      const map = await firstMapped(desk, t0, "Pelliwig");
      const d = await p.driver();
      await d.waitFor("performance.getEntriesByName('first-contentful-paint').length > 0", 15_000);
      const [fcp, domReady] = await d.evaluate<[number, number]>(
        "[performance.timeOrigin + (performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN), performance.timing.domContentLoadedEventStart]",
      );
      mapped.push(map);
      painted.push(Math.max(map, fcp - t0));
      dcl.push(domReady - t0);
    } finally {
      await desk.dispose();
    }
  }
  results.start_to_painted_window_ms = median(painted);
  results.start_to_window_mapped_ms = median(mapped);
  results.exec_to_dcl_ms = median(dcl);
  const list = (xs: number[]) =>
    xs
      .map(Math.round)
      .sort((a, b) => a - b)
      .join(", ");
  console.log(
    `start to first painted window: median ${results.start_to_painted_window_ms.toFixed(0)} ms of [${list(painted)}]`,
  );
  console.log(
    `  window mapped: median ${results.start_to_window_mapped_ms.toFixed(0)} ms; exec -> DOMContentLoaded: median ${results.exec_to_dcl_ms.toFixed(0)} ms`,
  );

  // The rest on desks with a window manager, so the window has the focus as on a person's desk.
  await startAndMotion(results);
  await restingFigures(results);

  // PELLIWIG_BENCH_REFERENCES=0 measures Pelliwig alone (to compare a change of its own).
  if (process.env.PELLIWIG_BENCH_REFERENCES === "0") return results;
  for (const ref of references) await measureReference(ref, results);

  const ratio = (a: string, b: string) => (results[a] / results[b]).toFixed(2) + "x";
  console.log("ratios (Pelliwig / reference):");
  console.log(
    `  start to first painted window / Workrave's first window: ${ratio("start_to_painted_window_ms", "workrave_start_to_window_ms")}`,
  );
  for (const ref of ["workrave", "safe_eyes"]) {
    console.log(
      `  vs ${ref}: PSS ${ratio("pss_mb", `${ref}_pss_mb`)}, shown idle at the gate ${ratio("gate_idle_cpu_percent", `${ref}_idle_cpu_percent`)}, ` +
        `at home ${ratio("home_idle_cpu_percent", `${ref}_idle_cpu_percent`)}, hidden ${ratio("hidden_cpu_percent", `${ref}_idle_cpu_percent`)}`,
    );
  }
  return results;
}

runBench(main);
