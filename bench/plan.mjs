#!/usr/bin/env node
// Cost of one reminder plan, in Debian's Chromium, with a heavy state: every wuggle on, 50
// weekly memos with three times each, a pause and a focus range set; and the size of the upload
// request that carries it. Prints the figures and writes them to bench/out/plan.json.
// Run: node bench/plan.mjs  (after npm ci in web/)
import { createRequire } from "node:module";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "web");
const require = createRequire(join(web, "package.json"));
const { createServer } = await import(require.resolve("vite"));
const { chromium } = require("playwright-core");

// An empty page on the dev server, so the page's own modules can be imported into it.
const blank = {
  name: "pelliwig-plan-bench",
  configureServer(server) {
    server.middlewares.use((req, res, next) => {
      if (req.url?.split("?")[0] !== "/bench.html") return next();
      res.setHeader("content-type", "text/html; charset=utf-8");
      res.end("<!doctype html><title>plan bench</title>");
    });
  },
};

const server = await createServer({
  configFile: join(web, "vite.config.ts"),
  root: web,
  logLevel: "error",
  server: { host: "127.0.0.1", port: 0, hmr: false, watch: null },
  plugins: [blank],
});
await server.listen();
const url = `http://127.0.0.1:${server.httpServer.address().port}/bench.html`;
const browser = await chromium.launch({
  executablePath: process.env.PELLIWIG_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
});
try {
  const page = await browser.newPage();
  await page.goto(url);
  const result = await page.evaluate(async () => {
    const { buildPlan } = await import("/src/plan.ts");
    const { normaliseState } = await import("/src/state.ts");
    // A Wednesday, 10:00 local time.
    const now = new Date(2026, 2, 25, 10, 0, 0, 0).getTime();
    const S = normaliseState(
      {
        work: { on: true, start: "08:00", end: "18:00", days: [1, 2, 3, 4, 5] },
        pausedUntil: now + 30 * 60_000,
        focus: {
          on: true,
          mode: "range",
          from: "13:00",
          to: "14:30",
          start: now + 3 * 3_600_000,
          end: now + 4.5 * 3_600_000,
        },
        memos: Array.from({ length: 50 }, (_, i) => ({
          id: String(1_700_000_000_000 + i),
          text: `Memo number ${i}: stand-up notes, invoices, call home before the shop shuts`,
          mode: "weekly",
          date: "",
          days: [1, 2, 3, 4, 5],
          times: ["09:30", "14:00", "16:45"],
          on: true,
        })),
      },
      now,
    );
    for (const s of Object.values(S.b)) s.on = true;
    const plan = buildPlan(S, now);
    const body = JSON.stringify({ p_items: plan });
    const rounds = 200;
    const batch = 10;
    const perPlan = [];
    for (let i = 0; i < 20; i++) buildPlan(S, now + i); // warm up
    for (let r = 0; r < rounds; r++) {
      const t0 = performance.now();
      for (let i = 0; i < batch; i++) buildPlan(S, now + r * batch + i);
      perPlan.push((performance.now() - t0) / batch);
      await new Promise((ok) => setTimeout(ok, 0));
    }
    perPlan.sort((a, b) => a - b);
    const q = (p) => perPlan[Math.min(perPlan.length - 1, Math.floor(p * perPlan.length))];
    return {
      plans: rounds * batch,
      items: plan.length,
      meanMs: perPlan.reduce((a, b) => a + b, 0) / rounds,
      medianMs: q(0.5),
      p95Ms: q(0.95),
      maxMs: perPlan[perPlan.length - 1],
      requestBytes: new TextEncoder().encode(body).length,
    };
  });
  const out = join(here, "out");
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, "plan.json"), JSON.stringify(result, null, 2) + "\n");
  const ms = (v) => v.toFixed(3) + " ms";
  console.log(
    `plan(): ${result.plans} plans of ${result.items} items, mean ${ms(result.meanMs)}, median ${ms(result.medianMs)}, ` +
      `p95 ${ms(result.p95Ms)}, worst batch ${ms(result.maxMs)} per plan (aim: under 2 ms)`,
  );
  console.log(
    `set_reminders request body: ${result.requestBytes} bytes (${(result.requestBytes / 1024).toFixed(1)} KiB)`,
  );
} finally {
  await browser.close();
  await server.close();
}
