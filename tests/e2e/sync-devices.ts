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
import { DesktopServices } from "./desktop-services.ts";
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

/** How many memos the settings page lists. */
export async function listedMemos(d: Driver): Promise<number> {
  await openSettings(d);
  // The list is drawn by the next render pass.
  await d.waitFor("document.getElementById('memoList').childElementCount > 0", 3_000);
  return d.evaluate("document.querySelectorAll('#memoList [data-mrm]').length");
}

export async function setTarget(d: Driver, n: number | string): Promise<void> {
  await openSettings(d);
  await d.run(
    "const t = document.getElementById('targetIn'); t.value = arguments[0]; t.dispatchEvent(new Event('change', { bubbles: true })); done(1);",
    [String(n)],
  );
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

/**
 * Both devices signed in as one new address, one after the other; `page` holds page settings for
 * both, and B's desk gets a tray host when `tray` is set (so that its window can hide in the tray).
 */
export async function twoDevices(
  desk: Desk,
  page: Record<string, unknown> = {},
  opts: { tray?: boolean } = {},
): Promise<{ a: Device; b: Device; userId: string; email: string; other: Desk; services?: DesktopServices }> {
  const other = new (desk.constructor as new () => Desk)();
  await desk.start();
  await other.start();
  const services = opts.tray ? await DesktopServices.start(other.bus) : undefined;
  const email = newAddress();
  const a = { desk, ...(await launchWithBackend(desk, backend, [], { page })) };
  await signIn(a.d, backend, email);
  const { userId } = await storedSession(a.d);
  await accountUntil(userId, (h) => h.settings !== null);
  const b = { desk: other, ...(await launchWithBackend(other, backend, [], { page })) };
  await signIn(b.d, backend, email);
  return { a, b, userId, email, other, services };
}

/** The device copy as stored. */
export async function copyOf(d: Driver, userId: string): Promise<Row> {
  return JSON.parse(await d.evaluate<string>(`localStorage.getItem('pelliwig-v2:${userId}')`)) as Row;
}

/** This device's local calendar day, as the account's rows name it. */
export const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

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
