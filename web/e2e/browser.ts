// Debian's Chromium, headless, driven by playwright-core (which downloads no browser).
import { chromium, type Browser } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { serveHarness, type HarnessServer } from "./harness/harness-server";

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.PELLIWIG_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-sync",
      "--no-first-run",
      "--disable-dev-shm-usage",
    ],
  });
}

/** The harness page's server and a browser, started before the file's tests and closed after them. */
export function harnessAndBrowser(): { srv: HarnessServer; browser: Browser } {
  const live = {} as { srv: HarnessServer; browser: Browser };
  beforeAll(async () => {
    live.srv = await serveHarness();
    live.browser = await launchChromium();
  });
  afterAll(async () => {
    await live.browser?.close();
    await live.srv?.close();
  });
  return live;
}
