// Start-up, IPC, memory and CPU figures of the real program under Xvfb:
//   exec -> DOMContentLoaded (median of 5), IPC round trip (median over 1,000 sequential calls of
//   a granted query), total PSS of the program and WebKit's processes idle after load, and CPU
//   while shown and idle at the sign-in gate (four animated wuggles) and on the home page (six, its
//   shelf built from the page's own drawings and stylesheet), and, as a yardstick, with five
//   animated shapes.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { Desk, sleep } from "../tests/e2e/desk.ts";
import { artFor } from "../web/src/art.ts";

const median = (xs: number[]): number => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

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

async function main(): Promise<Record<string, number>> {
  const results: Record<string, number> = {};

  // exec -> DOMContentLoaded: a fresh desk (X server, bus, home) for every launch.
  const dcl: number[] = [];
  for (let i = 0; i < 5; i++) {
    const desk = await new Desk().start();
    try {
      const t0 = Date.now();
      const p = await desk.launch([], { automation: true });
      const d = await p.driver();
      dcl.push((await d.evaluate<number>("performance.timing.domContentLoadedEventStart")) - t0);
    } finally {
      await desk.dispose();
    }
  }
  results.exec_to_dcl_ms = median(dcl);
  console.log(
    `exec -> DOMContentLoaded: median ${results.exec_to_dcl_ms.toFixed(0)} ms of [${dcl
      .map(Math.round)
      .sort((a, b) => a - b)
      .join(", ")}]`,
  );

  const desk = await new Desk().start();
  try {
    const p = await desk.launch([], { automation: true });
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
    console.log(
      `IPC round trip: median ${results.ipc_ms.toFixed(3)} ms per call ` +
        `(20 batches of 50 sequential calls; slowest batch ${Math.max(...times).toFixed(3)} ms per call)`,
    );

    await sleep(5_000); // idle after load
    const pids = [p.pid, ...descendants(p.pid)];
    let total = 0;
    for (const pid of pids) {
      const kb = pssKb(pid);
      total += kb;
      console.log(`  PSS ${comm(pid).padEnd(22)} ${(kb / 1024).toFixed(1).padStart(7)} MB`);
    }
    results.pss_mb = total / 1024;
    console.log(`total PSS idle after load: ${results.pss_mb.toFixed(1)} MB`);

    const animations = await d.run<number>("done(document.getAnimations().length)");
    results.idle_cpu_percent = await cpuPercent(pids, 10);
    console.log(
      `CPU while shown and idle at the gate: ${results.idle_cpu_percent.toFixed(1)} % of one core ` +
        `(${animations} running animations)`,
    );

    // What bobbing characters cost with software rendering: five 80 px shapes, each moved by a
    // stylesheet animation (a yardstick for the page's wuggles).
    await d.run(`const s = document.createElement('style');
      s.textContent = '@keyframes bob{from{transform:translateY(0)}to{transform:translateY(-8px)}}'
        + '.bench-w{width:80px;height:80px;border-radius:40px;background:#3fb489;display:inline-block;'
        + 'margin:10px;animation:bob 1.2s ease-in-out infinite alternate}';
      document.head.append(s);
      for (let i = 0; i < 5; i++) { const e = document.createElement('div'); e.className = 'bench-w'; document.body.append(e); }
      done(1);`);
    await sleep(2_000);
    results.animated_cpu_percent = await cpuPercent(pids, 10);
    console.log(`CPU with five animated 80 px shapes: ${results.animated_cpu_percent.toFixed(1)} % of one core`);

    // The home page as the signed-in app shows it: the gate away, the shelf's six wuggles.
    const shelf = ["stretch", "water", "eyes", "posture", "clock", "memo"]
      .map(
        (id, i) =>
          `<button type="button" class="wuggle" data-try="${id}">${artFor(id, i)}` +
          `<span class="zz" aria-hidden="true">z<small>z</small></span></button>`,
      )
      .join("");
    const homeAnimations = await d.run<number>(
      `document.body.classList.remove("gated");
      document.getElementById("gate").hidden = true;
      document.getElementById("app").hidden = false;
      document.getElementById("row").innerHTML = arguments[0];
      for (const e of document.querySelectorAll(".bench-w")) e.remove();
      requestAnimationFrame(() => done(document.getAnimations().length));`,
      [shelf],
    );
    await sleep(2_000);
    results.home_idle_cpu_percent = await cpuPercent(pids, 10);
    console.log(
      `CPU while shown and idle at home: ${results.home_idle_cpu_percent.toFixed(1)} % of one core ` +
        `(${homeAnimations} running animations)`,
    );

    // Nothing may paint while the window is hidden.
    await d.run(`__PELLIWIG__.invoke('plugin:window|hide', {label: 'main'}).then(() => done(1));`);
    await sleep(2_000);
    results.hidden_cpu_percent = await cpuPercent(pids, 10);
    console.log(`CPU while hidden: ${results.hidden_cpu_percent.toFixed(1)} % of one core`);
  } finally {
    await desk.dispose();
  }
  return results;
}

const out = process.argv[2];
main().then(
  (results) => {
    if (out) writeFileSync(out, JSON.stringify(results, null, 2) + "\n");
  },
  (e) => {
    console.error(e);
    process.exitCode = 1;
  },
);
