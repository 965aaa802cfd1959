// @vitest-environment happy-dom
// The tray's model from the live state, and the tray menu working on a main app.
import { afterEach, describe, expect, it, vi } from "vitest";
import { at, loadPage } from "./engine-fixture";
import { RecordingShell } from "./bridge-support";
import { pinTimeZone } from "./support/time-zone";
import { nextWuggle, trayModel, type TrayActions } from "../src/bridge/traymodel";
import { createDesktopBridge } from "../src/bridge/desktop";
import { windowHandle } from "../src/bridge/shell";
import { focusRunning } from "../src/focus";
import { normaliseState, type SavedState } from "../src/state";
import { startMainApp } from "../src/mainapp";
import { formatTime } from "../src/ui";
import type { NotificationApi } from "../src/bridge/alerts";

pinTimeZone("Europe/Berlin");

afterEach(() => {
  vi.useRealTimers();
});

const MIN = 60_000;
const noop: TrayActions = {
  showApp() {},
  toggleWuggle() {},
  startFocus() {},
  endFocus() {},
  pause() {},
  resume() {},
};

/** A state at `now` with every wuggle's due time and switch given (minutes from now; null = off). */
function stateWith(
  now: number,
  due: Record<string, number | null>,
  extra: (S: SavedState) => void = () => {},
): SavedState {
  const S = normaliseState({}, now);
  for (const [id, m] of Object.entries(due)) {
    S.b[id as keyof SavedState["b"]].on = m !== null;
    if (m !== null) S.b[id as keyof SavedState["b"]].next = now + m * MIN;
  }
  extra(S);
  return S;
}

function modelOf(S: SavedState, now: number) {
  const focusing = focusRunning(S.focus, now);
  const m = trayModel(S, now, { focusing, held: focusing || S.pausedUntil > now }, noop);
  const labels = m.items.map((e) =>
    e === "separator" ? "---" : (e.checked === undefined ? "" : e.checked ? "[x] " : "[ ] ") + e.label,
  );
  return { title: m.title, toolTip: m.toolTip, labels };
}

const ten = at("10:00");
const allOn = { stretch: 45, water: 30, eyes: 30, posture: 50, clock: 450 };

describe("tray model", () => {
  it.each([
    {
      name: "a tie goes to the wuggle earlier in the cast",
      now: ten,
      S: () => stateWith(ten, allOn),
      title: "Vozi 30m",
      tip: "Next: Drink water at " + formatTime(ten + 30 * MIN),
      focus: "Start focus time",
      pause: "Pause for 1 hour",
    },
    {
      name: "all off inside working hours",
      now: ten,
      S: () => stateWith(ten, { stretch: null, water: null, eyes: null, posture: null, clock: null }),
      title: "All off",
      tip: "All reminders are off",
      focus: "Start focus time",
      pause: "Pause for 1 hour",
    },
    {
      name: "outside working hours, neither paused nor focusing",
      now: at("20:00"),
      S: () => stateWith(at("20:00"), { ...allOn, clock: 5 }),
      title: "Off duty",
      tip: "Next: Wind down at " + formatTime(at("20:05")),
      focus: "Start focus time",
      pause: "Pause for 1 hour",
    },
    {
      name: "paused and focusing at once",
      now: ten,
      S: () =>
        stateWith(ten, allOn, (S) => {
          S.pausedUntil = ten + 60 * MIN;
          Object.assign(S.focus, { on: true, mode: "manual", start: ten - MIN, end: 0 });
        }),
      title: "Focusing",
      tip: "Paused until " + formatTime(ten + 60 * MIN),
      focus: "End focus time",
      pause: "Resume reminders",
    },
    {
      name: "paused only",
      now: ten,
      S: () => stateWith(ten, allOn, (S) => void (S.pausedUntil = ten + 60 * MIN)),
      title: "Napping",
      tip: "Paused until " + formatTime(ten + 60 * MIN),
      focus: "Start focus time",
      pause: "Resume reminders",
    },
    {
      name: "focus time switched on with its start still ahead",
      now: ten,
      S: () =>
        stateWith(
          ten,
          allOn,
          (S) => void Object.assign(S.focus, { on: true, mode: "range", start: at("11:00"), end: at("12:00") }),
        ),
      title: "Vozi 30m",
      tip: "Next: Drink water at " + formatTime(ten + 30 * MIN),
      focus: "End focus time",
      pause: "Pause for 1 hour",
    },
  ])("$name", ({ now, S, title, tip, focus, pause }) => {
    const state = S();
    const m = modelOf(state, now);
    expect([m.title, m.toolTip]).toEqual([title, tip]);
    const checks = [
      "Zaduz: Stretch",
      "Vozi: Drink water",
      "Rarod: Rest your eyes",
      "Dided: Sit up tall",
      "Vara: Wind down",
    ].map((l, i) => (Object.values(state.b)[i].on ? "[x] " : "[ ] ") + l);
    expect(m.labels).toEqual(["Show Pelliwig", "---", ...checks, "---", focus, pause]);
  });

  it("nextWuggle is none when all five are off, and counts the daily wuggle like the others", () => {
    expect(
      nextWuggle(stateWith(ten, { stretch: null, water: null, eyes: null, posture: null, clock: null })),
    ).toBeNull();
    expect(
      nextWuggle(stateWith(ten, { stretch: 20, water: null, eyes: null, posture: null, clock: 10 }))?.member.id,
    ).toBe("clock");
  });
});

describe("tray menu on a running main app", () => {
  function start(now: number) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(now);
    const doc = loadPage();
    const shell = new RecordingShell();
    shell.answers = { is_enabled: true, is_visible: true, is_minimized: false };
    // biome-ignore lint/complexity/noStaticOnlyClass: stands in for the Notification constructor
    const granted = class {
      static permission = "granted";
      static requestPermission = async () => "granted";
    } as unknown as NotificationApi;
    const running = startMainApp(
      {},
      {
        doc,
        save: () => {},
        random: () => 0,
        parts: {
          bridge: ({ $, S, current }) =>
            createDesktopBridge({
              S,
              current,
              els: $,
              doc,
              shell,
              win: windowHandle(shell, "main"),
              delay: (ms) => new Promise((ok) => setTimeout(ok, ms)),
              storage: () => ({ getItem: () => "1", setItem: () => {} }),
              notifications: () => granted,
              isMac: false,
              trayImage: async () => [1],
              warn: () => {},
            }),
        },
      },
    );
    return { shell, doc, S: running.api.S, settle: () => vi.advanceTimersByTimeAsync(10) };
  }

  it("builds 13 entries, and a pause at 14:00 shows until 15:00 and offers Resume at once", async () => {
    const a = start(at("14:00"));
    await a.settle();
    const tips = () => a.shell.calls.filter(([c]) => c === "plugin:tray|set_tooltip" || c === "plugin:tray|new");
    expect(a.shell.menu()).toEqual([
      "Show Pelliwig",
      "---",
      "[x] Zaduz: Stretch",
      "[x] Vozi: Drink water",
      "[x] Rarod: Rest your eyes",
      "[x] Dided: Sit up tall",
      "[x] Vara: Wind down",
      "---",
      "Start focus time",
      "Pause for 1 hour",
      "---",
      "[x] Open when I log in",
      "Quit Pelliwig",
    ]);
    const clicked = Date.now();
    a.shell.click("Pause for 1 hour");
    await a.settle();
    expect(a.S.pausedUntil).toBe(clicked + 60 * MIN);
    expect(a.shell.menu()).toContain("Resume reminders");
    const last = tips().at(-1)![1] as { tooltip: string };
    expect(last.tooltip).toBe("Paused until " + formatTime(at("15:00")));
    expect(formatTime(at("15:00"))).toMatch(/^(3:00\sPM|15:00)$/);
    a.shell.click("Resume reminders");
    await a.settle();
    expect(a.S.pausedUntil).toBe(0);
  });

  it("the 30 s updates send nothing while nothing the tray shows changed", async () => {
    const a = start(at("10:00"));
    await a.settle();
    await vi.advanceTimersByTimeAsync(1_000);
    a.shell.calls = [];
    // Ten updates; the title counts down, but only a Mac shows it.
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(a.shell.calls.filter(([c]) => /^plugin:(menu|tray|resources)\|/.test(c))).toEqual([]);
  });

  it("a wuggle's item flips it and the settings switch with it; the focus entry starts and ends focus time", async () => {
    const a = start(at("10:00"));
    await a.settle();
    // Flipped before Settings was ever opened: its switch is built off.
    a.shell.click("Vozi: Drink water");
    await a.settle();
    expect(a.S.b.water.on).toBe(false);
    expect(a.shell.menu()).toContain("[ ] Vozi: Drink water");
    a.doc.getElementById("settingsBtn")!.click();
    const sw = a.doc.getElementById("on-water") as HTMLInputElement;
    expect(sw.checked).toBe(false);
    const clicked = Date.now();
    a.shell.click("Vozi: Drink water");
    await a.settle();
    expect(a.S.b.water.on).toBe(true);
    expect(sw.checked).toBe(true);
    expect(a.S.b.water.next).toBe(clicked + 45 * MIN);

    a.shell.click("Start focus time");
    await a.settle();
    expect(a.S.focus.on).toBe(true);
    expect(a.shell.menu()).toContain("End focus time");
    a.shell.click("End focus time");
    await a.settle();
    expect(a.S.focus.on).toBe(false);
    // Ended from the tray, the welcome-back card comes up as a real card with its pop-up.
    expect(a.shell.names()).toContain("unminimize");
  });
});
