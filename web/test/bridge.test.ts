// @vitest-environment happy-dom
// The desktop bridge against a recording stand-in of the shell, on fake timers.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeBridge, notifications } from "./bridge-support";
import {
  cardHeight as wholeCardHeight,
  popUpHeight,
  popUpPosition,
  popUpRoom,
  type Monitor,
} from "../src/bridge/popup-place";
import type { TrayModel } from "../src/bridge-types";
import { alertsBlockedText, alertsStatusText, permissionState, requestAlerts } from "../src/bridge/alerts";
import { loadPage } from "./engine-fixture";

afterEach(() => {
  vi.useRealTimers();
});

const placement = ["current_monitor", "set_size", "set_position"];
const popUpNames = [
  "is_visible",
  "is_minimized",
  "outer_position",
  "outer_size",
  "set_always_on_top",
  "unminimize",
  "show",
  ...placement,
  ...placement,
  ...placement,
];

function cardHeight(el: HTMLElement, px: number): void {
  Object.defineProperty(el, "offsetHeight", { configurable: true, get: () => px });
}

describe("pop-up and restore", () => {
  it("reads the geometry once for two cards in a row and restores the window as it was before the first", async () => {
    const b = makeBridge();
    cardHeight(b.els.pop, 300);
    void b.bridge.popUp(b.els.pop);
    await b.run(1200);
    expect(b.shell.names()).toEqual(popUpNames);
    expect(b.doc.body.classList.contains("compact")).toBe(true);
    expect(b.els.pop.style.width).toBe("360px");
    expect(b.shell.sent("plugin:window|set_size")[0]).toEqual({
      label: "main",
      value: { Logical: { width: 372, height: 320 } },
    });
    expect(b.shell.sent("plugin:window|set_position")[0]).toEqual({
      label: "main",
      value: { Physical: { x: 1280 - 388, y: 16 } },
    });
    expect(b.shell.sent("plugin:window|set_always_on_top")[0]).toEqual({ label: "main", value: true });

    // The next card from the queue: the window is where the pop-up put it, which must not be read.
    b.shell.answers.outer_position = { x: 892, y: 16 };
    b.shell.calls = [];
    void b.bridge.popUp(b.els.pop);
    await b.run(1200);
    expect(b.shell.names()).not.toContain("outer_position");
    expect(b.shell.names()).not.toContain("is_visible");

    b.shell.calls = [];
    b.closeCard();
    await b.bridge.restore();
    expect(b.shell.calls).toEqual([
      ["plugin:window|set_always_on_top", { label: "main", value: true }],
      ["plugin:window|set_size", { label: "main", value: { Physical: { width: 460, height: 780 } } }],
      ["plugin:window|set_position", { label: "main", value: { Physical: { x: 300, y: 120 } } }],
    ]);
    expect(b.doc.body.classList.contains("compact")).toBe(false);
    expect(b.els.pop.style.width).toBe("");

    // A restore with nothing saved only leaves compact mode and resets keep-in-front.
    b.shell.calls = [];
    await b.bridge.restore();
    expect(b.shell.names()).toEqual(["set_always_on_top"]);
  });

  it("a card closed within the first 60 ms: shown and put in front, never resized or moved", async () => {
    const b = makeBridge();
    void b.bridge.popUp(b.els.pop);
    await b.run(30);
    b.closeCard();
    await b.bridge.restore();
    await b.run(2000);
    expect(b.shell.names()).toContain("show");
    expect(b.shell.names()).not.toContain("current_monitor");
    // The only resize is the restore's, back to the saved size.
    expect(b.shell.sent("plugin:window|set_size")).toEqual([
      { label: "main", value: { Physical: { width: 460, height: 780 } } },
    ]);
  });

  it.each([
    ["visible", true, false, false],
    ["hidden", false, false, true],
    ["minimised", true, true, true],
  ])("a window %s before the pop-up is hidden after restore: %s", async (_, visible, minimised, hiddenAfter) => {
    const b = makeBridge();
    b.shell.answers.is_visible = visible;
    b.shell.answers.is_minimized = minimised;
    void b.bridge.popUp(b.els.pop);
    await b.run(1200);
    b.closeCard();
    b.shell.calls = [];
    await b.bridge.restore();
    expect(b.shell.names().at(-1) === "hide").toBe(hiddenAfter);
  });

  it("places at scale 1.5 with the height capped at 760", async () => {
    expect(
      popUpPosition({ scaleFactor: 1.5, workArea: { position: { x: 0, y: 0 }, size: { width: 2560, height: 1400 } } }),
    ).toEqual({ x: 1978, y: 24 });
    // A panel on the left and top of a second monitor.
    expect(
      popUpPosition({ scaleFactor: 2, workArea: { position: { x: 2560, y: 56 }, size: { width: 1000, height: 900 } } }),
    ).toEqual({ x: 2784, y: 88 });
    const b = makeBridge();
    b.shell.answers.current_monitor = {
      scaleFactor: 1.5,
      workArea: { position: { x: 0, y: 0 }, size: { width: 2560, height: 1400 } },
    };
    cardHeight(b.els.pop, 800);
    void b.bridge.popUp(b.els.pop);
    await b.run(1200);
    expect(b.shell.sent("plugin:window|set_size")[0]).toEqual({
      label: "main",
      value: { Logical: { width: 372, height: 760 } },
    });
    expect(b.shell.sent("plugin:window|set_position")[0]).toEqual({
      label: "main",
      value: { Physical: { x: 1978, y: 24 } },
    });
  });

  const monitor = (scaleFactor: number, y: number, width: number, height: number): Monitor => ({
    scaleFactor,
    workArea: { position: { x: 0, y }, size: { width, height } },
  });
  it.each([
    // name, monitor, card height, window height (logical)
    ["a tall screen", monitor(1, 0, 1280, 1000), 800, 760],
    ["1024x600", monitor(1, 0, 1024, 600), 700, 568],
    ["1024x600 with a 40 px panel", monitor(1, 40, 1024, 560), 700, 528],
    ["1280x1024 at scale 2", monitor(2, 0, 1280, 1024), 700, 480],
    ["a card that fits", monitor(2, 0, 1280, 1024), 300, 320],
    ["scale 1.5", monitor(1.5, 0, 2560, 1000), 900, 634],
  ])("on %s the window stays on the work area with 16 px free below", (_, m, card, height) => {
    expect(popUpHeight(card, popUpRoom(m))).toBe(height);
    // Its bottom, in physical pixels, stays 16 logical pixels above the work area's.
    const top = popUpPosition(m).y;
    const bottom = m.workArea.position.y + m.workArea.size.height;
    expect(top + height * m.scaleFactor).toBeLessThanOrEqual(bottom - 16 * m.scaleFactor);
  });

  it("a card cut to its window counts with all it holds", () => {
    const el = document.createElement("div");
    const set = (name: string, px: number) => Object.defineProperty(el, name, { configurable: true, get: () => px });
    set("offsetHeight", 500);
    set("clientHeight", 494);
    set("scrollHeight", 720);
    expect(wholeCardHeight(el)).toBe(726);
    set("scrollHeight", 494);
    expect(wholeCardHeight(el)).toBe(500);
  });

  it("on a short screen the window is sized to the room below its place", async () => {
    const b = makeBridge();
    b.shell.answers.current_monitor = monitor(1, 0, 1024, 600);
    cardHeight(b.els.pop, 700);
    void b.bridge.popUp(b.els.pop);
    await b.run(1200);
    expect(b.shell.sent("plugin:window|set_size").map((a) => a!.value)).toEqual(
      Array(3).fill({ Logical: { width: 372, height: 568 } }),
    );
    expect(b.shell.sent("plugin:window|set_position")[0]).toEqual({
      label: "main",
      value: { Physical: { x: 1024 - 388, y: 16 } },
    });
  });

  it("once placed, the window follows the card's height until the restore", async () => {
    const observers: Array<() => void> = [];
    const b = makeBridge();
    (b.doc.defaultView as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
      constructor(fn: () => void) {
        observers.push(fn);
      }
      observe() {}
      disconnect() {
        observers.splice(observers.indexOf(this.fire), 1);
      }
      fire = () => observers.at(-1)!();
    };
    const resized = async (px: number) => {
      cardHeight(b.els.pop, px);
      for (const fire of [...observers]) fire();
      await b.run(10);
    };
    cardHeight(b.els.pop, 300);
    void b.bridge.popUp(b.els.pop);
    // Before the first placement the window keeps its size.
    await b.run(30);
    await resized(280);
    expect(b.shell.sent("plugin:window|set_size")).toEqual([]);
    await b.run(1200);
    b.shell.calls = [];
    // The eye-rest card loses its Start button: the window shrinks with it, once.
    await resized(250);
    await resized(250);
    expect(b.shell.calls).toEqual([
      ["plugin:window|set_size", { label: "main", value: { Logical: { width: 372, height: 270 } } }],
    ]);
    // A card taller than the room still gets no more than the room.
    b.shell.answers.current_monitor = monitor(1, 0, 1024, 600);
    cardHeight(b.els.pop, 900);
    void b.bridge.popUp(b.els.pop);
    await b.run(1200);
    b.shell.calls = [];
    await resized(800);
    expect(b.shell.calls).toEqual([]);
    await resized(400);
    expect(b.shell.sent("plugin:window|set_size")).toEqual([
      { label: "main", value: { Logical: { width: 372, height: 420 } } },
    ]);
    b.closeCard();
    await b.bridge.restore();
    b.shell.calls = [];
    await resized(300);
    expect(b.shell.calls).toEqual([]);
  });

  it("without a monitor the window is sized but not moved", async () => {
    const b = makeBridge();
    b.shell.answers.current_monitor = null;
    void b.bridge.popUp(b.els.pop);
    await b.run(1200);
    expect(b.shell.names().filter((n) => n === "set_size")).toHaveLength(3);
    expect(b.shell.names()).not.toContain("set_position");
  });

  const restoreNames = ["set_always_on_top", "set_size", "set_position"];
  const noPlacementMove = ["current_monitor", "set_size", "current_monitor", "set_size", "current_monitor", "set_size"];
  // Each shell call failing in turn: what is still sent, from the pop-up through its restore.
  it.each([
    ["is_visible", popUpNames.filter((n) => n !== "is_minimized"), restoreNames],
    ["is_minimized", popUpNames, restoreNames],
    ["outer_position", popUpNames.filter((n) => n !== "outer_size"), ["set_always_on_top"]],
    ["outer_size", popUpNames, ["set_always_on_top"]],
    ["set_always_on_top", popUpNames, restoreNames],
    ["unminimize", popUpNames, restoreNames],
    ["show", popUpNames, restoreNames],
    ["set_size", [...popUpNames.slice(0, 7), ...noPlacementMove], ["set_always_on_top", "set_size"]],
    ["current_monitor", [...popUpNames.slice(0, 7), ...noPlacementMove], restoreNames],
    ["set_position", popUpNames, restoreNames],
  ])("with %s failing, the other steps still run", async (failing, popUp, restore) => {
    const b = makeBridge();
    b.shell.failing.add(failing);
    await expect(Promise.all([b.bridge.popUp(b.els.pop), b.run(1200)])).resolves.toBeDefined();
    expect(b.shell.names()).toEqual(popUp);
    b.shell.calls = [];
    b.closeCard();
    await expect(b.bridge.restore()).resolves.toBeUndefined();
    expect(b.shell.names()).toEqual(restore);
  });

  it("showApp stops at the first failure; setOnTop follows front unless told", async () => {
    const b = makeBridge({ front: true });
    b.shell.failing.add("show");
    await b.bridge.showApp();
    expect(b.shell.names()).toEqual(["unminimize", "show"]);
    b.shell.calls = [];
    await b.bridge.setOnTop();
    await b.bridge.setOnTop(false);
    expect(b.shell.sent("plugin:window|set_always_on_top")).toEqual([
      { label: "main", value: true },
      { label: "main", value: false },
    ]);
  });
});

type Rect = { x: number; y: number; width: number; height: number };

/** A window at scale 1 whose size, place and visibility follow the commands as they arrive. */
function liveWindow(b: ReturnType<typeof makeBridge>, shown: boolean) {
  const w = { x: 300, y: 120, width: 460, height: 780, shown };
  type Value = { value: { Logical?: Record<string, number>; Physical?: Record<string, number> } };
  const pair = (a: unknown) => {
    const v = (a as Value).value;
    return (v.Logical ?? v.Physical)!;
  };
  Object.assign(b.shell.answers, {
    is_visible: () => w.shown,
    outer_position: () => ({ x: w.x, y: w.y }),
    outer_size: () => ({ width: w.width, height: w.height }),
    set_size: (a: unknown) => void ({ width: w.width, height: w.height } = pair(a)),
    set_position: (a: unknown) => void ({ x: w.x, y: w.y } = pair(a)),
    show: () => void (w.shown = true),
    hide: () => void (w.shown = false),
  });
  return {
    rect: (): Rect => ({ x: w.x, y: w.y, width: w.width, height: w.height }),
    shown: () => w.shown,
  };
}

describe("pop-ups and restores that overlap", () => {
  const before: Rect = { x: 300, y: 120, width: 460, height: 780 };
  // Answers that come back late (a page busy drawing, a slow shell) let the steps of one card's
  // pop-up, the next card's and a restore fall between each other.
  it.each([
    {
      name: "a card answered while its placement waits for the monitor",
      latency: { current_monitor: 100 },
      steps: async (b: ReturnType<typeof makeBridge>) => {
        void b.bridge.popUp(b.els.pop);
        await b.run(70);
        b.closeCard();
        void b.bridge.restore();
      },
    },
    {
      name: "the next queued card popping up before the first card's pop-up has read the window",
      latency: { is_visible: 450 },
      steps: async (b: ReturnType<typeof makeBridge>) => {
        void b.bridge.popUp(b.els.pop);
        await b.run(20);
        b.closeCard();
        await b.run(400);
        b.showCard("eyes");
        void b.bridge.popUp(b.els.pop);
        await b.run(600);
        b.closeCard();
        void b.bridge.restore();
      },
    },
    {
      name: "a card brought up while the restore after the one before is under way",
      latency: {},
      steps: async (b: ReturnType<typeof makeBridge>) => {
        void b.bridge.popUp(b.els.pop);
        await b.run(1200);
        b.closeCard();
        void b.bridge.restore();
        b.showCard("eyes");
        void b.bridge.popUp(b.els.pop);
        await b.run(1200);
        b.closeCard();
        void b.bridge.restore();
      },
    },
  ])("$name: the window ends as it was before the first pop-up", async ({ latency, steps }) => {
    for (const shown of [true, false]) {
      const b = makeBridge();
      const w = liveWindow(b, shown);
      Object.assign(b.shell.latency, latency, { set_always_on_top: 5, set_size: 5, set_position: 5 });
      await steps(b);
      await b.run(3000);
      expect(w.rect(), `shown before: ${shown}`).toEqual(before);
      expect(w.shown(), `shown before: ${shown}`).toBe(shown);
      expect(b.doc.body.classList.contains("compact")).toBe(false);
    }
  });
});

const model = (n: number, extra: Partial<TrayModel> = {}): TrayModel => ({
  title: "Zaduz " + n + "m",
  toolTip: "tip " + n,
  items: [
    { label: "Show Pelliwig", onClick: () => {} },
    "separator",
    { label: "Vozi: Drink water", checked: n % 2 === 0, onClick: () => {} },
  ],
  ...extra,
});

describe("tray", () => {
  it("creates the icon on the first model, then sets in place only what a later model changed", async () => {
    const b = makeBridge();
    await b.bridge.setTray(model(1));
    const [created] = b.shell.sent("plugin:tray|new");
    const options = created!.options as Record<string, unknown>;
    expect(options).toMatchObject({
      id: "pelliwig",
      iconAsTemplate: false,
      showMenuOnLeftClick: true,
      tooltip: "tip 1",
    });
    expect(options.icon).toEqual([137, 80, 78, 71]);
    expect(options).not.toHaveProperty("title");
    expect(b.shell.menu()).toEqual([
      "Show Pelliwig",
      "---",
      "[ ] Vozi: Drink water",
      "---",
      "[ ] Open when I log in",
      "Quit Pelliwig",
    ]);
    const live = b.shell.live.size;
    const vozi = b.shell.sent("plugin:menu|new")[2]!;
    const voziRid = [...b.shell.made].find(([, v]) => v.handler === vozi.handler)![0];

    // The same model again (new actions, same texts): nothing to send.
    b.shell.calls = [];
    await b.bridge.setTray(model(1));
    expect(b.shell.calls).toEqual([]);

    // A check and the tooltip changed: just those two.
    await b.bridge.setTray(model(2));
    expect(b.shell.calls).toEqual([
      ["plugin:menu|set_checked", { rid: voziRid, checked: true }],
      ["plugin:tray|set_tooltip", { rid: expect.any(Number), tooltip: "tip 2" }],
    ]);
    expect(b.shell.menu()).toContain("[x] Vozi: Drink water");

    // A label changed: its text is set, and a click runs the new entry's action.
    b.shell.calls = [];
    const resume = vi.fn();
    const items = model(2).items.slice();
    items[0] = { label: "Resume reminders", onClick: resume };
    await b.bridge.setTray(model(2, { items }));
    expect(b.shell.names()).toEqual(["set_text"]);
    b.shell.click("Resume reminders");
    expect(resume).toHaveBeenCalledOnce();

    // Entries of other kinds: a new menu, and the old one given back with its items and channels.
    b.shell.calls = [];
    await b.bridge.setTray(model(3, { items: [{ label: "Show Pelliwig", onClick: () => {} }] }));
    expect(b.shell.names().filter((n) => n === "new")).toHaveLength(5);
    expect(b.shell.sent("plugin:tray|set_menu")).toEqual([
      { rid: expect.any(Number), menu: [expect.any(Number), "Menu"] },
    ]);
    await vi.runAllTimersAsync();
    expect(b.shell.sent("plugin:resources|close")).toHaveLength(7);
    // No channel outlives its menu: a day of updates holds as many as one menu.
    for (let i = 4; i < 60; i++) await b.bridge.setTray(model(i));
    expect(b.shell.live.size).toBe(live);
    expect(b.shell.sent("plugin:tray|new")).toEqual([]);
  });

  it("a check item the panel toggled is set back when its action left the state as it was", async () => {
    const b = makeBridge();
    let on = true;
    const entries = (): TrayModel["items"] => [{ label: "Vozi: Drink water", checked: on, onClick: () => {} }];
    await b.bridge.setTray(model(1, { items: entries() }));
    b.shell.click("Vozi: Drink water");
    expect(b.shell.menu()[0]).toBe("[ ] Vozi: Drink water");
    b.shell.calls = [];
    await b.bridge.setTray(model(1, { items: entries() }));
    expect(b.shell.names()).toEqual(["set_checked"]);
    expect(b.shell.menu()[0]).toBe("[x] Vozi: Drink water");
    // Toggled and followed by the state: nothing to set.
    b.shell.click("Vozi: Drink water");
    on = false;
    b.shell.calls = [];
    await b.bridge.setTray(model(1, { items: entries() }));
    expect(b.shell.calls).toEqual([]);
  });

  it("runs three quick updates in turn, each showing the third model", async () => {
    const b = makeBridge();
    await b.bridge.setTray(model(0));
    b.shell.calls = [];
    void b.bridge.setTray(model(1));
    void b.bridge.setTray(model(2));
    await b.bridge.setTray(model(3));
    expect(b.shell.sent("plugin:tray|set_tooltip").map((a) => a!.tooltip)).toEqual(["tip 3"]);
    expect(b.shell.menu()).toContain("[ ] Vozi: Drink water");
  });

  it("an update that fails in place warns and is sent again with the next one", async () => {
    const b = makeBridge();
    await b.bridge.setTray(model(1));
    b.shell.failing.add("plugin:menu|set_checked");
    await b.bridge.setTray(model(2));
    expect(b.warnings).toEqual(["Tray update failed"]);
    b.shell.failing.clear();
    b.shell.calls = [];
    await b.bridge.setTray(model(2));
    expect(b.shell.names()).toEqual(["set_checked", "set_tooltip"]);
    expect(b.shell.menu()).toContain("[x] Vozi: Drink water");
  });

  it("a failed rebuild warns, gives back what it made and lets the next one create the icon", async () => {
    const b = makeBridge();
    b.shell.failing.add("plugin:tray|new");
    await b.bridge.setTray(model(1));
    expect(b.warnings).toEqual(["Tray update failed"]);
    await vi.runAllTimersAsync();
    // 6 items and the menu made for the icon that could not be created.
    expect(b.shell.sent("plugin:resources|close")).toHaveLength(7);
    expect(b.shell.live.size).toBe(0);
    b.shell.failing.clear();
    await b.bridge.setTray(model(2));
    expect(b.shell.sent("plugin:tray|new")).toHaveLength(2);
    expect(b.warnings).toHaveLength(1);
  });

  it("on a Mac sends the template icon and the title", async () => {
    const images: boolean[] = [];
    const b = makeBridge({ isMac: true, trayImage: async (t) => (images.push(t), [1]) });
    await b.bridge.setTray(model(1));
    await b.bridge.setTray(model(2));
    expect(images).toEqual([true]);
    expect(b.shell.sent("plugin:tray|new")[0]!.options).toMatchObject({ iconAsTemplate: true, title: "Zaduz 1m" });
    expect(b.shell.sent("plugin:tray|set_title")).toEqual([{ rid: expect.any(Number), title: "Zaduz 2m" }]);
  });

  it("Quit sends quit_app without waiting; a click runs the entry's action", async () => {
    const b = makeBridge();
    const shown = vi.fn();
    await b.bridge.setTray({ ...model(1), items: [{ label: "Show Pelliwig", onClick: shown }] });
    b.shell.click("Show Pelliwig");
    expect(shown).toHaveBeenCalledOnce();
    b.shell.failing.add("quit_app");
    b.shell.click("Quit Pelliwig");
    await vi.runAllTimersAsync();
    expect(b.shell.names().at(-1)).toBe("quit_app");
  });
});

describe("launch at login and init", () => {
  it("switches launch at login on once per device, and the second rebuild shows it checked", async () => {
    const b = makeBridge();
    void b.bridge.setTray(model(1));
    let enabled = false;
    b.shell.answers["plugin:autostart|is_enabled"] = () => enabled;
    b.shell.answers["plugin:autostart|enable"] = () => void (enabled = true);
    b.shell.answers["plugin:autostart|disable"] = () => void (enabled = false);
    await b.bridge.init();
    await vi.runAllTimersAsync();
    expect(b.store.get("pelliwig-autostart-set")).toBe("1");
    expect(b.shell.menu()).toContain("[x] Open when I log in");
    expect(b.doc.documentElement.classList.contains("fl")).toBe(true);
    expect(b.els.titlebar.hidden).toBe(false);
    expect(b.els.titlebar.getAttribute("data-pelliwig-drag-region")).toBe("");
    expect(b.els.frontNote.textContent).toBe(
      "The Pelliwig window stays above your other windows, so pop-ups are never hidden.",
    );
    expect(b.shell.sent("plugin:window|set_visible_on_all_workspaces")).toEqual([{ label: "main", value: true }]);

    // The user unticks it; a later page load leaves it off.
    b.shell.click("Open when I log in");
    await vi.runAllTimersAsync();
    expect(enabled).toBe(false);
    expect(b.shell.menu()).toContain("[ ] Open when I log in");
    const again = makeBridge();
    again.store.set("pelliwig-autostart-set", "1");
    await again.bridge.init();
    expect(again.shell.names()).not.toContain("enable");
  });

  it("with is_enabled failing leaves launch at login alone and the key unwritten", async () => {
    const b = makeBridge();
    b.shell.failing.add("plugin:autostart|is_enabled");
    void b.bridge.setTray(model(1));
    await b.bridge.init();
    await vi.runAllTimersAsync();
    expect(b.shell.names()).not.toContain("enable");
    expect(b.store.has("pelliwig-autostart-set")).toBe(false);
    expect(b.shell.menu()).toContain("[ ] Open when I log in");
  });

  it("the hide button hides the window", async () => {
    const b = makeBridge();
    await b.bridge.init();
    b.shell.calls = [];
    b.els.hideBtn.click();
    await vi.runAllTimersAsync();
    expect(b.shell.calls).toEqual([["plugin:window|hide", { label: "main" }]]);
  });
});

describe("alerts", () => {
  it.each([
    ["granted", "granted", "Alerts are on for this device."],
    ["denied", "denied", alertsBlockedText(false)],
    [
      "default",
      "default",
      "Alerts are off. Turn them on so the wuggles can nudge you when Pelliwig is in the background.",
    ],
    [undefined, "unsupported", "This browser can’t show alerts."],
  ])("permission %s reads %s: %s", (permission, state, text) => {
    const api = permission === undefined ? undefined : notifications(permission).api;
    expect(permissionState(api)).toBe(state);
    expect(alertsStatusText(api, false)).toBe(text);
  });

  it("the unblock sentence names the desktop's notification settings here, System Settings on a Mac", () => {
    expect(alertsBlockedText(false)).toBe(
      "Alerts are switched off for Pelliwig. Open your desktop’s notification settings and turn on notifications for Pelliwig.",
    );
    expect(alertsBlockedText(true)).toContain("System Settings on your Mac");
  });

  it("requestAlerts fires alertschange even without a notification object", async () => {
    const doc = loadPage();
    const seen = vi.fn();
    doc.addEventListener("alertschange", seen);
    expect(await requestAlerts(doc, undefined)).toBe("unsupported");
    const n = notifications("default", "denied");
    expect(await requestAlerts(doc, n.api)).toBe("denied");
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["granted", false, true],
    ["denied", false, false],
    ["default", true, true],
    ["default", false, false],
  ])("notify with permission %s (shell says granted: %s) shows: %s", async (permission, shellGranted, shows) => {
    const n = notifications(permission);
    const b = makeBridge({ notifications: () => n.api });
    b.shell.answers["plugin:notification|is_permission_granted"] = shellGranted;
    await b.bridge.notify("Vozi says: Drink water", "A glass now");
    expect(n.shown).toEqual(
      shows ? [["Vozi says: Drink water", { title: "Vozi says: Drink water", body: "A glass now" }]] : [],
    );
  });

  it("the permission notice: hidden when granted; a denied answer shows the unblock sentence and Got it", async () => {
    const granted = makeBridge();
    await granted.bridge.init();
    expect(granted.els.perm.hidden).toBe(true);

    const n = notifications("default", "denied");
    const b = makeBridge({ notifications: () => n.api });
    const changes = vi.fn();
    b.doc.addEventListener("alertschange", changes);
    await b.bridge.init();
    expect(b.els.perm.hidden).toBe(false);
    expect(b.els.permText.textContent).toBe(
      "Let the wuggles show alerts on your PC, so you notice them even when you are busy in another app.",
    );
    expect(b.els.permBtn.textContent).toBe("Turn on alerts");
    b.els.permBtn.click();
    await vi.runAllTimersAsync();
    expect(b.els.permText.textContent).toBe(alertsBlockedText(false));
    expect(b.els.permBtn.textContent).toBe("Got it");
    expect(changes).toHaveBeenCalledOnce();
    b.els.permBtn.click();
    expect(b.els.perm.hidden).toBe(true);
  });
  it.for([
    { answer: "granted", hidden: true, text: null, button: null },
    { answer: "denied", hidden: false, text: alertsBlockedText(false), button: "Got it" },
    { answer: "prompt", hidden: false, text: null, button: "Turn on alerts" },
  ])("the permission notice follows a request made from Settings, answered $answer", async ({ answer, ...want }) => {
    const n = notifications("default", answer);
    const b = makeBridge({ notifications: () => n.api });
    await b.bridge.init();
    const offer = b.els.permText.textContent;
    expect(b.els.perm.hidden).toBe(false);
    // The Alerts row's button.
    await requestAlerts(b.doc, n.api);
    expect(b.els.perm.hidden).toBe(want.hidden);
    expect(b.els.permText.textContent).toBe(want.text ?? offer);
    if (want.button) expect(b.els.permBtn.textContent).toBe(want.button);
    if (answer === "denied") {
      b.els.permBtn.click();
      expect(b.els.perm.hidden).toBe(true);
      expect(n.api.requestPermission).toHaveBeenCalledOnce();
    }
  });

  it("a notice put away stays away when alerts are blocked later from Settings", async () => {
    const n = notifications("default", "prompt");
    const b = makeBridge({ notifications: () => n.api });
    await b.bridge.init();
    b.els.permBtn.click();
    await vi.runAllTimersAsync();
    expect(b.els.perm.hidden).toBe(true);
    vi.mocked(n.api.requestPermission).mockImplementation(async () => (n.api.permission = "denied"));
    await requestAlerts(b.doc, n.api);
    expect(b.els.perm.hidden).toBe(true);
  });
});
