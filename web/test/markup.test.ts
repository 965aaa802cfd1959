import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { Window } from "happy-dom";
import { pageElements, pageIdFaults, pageIdList } from "../src/ids";
import { timeFieldAttrs } from "../src/timefield";

const html = readFileSync(new URL("../index.html", import.meta.url), "utf8");

function parse(text = html): Document {
  const win = new Window();
  return new win.DOMParser().parseFromString(text, "text/html") as unknown as Document;
}
const doc = parse();
const $ = (id: string) => doc.getElementById(id)!;
const text = (el: Element) => (el.textContent ?? "").replace(/\s+/g, " ").trim();

describe("element ids", () => {
  const all = [...doc.querySelectorAll("[id]")].map((el) => el.id);

  it("uses each of its 103 ids exactly once", () => {
    expect(all).toHaveLength(103);
    expect(new Set(all).size).toBe(all.length);
  });

  it("holds exactly the ids the script looks up, plus the styled-only focusOpts", () => {
    expect([...all].sort()).toEqual([...pageIdList, "focusOpts"].sort());
    expect(pageIdList).toHaveLength(102);
  });

  it("gives every looked-up id the tag the script expects", () => {
    expect(pageIdFaults(doc)).toEqual([]);
    const els = pageElements(doc);
    expect(els.emailIn.localName).toBe("input");
    expect(els.streakNow.namespaceURI).toBe("http://www.w3.org/2000/svg");
  });

  it("names each missing or retagged element when the markup breaks", () => {
    const broken = parse(
      html.replace('id="doneBtn"', 'id="doneButton"').replace('<ul id="memoList"', '<ol id="memoList"'),
    );
    const faults = pageIdFaults(broken);
    expect(faults).toHaveLength(2);
    expect(faults).toEqual(expect.arrayContaining(["#doneBtn is missing", "#memoList is <ol>, not <ul>"]));
    expect(() => pageElements(broken)).toThrow(/#doneBtn is missing/);
  });
});

describe("head", () => {
  const meta = (sel: string) => doc.querySelector(sel)?.getAttribute("content");
  it.each([
    ['meta[name="viewport"]', "width=device-width,initial-scale=1,viewport-fit=cover"],
    ['meta[name="description"]', "Five little friends who nudge you to look after yourself at your desk."],
    ['meta[name="theme-color"][media="(prefers-color-scheme: light)"]', "#dff3e8"],
    ['meta[name="theme-color"][media="(prefers-color-scheme: dark)"]', "#12201a"],
    ['meta[name="apple-mobile-web-app-capable"]', "yes"],
    ['meta[name="apple-mobile-web-app-title"]', "Pelliwig"],
  ])("%s is %s", (sel, want) => expect(meta(sel)).toBe(want));

  it("declares language, character set, title and icons", () => {
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.querySelector("meta[charset]")?.getAttribute("charset")).toMatch(/^utf-8$/i);
    expect(doc.title).toBe("Pelliwig");
    const icon = doc.querySelector('link[rel="icon"]')!;
    expect([icon.getAttribute("href"), icon.getAttribute("type")]).toEqual(["/icons/icon.svg", "image/svg+xml"]);
    expect(doc.querySelector('link[rel="apple-touch-icon"]')?.getAttribute("href")).toBe("/icons/apple-touch-icon.png");
  });

  it("loads one module script from the head and nothing from another host", () => {
    const scripts = doc.querySelectorAll("script");
    expect(scripts).toHaveLength(1);
    expect(scripts[0]!.parentElement!.localName).toBe("head");
    expect(scripts[0]!.getAttribute("type")).toBe("module");
    expect(html).not.toMatch(/(src|href)="(https?:)?\/\//);
  });
});

describe("starting state", () => {
  it("starts gated, with the gate shown and no gate step yet", () => {
    expect(doc.body.className).toBe("gated");
    expect($("gate").hidden).toBe(false);
    for (const id of ["gateEmail", "gateCode", "gateBusy", "app", "stage", "tour"]) expect($(id).hidden, id).toBe(true);
  });

  it("hides exactly the elements that start hidden", () => {
    const hidden = [...doc.querySelectorAll("[hidden]")].map((el) => el.id);
    expect(hidden.sort()).toEqual(
      [
        "gateEmail",
        "gateCode",
        "gateBusy",
        "busyRetry",
        "app",
        "titlebar",
        "paused",
        "install",
        "perm",
        "diskNote",
        "fTimer",
        "fRange",
        "targetDays",
        "settings",
        "alertsBtn",
        "frontRow",
        "frontNote",
        "memoDays",
        "memoCancel",
        "stage",
        "popList",
        "popTimer",
        "startBtn",
        "tour",
        "tourBack",
      ].sort(),
    );
  });

  it("puts the stage inside the app, so no card can show over the gate", () => {
    expect($("app").contains($("stage"))).toBe(true);
    expect($("stage").previousElementSibling?.className).toBe("shell");
    expect([...doc.body.children].map((el) => el.id)).toEqual(["gate", "app", "tour"]);
  });
});

describe("texts", () => {
  it.each([
    ["emailGo", "Email me a sign-in code"],
    ["codeGo", "Sign in"],
    ["codeBack", "Use a different email"],
    ["busyText", "Waking up your wuggles…"],
    ["busyRetry", "Try again"],
    ["titlebar", "Pelliwig Hide keeps them running Hide"],
    ["settingsBtn", "Settings"],
    ["resumeBtn", "Wake them up"],
    ["installBtn", "Install as app"],
    ["permBtn", "Turn on alerts"],
    ["focusNote", "Wuggles hold their reminders while you focus. Switch it on to start."],
    ["streakNow", "0"],
    ["backBtn", "← Back to wuggles"],
    ["signOutBtn", "Sign out"],
    ["alertsBtn", "Turn on alerts"],
    ["tourBtn", "Show the tour"],
    ["memos", "Memos"],
    ["memoFormTitle", "New memo"],
    ["memoSave", "Save memo"],
    ["memoCancel", "Cancel"],
    ["startBtn", "Start 20 seconds"],
    ["snoozeBtn", "Snooze 5 min"],
    ["skipBtn", "Skip"],
    ["doneBtn", "Done!"],
    ["focusLink", "Turn on focus time"],
    ["tourSkip", "Skip"],
    ["tourBack", "Back"],
    ["tourNext", "Next"],
    ["hideBtn", "Hide"],
  ])("#%s reads %j", (id, want) => expect(text($(id))).toBe(want));

  it.each([
    "emailErr",
    "codeErr",
    "codeTo",
    "pausedText",
    "installText",
    "permText",
    "row",
    "labels",
    "focusStatus",
    "streakBest",
    "streakGoal",
    "targetDays",
    "todaySum",
    "tallyList",
    "weekTotal",
    "weekBars",
    "whoami",
    "alertsText",
    "frontNote",
    "workDays",
    "workNote",
    "grid",
    "memoDays",
    "memoTimes",
    "memoErr",
    "memoList",
    "popChar",
    "popTitle",
    "popText",
    "popList",
    "popTimer",
    "tourBody",
    "tourDots",
    "gateChars",
  ])("#%s starts empty", (id) => expect($(id).childNodes.length === 0 || text($(id)) === "").toBe(true));

  it("writes the longer sentences exactly, typographic quotes and all", () => {
    const paras = [...doc.querySelectorAll("p")].map(text);
    for (const want of [
      "Little friends who nudge you to stretch, sip, rest your eyes and sit up tall.",
      "No password needed. We’ll email you a 6-digit code to type in here. Your wuggles, memos and streaks are saved to your account.",
      "Check your emailWe’ve sent a sign-in link to . Type the 6-digit code from the email here. (The link in the email opens Pelliwig in your web browser instead.)",
      "Five little friends who nudge you to look after yourself.",
      "Press Done or Skip on each pop-up. Each Done adds a happy wuggle to your streak, and a Skip starts it again. Your streak starts fresh each day. Hit your target every working day for a Perfect week party! Snooze doesn’t count either way, and nor does a pop-up left for 10 minutes: it just closes by itself.",
      "Tap a wuggle on the shelf to see their reminder now.",
      "The wuggles celebrate each time your streak reaches this target. 10 is about two hours of normal reminders.",
      "Your choices are saved to your account, so they follow you to any device you sign in on.",
    ])
      expect(paras).toContain(want);
    expect(html).not.toMatch(/[a-z]'[a-z]/i);
  });

  it("labels the gate's code paragraph with a bold heading and a line break", () => {
    const p = $("codeTo").parentElement!;
    expect(p.firstElementChild?.localName).toBe("b");
    expect(p.children[1]?.localName).toBe("br");
  });
});

describe("controls", () => {
  it("makes every button a plain button but the gate's two submit buttons", () => {
    const submits = [...doc.querySelectorAll("button")].filter((b) => b.getAttribute("type") !== "button");
    expect(submits.map((b) => [b.id, b.getAttribute("type")])).toEqual([
      ["emailGo", "submit"],
      ["codeGo", "submit"],
    ]);
  });

  it("switches off the browser's form checks on both gate forms", () => {
    for (const id of ["emailForm", "codeForm"]) expect($(id).hasAttribute("novalidate"), id).toBe(true);
  });

  // A time field is a text field that takes a typed time (the engine's own ignores typing).
  const timeField = { ...timeFieldAttrs } as Record<string, string>;
  it.each([
    ["emailIn", { class: "textin", type: "email", autocomplete: "email", inputmode: "email", required: "" }],
    [
      "codeIn",
      {
        class: "textin code",
        type: "text",
        inputmode: "numeric",
        autocomplete: "one-time-code",
        maxlength: "10",
        placeholder: "123456",
        "aria-label": "Code from the email",
      },
    ],
    ["fMins", { class: "timein fmin", "data-type": "number", min: "5", max: "480", step: "5", inputmode: "numeric" }],
    ["fFrom", timeField],
    ["fTo", timeField],
    ["workStart", timeField],
    ["workEnd", timeField],
    ["memoDate", { class: "timein", "data-type": "date" }],
    [
      "targetIn",
      { "data-type": "number", min: "3", max: "100", step: "1", inputmode: "numeric", "aria-label": "Streak target" },
    ],
    [
      "memoText",
      {
        maxlength: "200",
        rows: "2",
        placeholder: "What should Memo remind you about? For example: Team call in 10 minutes",
      },
    ],
    ["emailErr", { class: "hnote", role: "alert" }],
    ["codeErr", { class: "hnote", role: "alert" }],
    ["memoErr", { class: "hnote", role: "alert" }],
    ["settingsBtn", { class: "primary", "aria-controls": "settings", "aria-expanded": "false" }],
    ["stage", { class: "stage", role: "dialog", "aria-modal": "true", "aria-labelledby": "popTitle" }],
    ["tour", { class: "tour", role: "dialog", "aria-modal": "true", "aria-label": "Welcome to Pelliwig" }],
    ["pop", { class: "pop active" }],
    ["streakBox", { class: "streakbox zero" }],
    ["gateChars", { class: "gatechars", "aria-hidden": "true" }],
    ["tourDots", { class: "tourdots", "aria-hidden": "true" }],
    ["workDays", { class: "days", role: "group", "aria-label": "Working days" }],
    ["memoDays", { class: "days", role: "group", "aria-label": "Memo days" }],
    ["doneBtn", { class: "primary" }],
    ["popTimer", { class: "timer" }],
    ["focusLink", { class: "focuslink" }],
  ])("#%s carries its attributes", (id, attrs) => {
    for (const [name, want] of Object.entries(attrs)) expect($(id).getAttribute(name), `${id} ${name}`).toBe(want);
  });

  it("draws every switch as a label holding a checkbox and an empty span", () => {
    const switches = [...doc.querySelectorAll("label.switch")];
    expect(switches.map((s) => s.querySelector("input")!.id)).toEqual([
      "focusOn",
      "soundOn",
      "hatsOn",
      "frontOn",
      "workOn",
    ]);
    for (const s of switches) {
      expect([...s.children].map((c) => c.localName)).toEqual(["input", "span"]);
      expect(s.querySelector("input")!.getAttribute("type")).toBe("checkbox");
      expect(s.querySelector("span")!.childNodes).toHaveLength(0);
    }
  });

  it.each([
    [
      "data-fmode",
      ["manual", "timer", "range"],
      ["Until I switch it off", "For a set time", "From and to"],
      ["true", "false", "false"],
    ],
    [
      "data-fmin",
      ["25", "45", "60", "90", "120"],
      ["25 min", "45 min", "1 hr", "1½ hr", "2 hr"],
      ["false", "false", "false", "false", "false"],
    ],
    ["data-mmode", ["once", "weekly"], ["One-off", "Every week"], ["true", "false"]],
    ["data-tstep", ["-1", "1"], ["−", "+"], [null, null]],
  ])("%s buttons: values, labels and pressed states", (attr, values, labels, pressed) => {
    const buttons = [...doc.querySelectorAll(`button[${attr}]`)];
    expect(buttons.map((b) => b.getAttribute(attr))).toEqual(values);
    expect(buttons.map(text)).toEqual(labels);
    expect(buttons.map((b) => b.getAttribute("aria-pressed"))).toEqual(pressed);
  });

  it("names the stepper buttons and button groups for assistive technology", () => {
    expect([...doc.querySelectorAll("[data-tstep]")].map((b) => b.getAttribute("aria-label"))).toEqual([
      "1 less",
      "1 more",
    ]);
    expect([...doc.querySelectorAll('[role="group"]')].map((g) => g.getAttribute("aria-label"))).toEqual([
      "How long",
      "Minutes",
      "Working days",
      "How often",
      "Memo days",
    ]);
    expect(doc.querySelector("section.shelf")?.getAttribute("aria-label")).toBe("Your wuggles");
  });

  it("orders the card's buttons Start, Snooze, Skip, Done", () => {
    expect([...doc.querySelectorAll("#pop .acts button")].map((b) => b.id)).toEqual([
      "startBtn",
      "snoozeBtn",
      "skipBtn",
      "doneBtn",
    ]);
  });

  it("draws the streak star as given", () => {
    const svg = $("streakNow").parentElement!;
    expect(svg.getAttribute("viewBox")).toBe("-10 -10 20 20");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    const star = svg.querySelector("path")!;
    expect(star.getAttribute("d")).toBe(
      "M0 -9 L2.6 -3.2 L8.6 -2.8 L4 1.2 L5.4 7.4 L0 4.1 L-5.4 7.4 L-4 1.2 L-8.6 -2.8 L-2.6 -3.2Z",
    );
    expect(["fill", "stroke", "stroke-width", "stroke-linejoin"].map((a) => star.getAttribute(a))).toEqual([
      "#ffc21a",
      "#e0a000",
      "0.6",
      "round",
    ]);
    expect(["x", "y", "text-anchor"].map((a) => $("streakNow").getAttribute(a))).toEqual(["0", "2.2", "middle"]);
  });

  it("carries no window drag mark of its own", () => {
    expect(html).not.toMatch(/drag-region/);
  });
});
