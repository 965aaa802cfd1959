// The main app in the real program, with its real desktop bridge: the program harness script
// (web/e2e/harness/program.ts, built by the suite) is put into the program's page, which then
// runs as after sign-in, without a backend.
import { readFileSync } from "node:fs";
import type { Desk, Driver, Program } from "./desk.ts";
import { DesktopServices } from "./desktop-services.ts";
import { waitUntil } from "./desk.ts";

const HARNESS = process.env.PELLIWIG_PROGRAM_HARNESS ?? "";
let script: string | null = null;

/** Starts the signed-in main app in the program's page with this stored state. */
export async function startApp(d: Driver, state: Record<string, unknown> = {}): Promise<void> {
  script ??= readFileSync(HARNESS, "utf8");
  // The page's own account start comes after its first frame and shows the gate: the app goes
  // up once that has happened, or the gate would come back over it.
  if (!(await d.waitFor("!document.getElementById('gateEmail').hidden", 15_000)))
    throw new Error("the gate's e-mail step never showed");
  await d.run(`window.harnessState = arguments[0];\n${script}\ndone(true);`, [state]);
}

export interface Running {
  p: Program;
  d: Driver;
  services: DesktopServices;
}

/**
 * A desk with a window manager, a tray host and a notification server; the program on it with
 * the main app started; answers once the tray icon is registered and its menu read back.
 */
export async function runApp(
  desk: Desk,
  state: Record<string, unknown> = {},
  args: string[] = [],
  opts: { screen?: { width: number; height: number }; env?: NodeJS.ProcessEnv } = {},
): Promise<Running> {
  await desk.start({ wm: true, screen: opts.screen });
  const services = await DesktopServices.start(desk.bus);
  const p = await desk.launch(args, { automation: true, env: opts.env });
  const d = await p.driver();
  await startApp(d, state);
  const registered = await waitUntil(
    async () => services.items.length > 0 && (await services.menu().catch(() => [])).length === 13,
    40_000,
    100,
  );
  if (!registered)
    throw new Error(`no tray icon with its menu: items ${JSON.stringify(services.items)}; ${p.stderr.slice(-2000)}`);
  return { p, d, services };
}
