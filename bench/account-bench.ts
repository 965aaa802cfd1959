// The account against a private local backend, in the real program under Xvfb:
//   exec -> the running app with a stored session (median of 5; the page marks the moment the
//   app region is shown), and the requests of one typical account write: one Done (the day's
//   tally rows and the streak row), counted and sized (URL, headers and body) as the page sends
//   them.
import { Desk, type Driver, sleep } from "../tests/e2e/desk.ts";
import { PrivateBackend } from "../tests/e2e/backend.ts";
import { median, runBench, signInAllDay } from "./bench-support.ts";

/** Puts water due a few seconds from now in the device copy, then quits (one task: nothing settles in between). */
async function waterDueSoonAndQuit(d: Driver, userId: string): Promise<void> {
  await d.runEnding(
    `const key = 'pelliwig-v2:' + arguments[0];
    const copy = JSON.parse(localStorage.getItem(key));
    copy.b.water.next = Date.now() + 6000;
    localStorage.setItem(key, JSON.stringify(copy));
    __PELLIWIG__.invoke('quit_app').catch(() => {});
    done(true);`,
    [userId],
  );
}

async function main(): Promise<Record<string, number>> {
  const results: Record<string, number> = {};
  const backend = await PrivateBackend.start();
  const desk = await new Desk().start();
  const env = backend.programEnv();
  try {
    let p = await desk.launch([], { automation: true, env });
    let d = await p.driver();
    // Reminders all day, so the card below comes whatever the hour.
    const { userId } = await signInAllDay(d, backend);
    await d.invokeNoWait("quit_app");
    await p.wait();

    const starts: number[] = [];
    // Split at the page's time origin: the program and the engine's processes before it, the
    // page's own start (script, session, account load) after it.
    const beforePage: number[] = [];
    const inPage: number[] = [];
    for (let i = 0; i < 5; i++) {
      const t0 = Date.now();
      p = await desk.launch([], { automation: true, env });
      d = await p.driver();
      await d.waitFor("performance.getEntriesByName('pelliwig-app-shown').length > 0", 30_000);
      const [origin, sinceOrigin] = await d.evaluate<[number, number]>(
        "[performance.timeOrigin, performance.getEntriesByName('pelliwig-app-shown')[0].startTime]",
      );
      starts.push(origin + sinceOrigin - t0);
      beforePage.push(origin - t0);
      inPage.push(sinceOrigin);
      await sleep(2_000); // let the start's own writes finish
      await d.invokeNoWait("quit_app");
      await p.wait();
    }
    results.exec_to_app_ms = median(starts);
    results.exec_to_page_origin_ms = median(beforePage);
    results.page_origin_to_app_ms = median(inPage);
    console.log(
      `exec -> running app with a stored session: median ${results.exec_to_app_ms.toFixed(0)} ms of ` +
        `[${starts
          .map(Math.round)
          .sort((a, b) => a - b)
          .join(", ")}]; ` +
        `before the page starts ${results.exec_to_page_origin_ms.toFixed(0)} ms, ` +
        `in the page ${results.page_origin_to_app_ms.toFixed(0)} ms (medians)`,
    );

    // One Done: water comes due, the card's Done is pressed, the write 1.5 s later is recorded.
    p = await desk.launch([], { automation: true, env });
    d = await p.driver();
    await d.waitFor("performance.getEntriesByName('pelliwig-app-shown').length > 0", 30_000);
    await waterDueSoonAndQuit(d, userId);
    await p.wait();
    p = await desk.launch([], { automation: true, env });
    d = await p.driver();
    await d.run(`window.__sent = [];
      const f = globalThis.fetch;
      globalThis.fetch = (input, init = {}) => {
        const url = String(input instanceof Request ? input.url : input);
        const headers = new Headers(init.headers);
        let head = 0;
        headers.forEach((v, k) => (head += k.length + v.length + 4));
        const body = typeof init.body === 'string' ? new TextEncoder().encode(init.body).length : 0;
        window.__sent.push({ method: init.method || 'GET', url, bytes: url.length + head + body, body });
        return f(input, init);
      };
      done(1);`);
    await d.waitFor(
      "!document.getElementById('stage').hidden && document.getElementById('popTitle').textContent !== ''",
      30_000,
    );
    await sleep(3_000);
    await d.run("window.__sent = []; done(1);");
    // Pressed from the page: the pop-up is still settling into its corner.
    await d.run("document.getElementById('doneBtn').click(); done(1);");
    await sleep(3_000);
    const sent = await d.evaluate<Array<{ method: string; url: string; bytes: number; body: number }>>("window.__sent");
    const writes = sent.filter((s) => s.method !== "GET" && /\/rest\/v1\/(?!rpc)/.test(s.url));
    results.done_write_requests = writes.length;
    results.done_write_bytes = writes.reduce((n, s) => n + s.bytes, 0);
    results.done_write_body_bytes = writes.reduce((n, s) => n + s.body, 0);
    console.log(
      `one Done: ${writes.length} account requests, ${results.done_write_bytes} bytes with URL and headers ` +
        `(${results.done_write_body_bytes} bytes of JSON): ` +
        writes.map((s) => `${s.method} ${new URL(s.url).pathname.replace("/rest/v1/", "")} ${s.bytes} B`).join("; "),
    );
    const others = sent.filter((s) => !writes.includes(s)).map((s) => `${s.method} ${new URL(s.url).pathname}`);
    if (others.length) console.log(`  besides (the planner's): ${others.join("; ")}`);
  } finally {
    await desk.dispose();
    await backend.dispose();
  }
  return results;
}

runBench(main);
