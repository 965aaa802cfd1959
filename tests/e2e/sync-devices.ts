// Two devices of one person against one private backend per test file: the account as the
// database holds it, and the settings page driven as a person drives it.
import { expect } from "vitest";
import {
  type Desk,
  type Driver,
  launchWithBackend,
  privateBackendPerFile,
  type Program,
  quitCleanly,
  waitUntil,
} from "./harness";
import type { PrivateBackend } from "./backend.ts";
import { click, signIn, storedSession, waitShown } from "./signin.ts";

export type Row = Record<string, unknown>;

export interface Held {
  settings: Row | null;
  memos: Row[];
  tallies: Row[];
  streak: Row | null;
}

export interface Device {
  desk: Desk;
  p: Program;
  d: Driver;
}

let backend: PrivateBackend;

/** Gives the calling test file its own backend, started before its tests and stopped after them. */
export function ownBackend(): () => PrivateBackend {
  privateBackendPerFile((b) => (backend = b));
  return () => backend;
}

let users = 0;
export const newAddress = (tag = "sync") => `${tag}${++users}.${process.pid}@example.com`;

/** What the account holds, read as the database's owner (no session needed). */
export async function account(userId: string): Promise<Held> {
  const id = userId.replace(/[^0-9a-f-]/g, "");
  const [[text]] = await backend.sql(`select jsonb_build_object(
    'settings', (select to_jsonb(s) from pelliwig_app.settings s where user_id = '${id}'),
    'memos', coalesce((select jsonb_agg(to_jsonb(m)) from pelliwig_app.memos m where user_id = '${id}'), '[]'::jsonb),
    'tallies', coalesce((select jsonb_agg(to_jsonb(t)) from pelliwig_app.day_tallies t where user_id = '${id}'), '[]'::jsonb),
    'streak', (select to_jsonb(k) from pelliwig_app.streaks k where user_id = '${id}'))::text`);
  return JSON.parse(text) as Held;
}

export async function accountUntil(userId: string, ok: (a: Held) => boolean, timeoutMs = 15_000): Promise<Held> {
  let last: Held | undefined;
  const met = await waitUntil(
    async () => {
      last = await account(userId);
      return ok(last);
    },
    timeoutMs,
    250,
  );
  expect(met, `account: ${JSON.stringify(last)}`).toBe(true);
  return last!;
}

export async function openSettings(d: Driver): Promise<void> {
  if (await d.evaluate("document.getElementById('settings').hidden")) await click(d, "#settingsBtn");
}

/** Scrolls an element of the settings page clear of its sticky header. */
export async function scrollTo(d: Driver, css: string): Promise<void> {
  await openSettings(d);
  await d.run("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' }); done(1);", [css]);
}

/** Flips a switch of the settings page as a person does; answers its new state. */
export async function flip(d: Driver, id: string): Promise<boolean> {
  await scrollTo(d, `#${id}`);
  await click(d, `label:has(#${id})`);
  return d.evaluate(`document.getElementById('${id}').checked`);
}

/** A switch of the settings page as a person sees it: with the page open. */
export async function checked(d: Driver, css: string): Promise<boolean> {
  await openSettings(d);
  return d.evaluate<boolean>(`document.querySelector(${JSON.stringify(css)}).checked`);
}

/** A field of the settings page as a person sees it: with the page open. */
export async function shownValue(d: Driver, id: string): Promise<string> {
  await openSettings(d);
  return d.evaluate<string>(`document.getElementById('${id}').value`);
}

/** The texts of the memos listed on the settings page. */
export async function listedMemoTexts(d: Driver): Promise<string[]> {
  await openSettings(d);
  // The list is drawn by the next render pass.
  await d.waitFor("document.getElementById('memoList').childElementCount > 0", 3_000);
  return d.evaluate("[...document.querySelectorAll('#memoList li .mt')].map(e => e.textContent)");
}

/** Marks the page, so that a later `samePage` tells whether it was reloaded meanwhile. */
export const markPage = (d: Driver) => d.run("window.__samePage = 1; done(1);");
export const samePage = (d: Driver) => d.evaluate<boolean>("window.__samePage === 1");

export async function restart(dev: Device): Promise<Device> {
  await quitCleanly(dev.p, dev.d);
  const { p, d } = await launchWithBackend(dev.desk, backend);
  await waitShown(d, "app", 30_000);
  return { desk: dev.desk, p, d };
}

/** Both devices signed in as one new address, one after the other. */
export async function twoDevices(
  desk: Desk,
): Promise<{ a: Device; b: Device; userId: string; email: string; other: Desk }> {
  const other = new (desk.constructor as new () => Desk)();
  await desk.start();
  await other.start();
  const email = newAddress();
  const a = { desk, ...(await launchWithBackend(desk, backend)) };
  await signIn(a.d, backend, email);
  const { userId } = await storedSession(a.d);
  await accountUntil(userId, (h) => h.settings !== null);
  const b = { desk: other, ...(await launchWithBackend(other, backend)) };
  await signIn(b.d, backend, email);
  return { a, b, userId, email, other };
}

/** The device copy as stored. */
export async function copyOf(d: Driver, userId: string): Promise<Row> {
  return JSON.parse(await d.evaluate<string>(`localStorage.getItem('pelliwig-v2:${userId}')`)) as Row;
}
