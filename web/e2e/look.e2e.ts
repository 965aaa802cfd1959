// The built page (dist-web) in Debian's Chromium: the gate, both palettes, the 620 px
// breakpoint, pop-up mode, the sleeping look, hats off and reduced motion. Screenshots go
// to $PELLIWIG_SCREENS (default build/screens) for a person to look at.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { launchChromium } from "./browser";
import { servePage, type PageServer } from "./dist-server";
import { fillApp, showCard, type FixtureArt } from "./fixture";
import { artFor } from "../src/art";

const screens = process.env.PELLIWIG_SCREENS ?? fileURLToPath(new URL("../../build/screens", import.meta.url));
mkdirSync(screens, { recursive: true });

let srv: PageServer;
let browser: Browser;
beforeAll(async () => {
  srv = await servePage(fileURLToPath(new URL("../../dist-web", import.meta.url)));
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await srv?.close();
});

interface Opened {
  page: Page;
  requests: string[];
  errors: string[];
}

/** A fresh page on the built site; any request off the local server is refused and noted. */
async function open(
  viewport = { width: 900, height: 800 },
  media: { colorScheme?: "light" | "dark"; reducedMotion?: "reduce" | "no-preference" } = {},
): Promise<Opened> {
  const page = await browser.newPage({ viewport });
  // The page starts only inside its desktop program: a shell that answers nothing stands in.
  await page.addInitScript(() => {
    Object.defineProperty(window, "__PELLIWIG__", {
      value: {
        invoke: () => Promise.reject("no shell here"),
        transformCallback: () => 0,
        unregisterCallback: () => {},
        metadata: { currentWindow: { label: "main" } },
      },
    });
  });
  const requests: string[] = [];
  const errors: string[] = [];
  await page.route("**/*", (route) => {
    const url = route.request().url();
    requests.push(url);
    return url.startsWith(srv.url) ? route.continue() : route.abort();
  });
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await page.emulateMedia({ colorScheme: "light", reducedMotion: "no-preference", ...media });
  await page.goto(srv.url);
  // The account starts after the first frame; its e-mail step shows once the client has reported.
  await page.locator("#gateEmail").waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, requests, errors };
}

const ids = ["stretch", "water", "eyes", "posture", "clock", "memo"];
function fixtureArt(): FixtureArt {
  let n = 0;
  return {
    shelf: ids.map((id) => artFor(id, n++)),
    cards: ids.slice(0, 5).map((id) => artFor(id, n++)),
    pop: artFor("eyes", n++),
  };
}

async function signedIn(viewport: { width: number; height: number }, media = {}): Promise<Opened> {
  const o = await open(viewport, media);
  await o.page.evaluate(fillApp, fixtureArt());
  return o;
}

const css = (page: Page, selector: string, prop: string) =>
  page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);
const box = async (page: Page, selector: string) => (await page.locator(selector).first().boundingBox())!;

describe("sign-in gate", () => {
  it("renders its card, its four wuggles and the e-mail step in the bundled fonts, fetching nothing from elsewhere", async () => {
    const { page, requests, errors } = await open();
    await expect.poll(() => page.locator(".gatecard").isVisible()).toBe(true);
    expect(await page.locator("#app").isVisible()).toBe(false);
    expect(await page.locator("#stage").isVisible()).toBe(false);
    expect(await page.locator("#gateEmail").isVisible()).toBe(true);

    const art = await page.$$eval("#gateChars > svg.char", (svgs) =>
      svgs.map((s) => ({
        cls: s.getAttribute("class"),
        clip: s.querySelector("clipPath")?.id ?? null,
        w: s.getBoundingClientRect().width,
      })),
    );
    expect(art.map((a) => a.cls)).toEqual(["char tom", "char gls", "char bino", "char pen"]);
    expect(art.map((a) => a.clip)).toEqual([null, "gclip1", null, null]);
    for (const a of art) expect(a.w).toBeGreaterThan(40);
    expect(await page.locator("#gateChars .hat").first().isVisible()).toBe(false);

    const fonts = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replace(/"/g, "")} ${f.weight}`),
    );
    expect(fonts).toEqual(expect.arrayContaining(["Fredoka 700", "Nunito 500"]));
    expect(await css(page, "h1", "font-family")).toMatch(/^Fredoka/);
    expect(await css(page, "body", "font-family")).toMatch(/^Nunito/);

    expect(requests.filter((u) => !u.startsWith(srv.url))).toEqual([]);
    expect(requests.some((u) => /\/assets\/fredoka-latin-700-normal-[\w-]+\.woff2$/.test(u))).toBe(true);
    expect(errors).toEqual([]);
    await page.screenshot({ path: join(screens, "gate-light.png") });
    await page.close();
  });

  it("keeps empty error lines out of the way and shows a message bold in tomato red", async () => {
    const { page } = await open();
    expect(await page.locator("#emailErr").boundingBox()).toBeNull();
    await page.evaluate(() => (document.getElementById("emailErr")!.textContent = "Please check your email address."));
    expect((await box(page, "#emailErr")).height).toBeGreaterThan(10);
    expect(await css(page, "#emailErr", "color")).toBe("rgb(239, 75, 60)");
    expect(await css(page, "#emailErr", "font-weight")).toBe("700");
    await page.close();
  });

  it("lets the hidden attribute beat any display rule", async () => {
    const { page } = await open({ width: 400, height: 800 });
    await page.evaluate(() => {
      document.getElementById("gateEmail")!.hidden = true;
      document.getElementById("gateCode")!.hidden = false;
    });
    expect(await page.locator("#gateEmail").isVisible()).toBe(false);
    expect(await page.locator("#codeIn").isVisible()).toBe(true);
    await page.screenshot({ path: join(screens, "gate-code-narrow.png") });
    await page.close();
  });
});

describe("palettes", () => {
  it.each([
    ["light", "rgb(223, 243, 232)", "rgb(255, 255, 255)", "rgb(23, 40, 42)"],
    ["dark", "rgb(18, 32, 26)", "rgb(26, 43, 35)", "rgb(233, 245, 238)"],
  ] as const)("%s scheme: page, card and ink colours", async (scheme, bg, card, ink) => {
    const { page } = await open(undefined, { colorScheme: scheme });
    expect(await css(page, "body", "background-color")).toBe(bg);
    expect(await css(page, ".gatecard", "background-color")).toBe(card);
    expect(await css(page, "h1", "color")).toBe(ink);
    // the cast's colours stay put in both schemes
    expect(await css(page, ":root", "--tomato")).toBe("#ef4b3c");
    expect(await css(page, ":root", "--memo")).toBe("#f28c28");
    await page.screenshot({ path: join(screens, `gate-${scheme}.png`) });
    await page.close();
  });
});

describe("the 620 px breakpoint", () => {
  it.each([
    [620, true],
    [621, false],
  ] as const)("at %i px wide the narrow layout is %s", async (width, narrow) => {
    const { page } = await signedIn({ width, height: 900 });
    await page.evaluate(() => (document.getElementById("settings")!.hidden = false));
    const columns = (await css(page, "#grid", "grid-template-columns")).split(" ").length;
    expect(columns).toBe(narrow ? 1 : 2);
    expect((await box(page, ".ring")).width).toBe(narrow ? 46 : 54);
    expect(await css(page, ".today", "grid-template-columns")).toMatch(narrow ? /^\d+(\.\d+)?px$/ : /^190px \d/);
    await page.evaluate(() => (document.getElementById("settings")!.hidden = true));

    await page.evaluate(showCard, false);
    const pop = await box(page, "#pop");
    if (narrow) {
      // a sheet at the bottom, full width, Done first across both columns
      expect([pop.x, pop.width]).toEqual([0, width]);
      expect(Math.round(pop.y + pop.height)).toBe(900);
      const [done, snooze, skip] = await Promise.all(["#doneBtn", "#snoozeBtn", "#skipBtn"].map((s) => box(page, s)));
      expect(done.y).toBeLessThan(snooze.y);
      expect(snooze.y).toBe(skip.y);
      expect(done.width).toBeGreaterThan(snooze.width * 1.9);
      expect(done.height).toBeGreaterThanOrEqual(52);
      expect(await css(page, "#pop", "border-bottom-width")).toBe("0px");
      expect(await css(page, "#pop", "box-shadow")).toBe("none");
    } else {
      // a floating card at the top right
      expect(pop.width).toBe(440);
      expect([pop.y, Math.round(pop.x + pop.width)]).toEqual([16, width - 16]);
      expect(await css(page, "#pop", "box-shadow")).not.toBe("none");
    }
    await page.screenshot({ path: join(screens, `card-${width}.png`) });
    await page.close();
  });

  it("lets Snooze span both columns when Skip is hidden, and puts Start before Done", async () => {
    const { page } = await signedIn({ width: 460, height: 900 });
    await page.evaluate(showCard, true);
    await page.evaluate(() => (document.getElementById("skipBtn")!.hidden = true));
    const [start, done, snooze] = await Promise.all(["#startBtn", "#doneBtn", "#snoozeBtn"].map((s) => box(page, s)));
    expect(start.y).toBeLessThan(done.y);
    expect(done.y).toBeLessThan(snooze.y);
    expect(snooze.width).toBeCloseTo(done.width, 0);
    await page.close();
  });

  it("shows the whole home page at the desktop window's default width", async () => {
    const { page } = await signedIn({ width: 460, height: 1400 });
    await page.screenshot({ path: join(screens, "home-460.png"), fullPage: true });
    const { page: wide } = await signedIn({ width: 1000, height: 1400 });
    await wide.evaluate(() => {
      document.getElementById("home")!.hidden = true;
      document.getElementById("settings")!.hidden = false;
    });
    await wide.screenshot({ path: join(screens, "settings-1000.png"), fullPage: true });
    const { page: dark } = await signedIn({ width: 1000, height: 1100 }, { colorScheme: "dark" });
    await dark.screenshot({ path: join(screens, "home-1000-dark.png"), fullPage: true });
    await page.close();
    await wide.close();
    await dark.close();
  });
});

describe("pop-up mode", () => {
  it("fits the 360 px card whole in a 372 px window 20 px taller than the card, as a floating card", async () => {
    const { page } = await signedIn({ width: 372, height: 700 }, { colorScheme: "dark" });
    await page.evaluate(showCard, true);
    await page.evaluate(() => {
      document.documentElement.classList.add("fl");
      document.body.classList.add("compact");
      document.getElementById("pop")!.style.width = "360px";
    });
    const height = (await box(page, "#pop")).height;
    await page.setViewportSize({ width: 372, height: Math.round(height) + 20 });

    const pop = await box(page, "#pop");
    expect([pop.x, pop.y, pop.width]).toEqual([6, 6, 360]);
    expect(Math.round(pop.y + pop.height)).toBe(Math.round(height) + 6);
    expect(await page.$eval("#pop", (el) => el.scrollHeight <= el.clientHeight)).toBe(true);
    expect(await css(page, "#pop", "border-bottom-width")).toBe("3px");
    expect(await css(page, "#pop", "border-bottom-left-radius")).toBe("30px");
    expect(await css(page, ".stage", "background-color")).toBe("rgba(0, 0, 0, 0)");
    expect(await css(page, ".shell", "visibility")).toBe("hidden");
    expect(await css(page, "body", "overflow-y")).toBe("hidden");
    await page.screenshot({ path: join(screens, "popup-372.png") });
    await page.close();
  });

  it("cuts the card to a shorter window, scrolling inside with a fade at each cut edge, and measures it whole", async () => {
    // The natural height of the card, laid out in a window roomy enough.
    const { page } = await signedIn({ width: 372, height: 900 }, { colorScheme: "dark" });
    await page.evaluate(showCard, true);
    await page.evaluate(() => {
      document.documentElement.classList.add("fl");
      document.body.classList.add("compact");
      document.getElementById("pop")!.style.width = "360px";
    });
    const natural = (await box(page, "#pop")).height;
    expect(natural).toBeGreaterThan(400);
    const whole = () =>
      page.$eval("#pop", (el) => el.scrollHeight + (el as HTMLElement).offsetHeight - el.clientHeight);
    // The card's script marks the edges that cut something off (engine/card-scroll.ts).
    const mark = (...marks: string[]) =>
      page.$eval(
        "#pop",
        (el, on) => {
          el.classList.remove("more-above", "more-below");
          el.classList.add(...on);
        },
        marks,
      );
    const fades = () =>
      page.$eval(".stage", (el) => [getComputedStyle(el, "::before").opacity, getComputedStyle(el, "::after").opacity]);

    // A short screen: the card fills the window but for the stage's 20 px and scrolls.
    await page.setViewportSize({ width: 372, height: 400 });
    expect((await box(page, "#pop")).height).toBe(380);
    expect(await page.$eval("#pop", (el) => el.scrollHeight > el.clientHeight)).toBe(true);
    expect(await whole()).toBe(natural);
    expect(await fades()).toEqual(["0", "0"]);
    await mark("more-below");
    await expect.poll(fades).toEqual(["0", "1"]);
    await page.screenshot({ path: join(screens, "popup-cut-top.png") });
    await page.$eval("#pop", (el) => el.scrollTo(0, el.scrollHeight));
    await mark("more-above");
    await expect.poll(fades).toEqual(["1", "0"]);
    await page.screenshot({ path: join(screens, "popup-cut-end.png") });
    await mark();

    // The window sized to the whole card shows it whole.
    await page.setViewportSize({ width: 372, height: Math.round(natural) + 20 });
    expect(await page.$eval("#pop", (el) => el.scrollHeight <= el.clientHeight)).toBe(true);

    // Taller than the largest pop-up: capped at 740 in the 760 window, scrolling inside.
    await page.evaluate(() => {
      document.getElementById("popText")!.textContent = "A long text. ".repeat(200);
    });
    await page.setViewportSize({ width: 372, height: 760 });
    expect((await box(page, "#pop")).height).toBe(740);
    expect(await page.$eval("#pop", (el) => el.scrollHeight > el.clientHeight)).toBe(true);
    await page.close();
  });

  it("colours the card's border, timer, Start and Done with its accent, and nothing outside it", async () => {
    const { page } = await signedIn({ width: 900, height: 900 });
    await page.evaluate(showCard, true);
    await page.evaluate(() => document.getElementById("pop")!.style.setProperty("--accent", "#e9a400"));
    const amber = "rgb(233, 164, 0)";
    expect(await css(page, "#pop", "border-top-color")).toBe(amber);
    expect(await css(page, "#popTimer", "color")).toBe(amber);
    expect(await css(page, "#startBtn", "background-color")).toBe(amber);
    // while Start shows, Done is a plain button
    expect(await css(page, "#doneBtn", "background-color")).toBe("rgb(255, 255, 255)");
    await page.evaluate(() => (document.getElementById("startBtn")!.hidden = true));
    expect(await css(page, "#doneBtn", "background-color")).toBe(amber);
    expect(await css(page, "#settingsBtn", "background-color")).toBe("rgb(23, 40, 42)");
    await page.close();
  });
});

describe("floating window and stacking", () => {
  it("draws the shell as a rounded window with a sticky title bar on a transparent page", async () => {
    const { page } = await signedIn({ width: 460, height: 700 });
    await page.evaluate(() => {
      document.documentElement.classList.add("fl");
      document.getElementById("titlebar")!.hidden = false;
    });
    expect(await css(page, "html", "background-color")).toBe("rgba(0, 0, 0, 0)");
    expect(await css(page, "body", "background-color")).toBe("rgba(0, 0, 0, 0)");
    expect(await css(page, ".shell", "border-top-left-radius")).toBe("14px");
    expect(await css(page, ".shell", "overflow-y")).toBe("auto");
    expect(await css(page, ".titlebar", "app-region")).toBe("drag");
    expect(await css(page, "#hideBtn", "app-region")).toBe("no-drag");
    await page.$eval(".shell", (el) => el.scrollTo(0, 400));
    expect((await box(page, "#titlebar")).y).toBe(1); // below the shell's 1 px border
    await page.screenshot({ path: join(screens, "floating-460.png") });
    await page.close();
  });

  it("puts the tour above the pop-up stage, and the stage above the title bar", async () => {
    const { page } = await signedIn({ width: 900, height: 700 });
    await page.evaluate(showCard, false);
    await page.evaluate(() => (document.getElementById("titlebar")!.hidden = false));
    expect(await page.evaluate(() => document.elementFromPoint(5, 5)!.closest("#stage") !== null)).toBe(true);
    await page.evaluate(() => (document.getElementById("tour")!.hidden = false));
    expect(await page.evaluate(() => document.elementFromPoint(450, 350)!.closest("#tour")?.id)).toBe("tour");
    await page.close();
  });

  it("keeps an open tour out of the pop-up window, and shows it again once the window is restored", async () => {
    const { page } = await signedIn({ width: 372, height: 700 });
    await page.evaluate(() => {
      document.documentElement.classList.add("fl");
      document.getElementById("tour")!.hidden = false;
    });
    await page.evaluate(showCard, true);
    const popUp = (on: boolean) =>
      page.evaluate((on) => {
        document.body.classList.toggle("compact", on);
        document.getElementById("pop")!.style.width = on ? "360px" : "";
      }, on);
    const onTop = () =>
      page.evaluate(() => {
        const b = document.getElementById("pop")!.getBoundingClientRect();
        return document.elementFromPoint(b.left + b.width / 2, b.top + 40)!.closest("#tour, #pop")?.id;
      });
    await popUp(true);
    expect(await css(page, "#tour", "display")).toBe("none");
    expect(await onTop()).toBe("pop");
    await page.screenshot({ path: join(screens, "popup-during-tour.png") });
    await popUp(false);
    expect(await page.evaluate(() => document.getElementById("tour")!.hidden)).toBe(false);
    expect(await onTop()).toBe("tour");
    await page.close();
  });
});

describe("art states", () => {
  it("gives every water drawing on the page its own clip region", async () => {
    const { page } = await signedIn({ width: 900, height: 900 });
    const clips = await page.$$eval("svg.gls", (svgs) =>
      svgs.map((s) => {
        const id = s.querySelector("clipPath")!.id;
        const ref = s.querySelector("[clip-path]")!.getAttribute("clip-path");
        return { id, ref, unique: document.querySelectorAll(`[id="${id}"]`).length === 1 };
      }),
    );
    expect(clips.length).toBe(3); // the gate's row, the shelf and a settings card
    for (const c of clips) expect(c).toEqual({ id: c.id, ref: `url(#${c.id})`, unique: true });
    await page.close();
  });

  it("puts a resting wuggle to sleep: shut eyes without highlights, still pupils, the leaf still moving", async () => {
    const { page } = await signedIn({ width: 900, height: 900 });
    const sleepy = ".wuggle.sleep .bino";
    expect(await css(page, `${sleepy} .blink`, "transform")).toMatch(/^matrix\(1, 0, 0, 0\.14/);
    expect(
      await page.$$eval(`${sleepy} .blink [fill="#fff"]`, (els) => els.map((e) => getComputedStyle(e).display)),
    ).toEqual(["none", "none"]);
    expect(await css(page, `${sleepy} .pupil`, "animation-name")).toBe("none");
    expect(await css(page, `${sleepy} .body-bob`, "animation-duration")).toBe("5s");
    expect(await css(page, ".wuggle.sleep .zz", "display")).toBe("block");
    expect(await css(page, ".wuggle:not(.sleep) .zz", "display")).toBe("none");
    await page.evaluate(() => document.querySelectorAll(".wuggle")[0]!.classList.add("sleep"));
    expect(await css(page, ".wuggle.sleep .tom .leaf", "animation-name")).toBe("wig");
    expect(await css(page, ".wuggle.sleep .tom .arm-l", "animation-name")).toBe("none");
    await page.hover(".wuggle.sleep");
    expect(await css(page, ".wuggle.sleep:hover .body-bob", "animation-name")).toBe("hop");
    expect(await css(page, ".wuggle.off .char", "opacity")).toBe("0.45");
    await page.close();
  });

  it("hides every hat with hats off, and the shelf and card give up their room for them", async () => {
    const { page } = await signedIn({ width: 900, height: 900 });
    await page.evaluate(showCard, false);
    expect(await css(page, ".shelf", "padding-top")).toBe("40px");
    expect(await css(page, "#pop", "padding-top")).toBe("54px");
    await page.evaluate(() => document.body.classList.add("nohats"));
    const shown = await page.$$eval(
      ".hat",
      (hats) => hats.filter((h) => getComputedStyle(h).display !== "none").length,
    );
    expect(shown).toBe(0);
    expect(await css(page, ".shelf", "padding-top")).toBe("18px");
    expect(await css(page, "#pop", "padding-top")).toBe("22px");
    await page.close();
  });

  it("runs the livelier animations on the card", async () => {
    const { page } = await signedIn({ width: 900, height: 900 });
    await page.evaluate(showCard, false);
    expect(await css(page, "#pop .body-bob", "animation-name")).toBe("hop");
    expect(await css(page, "#row .body-bob", "animation-name")).toBe("bob");
    await page.close();
  });
});

describe("reduced motion", () => {
  /** Running animations on art parts, party rows and confetti stars. */
  const moving = (page: Page) =>
    page.evaluate(
      () =>
        document
          .getAnimations()
          .filter((a) => a.playState === "running")
          .map((a) => (a.effect as KeyframeEffect).target as Element)
          .filter((el) => el.closest(".char, .confetti")).length,
    );

  async function withMotionEverywhere(page: Page): Promise<void> {
    await page.evaluate(showCard, false);
    await page.evaluate(() => {
      const pop = document.getElementById("popChar")!;
      pop.insertAdjacentHTML(
        "beforeend",
        `<div class="group party">${document.querySelector("#row .wuggle")!.innerHTML}</div>`,
      );
      const layer = document.createElement("div");
      layer.className = "confetti";
      layer.innerHTML = `<svg viewBox="-10 -10 20 20" style="--dx:40px;--dy:-30px;--rot:90deg;--sz:20px"><path d="M0 -9 L9 9 L-9 9Z" fill="#ffc21a"/></svg>`;
      document.getElementById("pop")!.append(layer);
    });
  }

  it("moves the wuggles when motion is welcome", async () => {
    const { page } = await signedIn({ width: 900, height: 900 });
    await page.hover("#row .wuggle");
    expect(await css(page, "#row .wuggle:hover .body-bob", "animation-name")).toBe("hop");
    await withMotionEverywhere(page);
    expect(await moving(page)).toBeGreaterThan(20);
    await page.close();
  });

  it("stops every art part, the party wiggle and the confetti flight, leaving stars at their end offsets", async () => {
    const { page } = await signedIn({ width: 900, height: 900 }, { reducedMotion: "reduce" });
    await page.hover("#row .wuggle");
    expect(await moving(page)).toBe(0);
    expect(await css(page, "#row .wuggle:hover .body-bob", "animation-name")).toBe("none");
    await withMotionEverywhere(page);
    expect(await moving(page)).toBe(0);
    const named = await page.$$eval(
      ".char, .char *",
      (els) => els.filter((e) => getComputedStyle(e).animationName !== "none").length,
    );
    expect(named).toBe(0);
    const star = await page.$eval(".confetti > svg", (el) => ({
      t: getComputedStyle(el).transform,
      o: getComputedStyle(el).opacity,
    }));
    expect(star).toEqual({ t: "matrix(1, 0, 0, 1, 40, -30)", o: "1" });
    // the sleep mark still floats; the sleeping squash is a pose, not motion
    expect(await css(page, ".wuggle.sleep .zz", "animation-name")).toBe("zz");
    await page.close();
  });
});
