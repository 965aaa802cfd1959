// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { attachInstall, installInfo, isStandalone, promptInstall } from "../src/install";
import { pageElements } from "../src/ids";
import { loadPage } from "./engine-fixture";

class FakeWindow extends EventTarget {
  standaloneMedia = false;
  navigator: { standalone?: boolean } = {};
  matchMedia = (q: string) =>
    ({ matches: q === "(display-mode: standalone)" && this.standaloneMedia }) as MediaQueryList;
}

/** The browser's install-prompt event, answering the prompt as told. */
function promptEvent(answer: "accepted" | "dismissed" | "fails") {
  const e = new Event("beforeinstallprompt", { cancelable: true }) as Event & {
    prompt(): Promise<void>;
    userChoice: Promise<{ outcome: string }>;
    prompted: number;
  };
  e.prompted = 0;
  e.prompt = async () => {
    e.prompted++;
    if (answer === "fails") throw new Error("not allowed");
  };
  e.userChoice = answer === "fails" ? new Promise(() => {}) : Promise.resolve({ outcome: answer });
  return e;
}

function rig(opts: { standalone?: "media" | "navigator" } = {}) {
  const win = new FakeWindow();
  if (opts.standalone === "media") win.standaloneMedia = true;
  if (opts.standalone === "navigator") win.navigator.standalone = true;
  const $ = pageElements(loadPage());
  const notice = attachInstall(win as unknown as Window, () => $);
  return { win, $, notice };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the install notice", () => {
  it("stays hidden without an install event (the desktop program)", () => {
    const { $, notice } = rig();
    notice.renderInstall();
    expect($.install.hidden).toBe(true);
  });

  it("shows for an install event, having stopped the browser's own offer", () => {
    const { win, $ } = rig();
    const e = promptEvent("accepted");
    win.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect($.install.hidden).toBe(false);
    expect($.installText.textContent).toBe(
      "Install Pelliwig as an app so it has its own window and is easy to keep open.",
    );
    expect($.installBtn.hidden).toBe(false);
    expect($.installBtn.textContent).toBe("Install as app");
  });

  it.each(["media", "navigator"] as const)("stays hidden when already running as an installed app (%s)", (how) => {
    const { win, $ } = rig({ standalone: how });
    const e = promptEvent("accepted");
    win.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect($.install.hidden).toBe(true);
  });

  it.each(["accepted", "dismissed", "fails"] as const)(
    "the button prompts, and the notice hides whatever the answer (%s)",
    async (answer) => {
      const { win, $, notice } = rig();
      const e = promptEvent(answer);
      win.dispatchEvent(e);
      $.installBtn.click();
      await settle();
      expect(e.prompted).toBe(1);
      expect($.install.hidden).toBe(true);
      // The event is used up: nothing brings the notice back until the browser offers again.
      notice.renderInstall();
      expect($.install.hidden).toBe(true);
      win.dispatchEvent(promptEvent("accepted"));
      expect($.install.hidden).toBe(false);
    },
  );

  it("hides when the app has been installed", () => {
    const { win, $, notice } = rig();
    win.dispatchEvent(promptEvent("accepted"));
    win.dispatchEvent(new Event("appinstalled"));
    expect($.install.hidden).toBe(true);
    notice.renderInstall();
    expect($.install.hidden).toBe(true);
  });

  it("does nothing on a page without the notice", () => {
    const win = new FakeWindow();
    const notice = attachInstall(win as unknown as Window, () => null);
    expect(() => win.dispatchEvent(promptEvent("accepted"))).not.toThrow();
    expect(() => notice.renderInstall()).not.toThrow();
  });
});

describe("in the desktop program", () => {
  it("is installed already: no button, and promptInstall does nothing", async () => {
    expect(installInfo()).toEqual({ text: "Pelliwig is installed on this device. Nice!", button: false });
    await expect(promptInstall()).resolves.toBe(false);
  });

  it("isStandalone survives an engine without display-mode queries", () => {
    const win = {
      matchMedia: () => {
        throw new Error("unsupported");
      },
      navigator: {},
    };
    expect(isStandalone(win as unknown as Window)).toBe(false);
  });
});
