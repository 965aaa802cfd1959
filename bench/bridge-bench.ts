// The desktop bridge in the real program under Xvfb, with a tray host and a notification server
// of the tests' own on the desk's D-Bus session:
//   one tray rebuild end to end (median of 50): the page's setTray until its promise settles, and
//   until a panel reading the menu over D-Bus sees the new entry;
//   private memory of the program and its web process over 2,000 rebuilds (a day is 2,880);
//   a card falling due to the pop-up placed at the work area's top-right (median of 10).
import { readdirSync, readFileSync } from "node:fs";
import { Desk, sleep, waitUntil } from "../tests/e2e/desk.ts";
import { DesktopServices } from "../tests/e2e/desktop-services.ts";
import { startApp } from "../tests/e2e/program.ts";
import { median, runBench } from "./bench-support.ts";

function children(pid: number): number[] {
  const out: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[1]) === pid) out.push(Number(entry));
    } catch {
      // gone
    }
  }
  return out;
}

function comm(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

// Private memory (clean and dirty): unlike PSS, it does not move with what other programs on
// the machine share.
function privateMb(pid: number): number {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const kb = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
    return (kb("Private_Clean") + kb("Private_Dirty")) / 1024;
  } catch {
    return 0;
  }
}

// A model like the app's (10 entries; the bridge adds three), with a label that says which.
const rebuild = `
  const n = arguments[0];
  const items = [{label: 'Show Pelliwig', onClick() {}}, 'separator'];
  for (const w of ['Zaduz: Stretch', 'Vozi: Drink water', 'Rarod: Rest your eyes', 'Dided: Sit up tall', 'Vara: Wind down'])
    items.push({label: w, checked: true, onClick() {}});
  items.push('separator', {label: 'Start focus time ' + n, onClick() {}}, {label: 'Pause for 1 hour', onClick() {}});
  const t = performance.now();
  window.program.app.bridge.setTray({title: 'Zaduz 5m', toolTip: 'Next: Stretch at 10:00', items})
    .then(() => done(performance.now() - t));`;

async function main(): Promise<Record<string, number>> {
  const results: Record<string, number> = {};
  const desk = await new Desk().start({ wm: true });
  try {
    const services = await DesktopServices.start(desk.bus);
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    await startApp(d);
    await waitUntil(async () => (await services.menu().catch(() => [])).length === 13, 20_000, 100);
    await sleep(2_000);

    // One rebuild end to end.
    const inPage: number[] = [];
    const seen: number[] = [];
    for (let i = 0; i < 50; i++) {
      const t0 = performance.now();
      inPage.push(await d.run<number>(rebuild, [i]));
      await waitUntil(async () => (await services.menu()).some((e) => e.label === "Start focus time " + i), 5_000, 2);
      seen.push(performance.now() - t0);
    }
    results.tray_rebuild_ms = median(inPage);
    results.tray_rebuild_seen_by_panel_ms = median(seen);
    console.log(
      `tray rebuild: median ${results.tray_rebuild_ms.toFixed(1)} ms in the page (slowest ${Math.max(...inPage).toFixed(1)}), ` +
        `${results.tray_rebuild_seen_by_panel_ms.toFixed(1)} ms until a panel reads the new menu over D-Bus`,
    );

    // Memory over 2,000 rebuilds.
    const pids = [p.pid, ...children(p.pid)];
    const sample = () => pids.map((pid) => privateMb(pid));
    const rows: number[][] = [sample()];
    for (let block = 0; block < 4; block++) {
      await d.run(
        `(async () => { for (let i = 0; i < 500; i++) await new Promise((ok) => { const done = ok; ${rebuild.replace("const n = arguments[0];", "const n = i;")} }); })().then(() => done(1));`,
        [],
        600_000,
      );
      await sleep(2_000);
      rows.push(sample());
    }
    console.log(`private memory over 2,000 rebuilds (MB), at 0, 500, 1,000, 1,500, 2,000:`);
    pids.forEach((pid, i) =>
      console.log(`  ${comm(pid).padEnd(22)} ${rows.map((r) => r[i].toFixed(1).padStart(7)).join(" ")}`),
    );
    const total = rows.map((r) => r.reduce((a, b) => a + b, 0));
    results.private_before_rebuilds_mb = total[0];
    results.private_after_2000_rebuilds_mb = total[4];
    results.private_growth_last_1500_rebuilds_mb = total[4] - total[1];
    console.log(`  total ${total.map((t) => t.toFixed(1)).join(" ")}`);
    console.log(`menu entries a panel sees: ${(await services.menu()).length}`);

    // A card falling due to the pop-up placed.
    const corner = { x: 1280 - 388, y: 16 };
    const placed: number[] = [];
    for (let i = 0; i < 10; i++) {
      // Timed in the page, reading the window's place through the shell (about a millisecond
      // a question), not by polling the X server from outside.
      placed.push(
        await d.run<number>(
          `const [cx, cy] = arguments;
          const ask = (c) => __PELLIWIG__.invoke('plugin:window|' + c, {label: 'main'});
          const t = performance.now();
          window.program.api.show('water', false);
          (async () => {
            for (;;) {
              const [p, s] = await Promise.all([ask('outer_position'), ask('outer_size')]);
              if (p.x === cx && p.y === cy && s.width === 372) return performance.now() - t;
              await new Promise((ok) => setTimeout(ok, 2));
            }
          })().then(done);`,
          [corner.x, corner.y],
        ),
      );
      await d.run("document.getElementById('doneBtn').click(); done(1);");
      await waitUntil(async () => (await desk.windows()).some((w) => w.mapped && w.width === 460), 10_000, 20);
      await sleep(500);
    }
    results.card_to_popup_placed_ms = median(placed);
    console.log(
      `card shown -> pop-up placed: median ${results.card_to_popup_placed_ms.toFixed(0)} ms of [${placed
        .map(Math.round)
        .sort((a, b) => a - b)
        .join(", ")}] (the first placement waits 60 ms)`,
    );
    services.stop();
  } finally {
    await desk.dispose();
  }
  return results;
}

runBench(main);
