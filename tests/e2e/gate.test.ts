// The sign-in gate in the real program against a private backend: the address takes a new
// user's first keystrokes, and a computer that cannot keep the sign-in (its data folder cannot be
// written, its disk is full) says so on the code step instead of starting over without a word.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { type Desk, type Driver, launchWithBackend, privateBackendPerFile, quitCleanly, sleep, test } from "./harness";
import type { PrivateBackend } from "./backend.ts";
import { fullDisk, smallDisk } from "./full-disk.ts";
import { click, painted, shownParts, skipTour, storedSession, typeInto, waitShown } from "./signin.ts";

let backend: PrivateBackend;
privateBackendPerFile((b) => (backend = b));

let users = 0;
const newAddress = () => `gate${++users}.${process.pid}@example.com`;

/** Types on the keyboard, into whatever holds the focus. */
async function typeKeys(d: Driver, text: string): Promise<void> {
  const keys = [...text].flatMap((value) => [
    { type: "keyDown", value },
    { type: "keyUp", value },
  ]);
  await d.actions([{ type: "key", id: "kb", actions: keys }]);
}
const ENTER = "\uE007";

/** The address typed without a click, sent with Enter: on to the code step. */
async function askForCode(d: Driver, email: string): Promise<void> {
  await waitShown(d, "gateEmail");
  expect(await d.evaluate("document.activeElement.id")).toBe("emailIn");
  await typeKeys(d, email + ENTER);
  await waitShown(d, "gateCode");
  expect(await d.evaluate("document.getElementById('emailIn').value")).toBe(email);
}

// These break what the page's storage is written into.
const storageDirs = ["storage", "localstorage"];

const brokenData: Array<[string, (desk: Desk) => (() => void) | null]> = [
  // Files where the folders should be: nothing can be written under them.
  [
    "the storage folder cannot be written",
    (desk) => {
      mkdirSync(join(desk.dirs.data, "pelliwig"));
      for (const dir of storageDirs) writeFileSync(join(desk.dirs.data, "pelliwig", dir), "");
      return () => {};
    },
  ],
  [
    "the disk is full",
    (desk) => {
      const undo = storageDirs.map((dir) => fullDisk(join(desk.dirs.data, "pelliwig", dir)));
      const all = () => undo.forEach((u) => u?.());
      if (undo.every((u) => u !== null)) return all;
      all();
      return null;
    },
  ],
];

describe("sign-in gate", () => {
  test("the address takes the first keystrokes, and Enter sends it", async ({ desk }) => {
    await desk.start();
    const { d } = await launchWithBackend(desk, backend);
    await askForCode(d, newAddress());
  });

  test.for(brokenData)(
    "%s: the code step says the sign-in cannot be kept here",
    async ([, breakData], { desk, skip }) => {
      await desk.start();
      const undo = breakData(desk);
      if (!undo) skip("no tmpfs for this user");
      try {
        const email = newAddress();
        const { d } = await launchWithBackend(desk, backend);
        await askForCode(d, email);
        await d.run("window.__samePage = 1; done(1);");
        await typeInto(d, "#codeIn", await backend.code(email));
        await click(d, "#codeGo");
        expect(await d.waitFor("document.getElementById('codeErr').textContent !== ''", 10_000)).toBe(true);
        expect(await d.evaluate("document.getElementById('codeErr').textContent")).toBe(
          "Pelliwig can’t save your sign-in on this computer. Check that the disk isn’t full, then try again.",
        );
        // It stays: no start that ends back at an empty e-mail step.
        await sleep(2_000);
        expect(await shownParts(d)).toEqual(["gateCode"]);
        expect(await d.evaluate("window.__samePage")).toBe(1);
        await painted(d);
        await desk.screenshot("gate-signin-not-kept");
      } finally {
        undo?.();
      }
    },
  );
});

const notSaved = "Pelliwig can’t save your sign-in on this computer. Check that the disk isn’t full, then try again.";

/** The stored session as it stands on the disk, read through the program. */
async function sessionOnDisk(d: Driver): Promise<unknown> {
  const key = await d.evaluate<string>("Object.keys(localStorage).find((k) => /^sb-.*-auth-token$/.test(k))");
  const [status, value] = await d.invoke("stored_item", { key });
  expect(status).toBe("ok");
  return value === null ? null : JSON.parse(value as string);
}

describe("a data folder whose disk fills or frees while the program runs", () => {
  // Where the page's local storage lives on disk.
  const storageDir = (desk: Desk) => join(desk.dirs.data, "pelliwig", "localstorage");

  test("filled after start: signing in says the sign-in is not kept, and keeps it once there is room", async ({
    desk,
    skip,
  }) => {
    await desk.start();
    const disk = smallDisk(storageDir(desk));
    if (!disk) skip("no tmpfs for this user");
    try {
      const email = newAddress();
      const { p, d } = await launchWithBackend(desk, backend);
      await askForCode(d, email);
      // Typing the code takes a moment: the mark left as it was sent reaches the disk.
      await sleep(1_500);
      disk!.fill();
      await typeInto(d, "#codeIn", await backend.code(email));
      await click(d, "#codeGo");
      await waitShown(d, "app");
      await skipTour(d);
      expect(await d.waitFor("!document.getElementById('diskNote').hidden", 10_000)).toBe(true);
      expect(await d.evaluate("document.getElementById('diskText').textContent")).toBe(notSaved);
      expect(await sessionOnDisk(d)).toBe(null);
      await painted(d);
      await desk.screenshot("signed-in-session-not-kept");

      // Space back: the next try writes the session out.
      disk!.free();
      await click(d, "#diskBtn");
      expect(await d.waitFor("document.getElementById('diskNote').hidden", 10_000)).toBe(true);
      const onDisk = (await sessionOnDisk(d)) as { user?: { id?: string } } | null;
      expect(onDisk?.user?.id).toBe((await storedSession(d)).userId);

      // The next start finds the session: the app, not the e-mail step.
      await quitCleanly(p, d);
      const again = await launchWithBackend(desk, backend);
      await waitShown(again.d, "app");
      expect(await shownParts(again.d)).toEqual(["app"]);
    } finally {
      disk?.undo();
    }
  });

  test("full from the start, space freed: the first press of Sign in signs in", async ({ desk, skip }) => {
    await desk.start();
    const disk = smallDisk(storageDir(desk));
    if (!disk) skip("no tmpfs for this user");
    try {
      disk!.fill();
      const email = newAddress();
      const { d } = await launchWithBackend(desk, backend);
      await askForCode(d, email);
      await typeInto(d, "#codeIn", await backend.code(email));
      await click(d, "#codeGo");
      expect(await d.waitFor("document.getElementById('codeErr').textContent !== ''", 10_000)).toBe(true);
      expect(await d.evaluate("document.getElementById('codeErr').textContent")).toBe(notSaved);

      disk!.free();
      await click(d, "#codeGo");
      await waitShown(d, "app");
      await skipTour(d);
      await sleep(4_000);
      expect(await d.evaluate("document.getElementById('diskNote').hidden")).toBe(true);
      expect(await sessionOnDisk(d)).not.toBe(null);
    } finally {
      disk?.undo();
    }
  });
});
