// What a person does on one signed-in device in the account tests: the settings page's switches
// and a counted wuggle's card brought up and answered.
import { expect } from "vitest";
import type { Driver } from "./harness";
import { click, waitShown } from "./signin.ts";

export async function openSettings(d: Driver): Promise<void> {
  if (await d.evaluate("document.getElementById('settings').hidden")) await click(d, "#settingsBtn");
}

/** Flips a switch of the settings page as a person does; answers its new state. */
export async function flip(d: Driver, id: string): Promise<boolean> {
  await openSettings(d);
  // Clear of the page's sticky header, wherever the page was scrolled to.
  await d.run("document.getElementById(arguments[0]).scrollIntoView({ block: 'center' }); done(1);", [id]);
  await click(d, `label:has(#${id})`);
  return d.evaluate(`document.getElementById('${id}').checked`);
}

/** Brings a counted wuggle's card up on this device now: its due time put into the copy, then a reload. */
export async function cardUp(d: Driver, userId: string, wuggle: string): Promise<void> {
  await d.run(
    `const key = 'pelliwig-v2:' + arguments[0];
     const c = JSON.parse(localStorage.getItem(key));
     c.b[arguments[1]].next = Date.now() + 1500;
     localStorage.setItem(key, JSON.stringify(c));
     window.__beforeReload = 1;
     setTimeout(() => location.reload(), 0);
     done(1);`,
    [userId, wuggle],
  );
  await d.waitFor("window.__beforeReload === undefined && document.readyState === 'complete'", 20_000);
  await waitShown(d, "app", 20_000);
  const up = await d.waitFor(
    "!document.getElementById('stage').hidden && !document.getElementById('doneBtn').closest('[hidden]')",
    20_000,
  );
  expect(up, `no ${wuggle} card`).toBe(true);
}

export const answerDone = (d: Driver) => d.run("document.getElementById('doneBtn').click(); done(1);");

/** The streak in the Today panel's star. */
export const shownStreak = (d: Driver) => d.evaluate<string>("document.getElementById('streakNow').textContent");
