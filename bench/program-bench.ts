// Start-up, IPC, memory and CPU figures of the real program under Xvfb, each beside an empty
// WebKitGTK window set up as the program's (bench/empty_window.cpp) measured in the same run, and
// beside two programs of its kind from Debian (Workrave, Safe Eyes; bench/run installs them), so
// the figures read as ratios on whatever machine runs them:
//   start to first painted window at the gate and at home (median of 9, launches of each
//   interleaved: the first frame with the page's content on screen, seen from the X side, every
//   program launched as a person runs it), IPC round trip, CPU in
//   the first 15 s and in full motion; and at rest, as a person runs it (no automation, a window
//   manager so the window has the focus, the page talking to the backend address built into it,
//   where the bench runs a private backend): CPU and wakeups while shown and idle at the gate and
//   at home, while minimised, and with a reminder card up that nobody answers, after its first
//   20 s; how late that card came up; and total PSS of every process.
import { cpSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { Desk, type Driver, sleep, waitUntil } from "../tests/e2e/desk.ts";
import { PrivateBackend } from "../tests/e2e/backend.ts";
import { builtInBackendUrl, median, portFree, runBench, signInAllDay } from "./bench-support.ts";
import { click, waitShown } from "../tests/e2e/signin.ts";

const EMPTY_WINDOW = process.env.PELLIWIG_EMPTY_WINDOW ?? "";
const EMPTY_TITLE = "Empty WebKit window";
/** Its title until its page has loaded. */
const EMPTY_LOADING_TITLE = "Loading";
const ROOT = process.env.PELLIWIG_ROOT ?? ".";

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

/** Voluntary context switches of each live thread of `pid`, by thread id: each is a sleep, so a wakeup after. */
function switches(pid: number, into: Map<string, number>): void {
  let tasks: string[] = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return;
  }
  for (const tid of tasks) {
    try {
      const m = /^voluntary_ctxt_switches:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8"));
      if (m) into.set(tid, Number(m[1]));
    } catch {
      // the thread ended meanwhile
    }
  }
}

/** Wakeups between two samples: a thread's own difference, all of a thread started since. */
function wakeupsBetween(before: Map<string, number>, after: Map<string, number>): number {
  let n = 0;
  for (const [tid, count] of after) n += count - (before.get(tid) ?? 0);
  return n;
}

interface Rest {
  /** % of one core. */
  cpu: number;
  /** Per second, over every thread alive at the sample's end (threads that ended within it are missed). */
  wakeups: number;
}

/** CPU and wakeups of each group of processes over the same `seconds`. */
async function restTogether(groups: number[][], seconds: number): Promise<Rest[]> {
  const take = () =>
    groups.map((pids) => {
      const threads = new Map<string, number>();
      for (const p of pids) switches(p, threads);
      return { ticks: pids.reduce((n, p) => n + cpuTicks(p), 0), threads };
    });
  const before = take();
  await sleep(seconds * 1000);
  const after = take();
  return after.map((a, i) => ({
    cpu: ((a.ticks - before[i].ticks) / HZ / seconds) * 100,
    wakeups: wakeupsBetween(before[i].threads, a.threads) / seconds,
  }));
}

async function cpuPercent(pids: number[], seconds: number): Promise<number> {
  return (await restTogether([pids], seconds))[0].cpu;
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
 * How long each resting figure is sampled: CPU is counted in clock ticks (10 ms). A whole period
 * of the page's slowest timer (the heartbeat, each minute) and of the script heap's collections
 * (about every 40 s at rest), so that a sample neither always holds them nor sometimes misses them.
 */
const restSeconds = 60;
/** How long an unanswered card moves in full before it rests; it is measured after this. */
const cardSettleMs = 20_000;

/** The empty window, started on `desk`. */
function emptyWindow(desk: Desk): ChildProcess & { pid: number } {
  if (!EMPTY_WINDOW) throw new Error("PELLIWIG_EMPTY_WINDOW names no program (bench/run sets it)");
  return desk.spawnHelper(EMPTY_WINDOW, [EMPTY_TITLE]) as ChildProcess & { pid: number };
}

const tree = (pid: number) => [pid, ...descendants(pid)];

/** Whether the program's window shows: mapped and not minimised. */
async function windowShown(desk: Desk, title: string): Promise<boolean> {
  return (await desk.shown(title)) && !(await desk.wmState(title)).includes("_NET_WM_STATE_HIDDEN");
}

/** Sets the daily wuggle (the clock) on every day at `at` ("HH:MM") in the running app's settings. */
async function dailyAt(d: Driver, at: string): Promise<void> {
  await waitShown(d, "app");
  await d.waitFor("!document.getElementById('settingsBtn').hidden", 10_000);
  await click(d, "#settingsBtn");
  await d.evaluate(`(() => {
    const on = document.getElementById("on-clock");
    if (!on.checked) on.click();
    for (const day of document.querySelectorAll('[data-day][data-id="clock"][aria-pressed="false"]')) day.click();
    const at = document.getElementById("at-clock");
    at.value = ${JSON.stringify(at)};
    at.dispatchEvent(new Event("change", { bubbles: true }));
    return 1;
  })()`);
  const saved = JSON.stringify(`"at":"${at}"`);
  const ok = await d.waitFor(`Object.values(localStorage).some((v) => v.includes(${saved}))`, 10_000);
  if (!ok) throw new Error(`the clock's time ${at} was not saved`);
}

/**
 * The program at rest as a person runs it, without automation (a WebDriver session wakes the
 * page on its own) and beside the empty window on a desk of its own, both sampled over the same
 * seconds: the gate on a fresh desk; then home signed in (`home`, a desk where a user with
 * reminders all day is signed in), shown, minimised, and with the daily wuggle's card up and
 * unanswered.
 */
async function restingFigures(results: Record<string, number>, home: Desk, backend: PrivateBackend): Promise<void> {
  const desk = await new Desk().start({ wm: true });
  try {
    const p = await desk.launch([]);
    await sleep(settleMs);
    const pids = tree(p.pid);
    results.pss_mb = programPss(pids);
    console.log(`total PSS at the gate after load: ${results.pss_mb.toFixed(1)} MB`);
    results.gate_idle_cpu_percent = await cpuPercent(pids, 20);
    console.log(`CPU while shown and idle at the gate: ${results.gate_idle_cpu_percent.toFixed(2)} % of one core`);
  } finally {
    await desk.dispose();
  }

  // The daily card falls due at the first whole minute after home has been measured shown and
  // minimised.
  const due = Math.ceil((Date.now() + 70_000 + 2 * restSeconds * 1000) / 60_000) * 60_000;
  const at = new Date(due).toISOString().slice(11, 16);
  {
    const setting = await home.launch([], { automation: true });
    await dailyAt(await setting.driver(), at);
    await (await setting.driver()).invokeNoWait("quit_app");
    await setting.wait();
  }

  const yard = await new Desk().start({ wm: true });
  try {
    const launched = Date.now();
    const p = await home.launch([]);
    await sleep(settleMs);
    // The page talks to the bench's backend: its heartbeat on start has reached it.
    const seen = Number(
      (await backend.sql("select extract(epoch from max(last_seen_at)) * 1000 from pelliwig_app.members"))[0]?.[0],
    );
    if (!(seen >= launched - 1_000)) {
      throw new Error(
        `the page did not reach the bench's backend since its start (last seen ${new Date(seen).toISOString()})`,
      );
    }
    const pids = tree(p.pid);
    const e = emptyWindow(yard);
    await sleep(5_000);
    const epids = tree(e.pid);
    // Both at the same moment: a page of the engine's libraries counts a share for each program
    // that maps it, the other benches and tests on the machine included, and those come and go.
    console.log("home after load:");
    results.home_pss_mb = programPss(pids);
    console.log("empty window:");
    results.empty_pss_mb = programPss(epids);
    const line = (what: string, ours: Rest, empty: Rest) =>
      console.log(
        `${what}: CPU ${ours.cpu.toFixed(2)} % (empty window ${empty.cpu.toFixed(2)} %), ` +
          `wakeups ${ours.wakeups.toFixed(1)}/s (empty window ${empty.wakeups.toFixed(1)}/s)`,
      );

    let [ours, empty] = await restTogether([pids, epids], restSeconds);
    results.home_idle_cpu_percent = ours.cpu;
    results.home_idle_wakeups = ours.wakeups;
    results.empty_shown_cpu_percent = empty.cpu;
    results.empty_shown_wakeups = empty.wakeups;
    line("shown and idle at home", ours, empty);

    await home.xtool("iconify", "Pelliwig");
    await yard.xtool("iconify", EMPTY_TITLE);
    await sleep(3_000);
    [ours, empty] = await restTogether([pids, epids], restSeconds);
    results.hidden_cpu_percent = ours.cpu;
    results.hidden_wakeups = ours.wakeups;
    results.empty_hidden_cpu_percent = empty.cpu;
    results.empty_hidden_wakeups = empty.wakeups;
    line("minimised", ours, empty);

    // The card comes up in the minimised window: how late, then what it costs once it rests.
    if (Date.now() > due) throw new Error(`the clock's card fell due at ${at} before home was measured minimised`);
    await waitUntil(() => Date.now() >= due, 120_000, 20);
    const up = await waitUntil(() => windowShown(home, "Pelliwig"), 30_000, 20);
    results.card_late_ms = up ? Date.now() - due : NaN;
    console.log(`the daily card came up ${results.card_late_ms.toFixed(0)} ms after its due time (window minimised)`);
    await sleep(Math.max(0, due + cardSettleMs - Date.now()));
    [ours] = await restTogether([pids], restSeconds);
    results.card_cpu_percent = ours.cpu;
    results.card_wakeups = ours.wakeups;
    console.log(
      `a card up that nobody answers, after its first ${cardSettleMs / 1000} s: CPU ${ours.cpu.toFixed(2)} %, wakeups ${ours.wakeups.toFixed(1)}/s`,
    );
    console.log(`  screenshot: ${await home.screenshot("bench-card-resting")}`);
  } finally {
    await yard.dispose();
  }
}

/**
 * Milliseconds from `t0` until the window of this title is mapped, and until the screen at the
 * window's (x, y) first shows something of the page: neither black (nothing drawn, or left
 * see-through) nor `background` (the window's fill before the page's first frame). Watched from
 * the X side, so it costs the program nothing; call it just before the launch.
 */
async function contentOnScreen(
  desk: Desk,
  title: string,
  at: [number, number],
  background: string,
): Promise<{ mapped: number; painted: number }> {
  const t0 = Date.now();
  const { stdout } = await desk.xtool("frames", title, String(at[0]), String(at[1]), "5000");
  const [first, ...frames] = stdout.trim().split("\n");
  const mappedAt = Number(first.split(" ")[1]);
  const content = frames
    .map((l) => l.split(" "))
    .find(([, ...rgb]) => rgb.join(" ") !== "0 0 0" && rgb.join(" ") !== background);
  return { mapped: mappedAt - t0, painted: content ? mappedAt + Number(content[0]) - t0 : NaN };
}

/** The page's background, with which the window is filled until the page's first frame. */
const PAGE_BACKGROUND = "223 243 232";
/** The middle of the window: the gate's card, at its e-mail or its busy step. */
const WINDOW_MIDDLE: [number, number] = [230, 390];

/**
 * Start to first painted window as a person launches the program (no automation), and exec to
 * DOMContentLoaded from a second launch with automation.
 */
async function paintedWindow(desk: Desk): Promise<{ painted: number; mapped: number; dcl: number }> {
  const seen = contentOnScreen(desk, "Pelliwig", WINDOW_MIDDLE, PAGE_BACKGROUND);
  const plain = await desk.launch([]);
  const { painted, mapped } = await seen.finally(() => plain.stop());
  const t0 = Date.now();
  const p = await desk.launch([], { automation: true });
  try {
    const d = await p.driver();
    await d.waitFor("document.readyState === 'complete'", 15_000);
    const domReady = await d.evaluate<number>("performance.timing.domContentLoadedEventStart");
    return { painted, mapped, dcl: domReady - t0 };
  } finally {
    await p.stop();
  }
}

/** Launches of each for the start figures: a launch now and then lands on a busy moment of the machine. */
const startLaunches = 9;

/** Milliseconds from the empty window's start to its first frame of content, on a fresh desk. */
async function emptyPainted(opts: { wm?: boolean }): Promise<number> {
  const desk = await new Desk().start(opts);
  try {
    // Its page paints its whole window white: that is its first frame of content.
    const seen = contentOnScreen(desk, EMPTY_LOADING_TITLE, WINDOW_MIDDLE, "");
    emptyWindow(desk);
    return (await seen).painted;
  } finally {
    await desk.dispose();
  }
}

/**
 * Start to first painted window, median of `startLaunches`, the launches interleaved so all see
 * the same load: the gate on a fresh desk, the empty window on a fresh desk and on one with a
 * window manager, home on `home` (which has one).
 */
async function startFigures(results: Record<string, number>, home: Desk): Promise<void> {
  const gate = { painted: [] as number[], mapped: [] as number[], dcl: [] as number[] };
  const atHome = { painted: [] as number[], mapped: [] as number[], dcl: [] as number[] };
  const empty: number[] = [];
  const emptyWm: number[] = [];
  for (let i = 0; i < startLaunches; i++) {
    const desk = await new Desk().start();
    try {
      const r = await paintedWindow(desk);
      gate.painted.push(r.painted);
      gate.mapped.push(r.mapped);
      gate.dcl.push(r.dcl);
    } finally {
      await desk.dispose();
    }
    empty.push(await emptyPainted({}));
    // Home's desk has a window manager, which maps a window later: home is set beside an empty
    // window started on a desk like it.
    emptyWm.push(await emptyPainted({ wm: true }));
    const r = await paintedWindow(home);
    atHome.painted.push(r.painted);
    atHome.mapped.push(r.mapped);
    atHome.dcl.push(r.dcl);
  }
  const list = (xs: number[]) =>
    xs
      .map(Math.round)
      .sort((a, b) => a - b)
      .join(", ");
  results.empty_start_to_window_ms = median(empty);
  console.log(`empty window: start to first painted window: median ${median(empty).toFixed(0)} ms of [${list(empty)}]`);
  results.empty_wm_start_to_window_ms = median(emptyWm);
  console.log(
    `empty window, with a window manager: start to first painted window: median ${median(emptyWm).toFixed(0)} ms of [${list(emptyWm)}]`,
  );
  for (const [name, r] of [
    ["gate", gate],
    ["home", atHome],
  ] as const) {
    const key = name === "gate" ? "" : "home_";
    results[`${key}start_to_painted_window_ms`] = median(r.painted);
    results[`${key}start_to_window_mapped_ms`] = median(r.mapped);
    results[`${key}exec_to_dcl_ms`] = median(r.dcl);
    console.log(
      `${name}: start to first painted window: median ${median(r.painted).toFixed(0)} ms of [${list(r.painted)}]`,
    );
    console.log(
      `  window mapped: median ${median(r.mapped).toFixed(0)} ms; exec -> DOMContentLoaded: median ${median(r.dcl).toFixed(0)} ms`,
    );
  }
}

/** PSS at home beside the empty window, each process's smaps kept in bench/out to compare them. */
async function homePss(results: Record<string, number>, home: Desk): Promise<void> {
  const yard = await new Desk().start({ wm: true });
  try {
    const p = await home.launch([]);
    const e = emptyWindow(yard);
    await sleep(settleMs);
    const pids = tree(p.pid);
    const epids = tree(e.pid);
    console.log("home after load:");
    results.home_pss_mb = programPss(pids);
    console.log("empty window:");
    results.empty_pss_mb = programPss(epids);
    console.log(`PSS at home: ${(results.home_pss_mb / results.empty_pss_mb).toFixed(2)}x the empty window`);
    for (const [who, list] of [
      ["home", pids],
      ["empty", epids],
    ] as const) {
      for (const pid of list) {
        try {
          const to = join(ROOT, "bench/out", `smaps-${who}-${comm(pid).trim()}.txt`);
          writeFileSync(to, readFileSync(`/proc/${pid}/smaps`));
        } catch {
          // gone meanwhile
        }
      }
    }
  } finally {
    await yard.dispose();
  }
}

/** A private backend at the page's built-in address, and a desk with a user signed in to it. */
async function signedInHome(): Promise<{ backend: PrivateBackend; home: Desk }> {
  const url = builtInBackendUrl(ROOT);
  const port = Number(url.port);
  if (url.hostname !== "127.0.0.1" || !(await portFree(port))) {
    throw new Error(
      `the page's built-in backend address ${url.href} is not a free loopback port: the resting figures need the bench's own backend there (stop the one running: ./scripts/backend stop)`,
    );
  }
  const backend = await PrivateBackend.start({ port });
  const home = await new Desk().start({ wm: true });
  const signing = await home.launch([], { automation: true });
  const d = await signing.driver();
  await signInAllDay(d, backend);
  await d.invokeNoWait("quit_app");
  await signing.wait();
  return { backend, home };
}

async function main(): Promise<Record<string, number>> {
  const results: Record<string, number> = {};
  // PELLIWIG_BENCH_REFERENCES=only measures the two references alone.
  if (process.env.PELLIWIG_BENCH_REFERENCES === "only") {
    for (const ref of references) await measureReference(ref, results);
    return results;
  }

  // PELLIWIG_BENCH_PSS=only measures PSS at home alone, and keeps each process's smaps in bench/out;
  // PELLIWIG_BENCH_START=only the start figures alone (to compare a change to the start).
  const pssOnly = process.env.PELLIWIG_BENCH_PSS === "only";
  const startOnly = process.env.PELLIWIG_BENCH_START === "only";
  const { backend, home } = await signedInHome();
  try {
    if (pssOnly) {
      await homePss(results, home);
    } else {
      await startFigures(results, home);
      if (!startOnly) {
        // The rest on desks with a window manager, so the window has the focus as on a person's desk.
        await startAndMotion(results);
        await restingFigures(results, home, backend);
      }
    }
  } finally {
    await home.dispose();
    await backend.dispose();
  }
  if (pssOnly) return results;
  if (startOnly) {
    emptyRatios(results, 2);
    return results;
  }
  emptyRatios(results);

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

/** Each figure of the program beside the empty window's, as a ratio. */
function emptyRatios(results: Record<string, number>, rowCount?: number): void {
  const rows: Array<[string, string, string]> = [
    ["start to first painted window, gate", "start_to_painted_window_ms", "empty_start_to_window_ms"],
    ["start to first painted window, home", "home_start_to_painted_window_ms", "empty_wm_start_to_window_ms"],
    ["CPU shown and idle, home", "home_idle_cpu_percent", "empty_shown_cpu_percent"],
    ["CPU minimised", "hidden_cpu_percent", "empty_hidden_cpu_percent"],
    ["CPU with an unanswered card (after 20 s) / empty shown", "card_cpu_percent", "empty_shown_cpu_percent"],
    ["wakeups shown", "home_idle_wakeups", "empty_shown_wakeups"],
    ["wakeups minimised", "hidden_wakeups", "empty_hidden_wakeups"],
    ["PSS at home", "home_pss_mb", "empty_pss_mb"],
  ];
  console.log("ratios (Pelliwig / empty WebKitGTK window, same run):");
  for (const [what, ours, empty] of rows.slice(0, rowCount)) {
    const [a, b] = [results[ours], results[empty]];
    if (b > 0) results[`${ours}_per_empty`] = a / b;
    // A figure below what the sample can tell (one clock tick, one wakeup) has no ratio.
    console.log(
      `  ${what}: ${a.toFixed(2)} / ${b.toFixed(2)}` +
        (b > 0 ? ` = ${(a / b).toFixed(2)}x` : ": the empty window's is below what the sample resolves"),
    );
  }
}

runBench(main);
