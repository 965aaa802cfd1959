// A memo card that is up when the page's web process ends, in the real program signed in against
// a private local backend: the reloaded page brings it up again, on the window hidden as before,
// and once answered it never comes back.
import { describe, expect } from "vitest";
import type { PrivateBackend } from "./backend.ts";
import { DesktopServices } from "./desktop-services.ts";
import {
  type Desk,
  Driver,
  launchWithBackend,
  privateBackendPerFile,
  sleep,
  test,
  waitUntil,
  webProcesses,
} from "./harness";
import { click, signIn, typeInto, waitShown } from "./signin.ts";

let backend: PrivateBackend;
privateBackendPerFile((b) => (backend = b));

const text = "Water the plants";
const memoNote = { summary: "Memo says: Memo for you!", body: text };

/** Whether the window is up as the pop-up in the work area's top-right corner. */
async function poppedUp(desk: Desk): Promise<boolean> {
  const [w] = (await desk.windows()).filter((w) => w.mapped);
  return !!w && w.width === 372 && w.x === desk.screen.width - 388 && w.y === 16;
}

describe("a memo card across a web process that ends", () => {
  test("comes up again on the window hidden as before; answered, it stays closed", async ({ desk }) => {
    await desk.start({ wm: true });
    const services = await DesktopServices.start(desk.bus);
    const { p, d } = await launchWithBackend(desk, backend);
    await signIn(d, backend, `reload.${process.pid}@example.com`);
    expect(await waitUntil(() => services.items.length > 0, 20_000)).toBe(true);
    const memoCards = () => services.notifications.filter((n) => n.summary === memoNote.summary);

    // A memo for the minute under way, saved while the window is hidden: it comes up at once.
    await click(d, "#settingsBtn");
    await typeInto(d, "#memoText", text);
    await d.run(`const f = document.querySelector('[data-mtime="0"]'), n = new Date();
      f.value = [n.getHours(), n.getMinutes()].map((v) => String(v).padStart(2, '0')).join(':');
      f.dispatchEvent(new Event('input', { bubbles: true }));
      done(1);`);
    await d.run("document.getElementById('hideBtn').click(); done(1);");
    expect(await waitUntil(async () => !(await desk.shown()), 5_000)).toBe(true);
    await d.run("document.getElementById('memoSave').click(); done(1);");
    expect(await waitUntil(() => memoCards().length === 1, 10_000)).toBe(true);
    expect(memoCards()[0]).toMatchObject(memoNote);
    expect(await waitUntil(() => poppedUp(desk), 10_000), await desk.describe()).toBe(true);

    // The web process ends with the card up and unanswered.
    for (const pid of webProcesses(p.pid)) process.kill(pid, "SIGKILL");
    expect(await waitUntil(() => p.stderr.includes("loading it again"), 20_000), p.stderr).toBe(true);
    expect(await waitUntil(() => memoCards().length === 2, 30_000), "the memo card came back").toBe(true);
    expect(memoCards()[1]).toMatchObject(memoNote);
    expect(await waitUntil(() => poppedUp(desk), 10_000), await desk.describe()).toBe(true);
    // The driver's session ended with the page: a new one on the reloaded page.
    const again = await Driver.attach(p.inspectorPort!);
    try {
      expect(await again.waitFor(`document.getElementById('popText').textContent === ${JSON.stringify(text)}`)).toBe(
        true,
      );
      await desk.screenshot("memo-card-after-web-process-ended");

      // Answered: the window goes back into hiding, as it was before the first pop-up.
      await again.run("document.getElementById('doneBtn').click(); done(1);");
      expect(await waitUntil(async () => !(await desk.shown()), 10_000), await desk.describe()).toBe(true);
      expect(await again.evaluate("JSON.stringify(Object.values(localStorage))")).not.toContain(`memo:`);

      // Loaded again, the page shows nothing more.
      await again.runEnding("location.reload(); done(1);");
      await waitShown(again, "app", 30_000);
      await sleep(3_000);
      expect(memoCards()).toHaveLength(2);
      expect(await desk.shown()).toBe(false);
      expect(await again.evaluate("document.getElementById('stage').hidden")).toBe(true);
    } finally {
      await again.close();
    }
  });
});
