#!/usr/bin/env node
// Cost of one engineTick with its render pass, in Debian's Chromium, with a full state: every
// wuggle on, 60 days of history, a long streak, twenty memos. Prints the figures and writes
// them to bench/out/engine-tick.json. Run: node bench/engine-tick.mjs  (after npm ci in web/)
import { createRequire } from "node:module";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "web");
const require = createRequire(join(web, "package.json"));
const { runnerImport } = await import(require.resolve("vite"));
const { chromium } = require("playwright-core");

function fullState(now) {
  const days = {};
  const hit = {};
  for (let i = 0; i < 60; i++) {
    const d = new Date(now);
    d.setDate(d.getDate() - i);
    const key = `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
    days[key] = { stretch: [6, 1], water: [9, 0], eyes: [20, 3], posture: [14, 2] };
    if (i % 3) hit[key] = 1;
  }
  const memos = Array.from({ length: 20 }, (_, i) => ({
    id: String(1_700_000_000_000 + i),
    text: `Memo number ${i}: stand-up, invoices, call home`,
    mode: i % 2 ? "weekly" : "once",
    date: "2026-03-05",
    days: [1, 3, 5],
    times: ["09:30", "14:00", "16:45"],
    on: true,
  }));
  return {
    work: { on: true, start: "00:00", end: "23:59", days: [0, 1, 2, 3, 4, 5, 6] },
    b: {
      stretch: { next: now + 3_000_000 },
      water: { next: now + 2_000_000 },
      eyes: { next: now + 1_000_000 },
      posture: { next: now + 1_500_000 },
    },
    memos,
    days,
    hit,
    streak: { cur: 37, best: 52, day: "" },
    target: 10,
  };
}

// The browser tests' harness page, served as they serve it.
const { module: harness } = await runnerImport(join(web, "e2e/harness/harness-server.ts"));
const server = await harness.serveHarness();
const url = server.url;
const browser = await chromium.launch({
  executablePath: process.env.PELLIWIG_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
});
try {
  const page = await browser.newPage({ viewport: { width: 460, height: 780 } });
  await page.addInitScript((s) => (window.harnessState = s), fullState(Date.now()));
  await page.goto(url);
  await page.waitForFunction(() => "harness" in window);
  const result = await page.evaluate(async () => {
    const h = window.harness;
    // Settings open too, so the render pass also checks the memo list's signature.
    document.getElementById("settings").hidden = false;
    // Each tick is a new second, as in life: rings, countdowns and texts change, cards come due.
    let now = Date.now();
    Date.now = () => now;
    const tick = () => {
      now += 1_000;
      h.tick();
    };
    // The page's clock is too coarse for one tick, so time batches of them.
    const batch = 50;
    const measure = async (rounds, withLayout) => {
      const perTick = [];
      for (let r = 0; r < rounds; r++) {
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) {
          tick();
          if (withLayout) void document.body.offsetHeight; // style and layout of what it wrote
        }
        perTick.push((performance.now() - t0) / batch);
        await new Promise((ok) => setTimeout(ok, 0));
      }
      perTick.sort((a, b) => a - b);
      const q = (p) => perTick[Math.min(perTick.length - 1, Math.floor(p * perTick.length))];
      return {
        ticks: rounds * batch,
        meanMs: perTick.reduce((a, b) => a + b, 0) / rounds,
        medianMs: q(0.5),
        p95Ms: q(0.95),
        maxMs: perTick[perTick.length - 1],
      };
    };
    await measure(20, true); // warm up
    return { script: await measure(200, false), withLayout: await measure(200, true), cardsShown: h.notes.length };
  });
  const out = join(here, "out");
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, "engine-tick.json"), JSON.stringify(result, null, 2) + "\n");
  const us = (ms) => (ms * 1000).toFixed(1) + " µs";
  const line = (name, r) =>
    `${name}: ${r.ticks} ticks, mean ${us(r.meanMs)}, median ${us(r.medianMs)}, p95 ${us(r.p95Ms)}, worst batch ${us(r.maxMs)} per tick`;
  console.log(line("engineTick + render", result.script));
  console.log(line("engineTick + render + style and layout", result.withLayout));
  console.log(`(${result.cardsShown} cards came due on the way)`);
} finally {
  await browser.close();
  await server.close();
}
