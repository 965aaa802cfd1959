// The welcome tour: six steps laid over the app, once per user and device and again from
// "Show the tour". Its working-hours step keeps no settings of its own: it sets the settings
// page's own controls and fires their events, so every change is stored and saved exactly as
// if it had been made there. The tour closes only by Skip or Start.

import { artWithClip, rowArtIds } from "./art";
import { weekOrder } from "./calendar";
import type { PageElements } from "./ids";
import { installInfo, promptInstall, type InstallInfo } from "./install";
import { timeFieldAttrs } from "./timefield";
import { elementMaker, type ElementMaker } from "./ui";

export type TourElements = Pick<
  PageElements,
  | "tour"
  | "tourBody"
  | "tourDots"
  | "tourSkip"
  | "tourBack"
  | "tourNext"
  | "workOn"
  | "workStart"
  | "workEnd"
  | "workDays"
>;

/** The alert permission helpers of the desktop bridge. */
export interface TourAlerts {
  permissionState(): string;
  alertsStatusText(): string;
  requestAlerts(): Promise<unknown>;
}

export interface TourInstall {
  installInfo(): InstallInfo;
  promptInstall(): Promise<unknown>;
}

export interface TourOptions {
  el: TourElements;
  alerts: TourAlerts;
  install?: TourInstall;
  /** The page's local storage; may throw. */
  storage?: () => Pick<Storage, "getItem" | "setItem">;
}

export interface Tour {
  showTour(userId: string): void;
  tourSeen(userId: string): boolean;
}

export const tourKey = (userId: string): string => "pelliwig-tour:" + userId;

/** Day labels by weekday number, 0 = Sunday. */
export const tourDayNames: readonly string[] = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

/** A wuggle's drawing with clip ids "tclip" + n, apart from every other drawing on the page. */
export function tourArt(id: string, n: number): string {
  return artWithClip(id, "tclip" + n);
}

export const tourCast: ReadonlyArray<readonly [color: string, name: string, text: string]> = [
  ["#ef4b3c", "Zaduz", "reminds you to stretch"],
  ["#2f8fe0", "Vozi", "reminds you to drink water"],
  ["#7a5bd6", "Rarod", "helps you rest your eyes"],
  ["#e9a400", "Dided", "checks you're sitting up tall"],
  ["#0f9b8e", "Vara", "tells you when to wind down"],
  ["#f28c28", "Memo", "shows reminders you write yourself"],
];

/** What a step reads when it is built. */
interface StepContext {
  make: ElementMaker;
  el: TourElements;
  alerts: TourAlerts;
  install: TourInstall;
}

type Step = (c: StepContext) => Node[];

function artRow(c: StepContext, first: number): HTMLElement {
  const row = c.make("div", { class: "tchars" });
  row.innerHTML = rowArtIds.map((id, i) => tourArt(id, first + i)).join("");
  return row;
}

const note = (c: StepContext, text: string, attrs: Record<string, string> = {}) =>
  c.make("p", { class: "hnote", ...attrs }, text);

const settingsDay = (el: TourElements, day: string): HTMLElement | null =>
  el.workDays.querySelector<HTMLElement>(`[data-wday="${day}"]`);

export const tourSteps: readonly Step[] = [
  (c) => [
    artRow(c, 0),
    c.make("h2", {}, "Welcome to Pelliwig!"),
    c.make(
      "p",
      {},
      "Little friends who pop up through the day to nudge you to look after yourself. This takes about a minute.",
    ),
  ],
  (c) => [
    c.make("h2", {}, "Meet the wuggles"),
    c.make(
      "ul",
      { class: "tlist" },
      ...tourCast.map(([color, name, text]) =>
        c.make(
          "li",
          {},
          c.make("span", { class: "tdot", style: `background:${color}` }),
          c.make("span", {}, c.make("b", {}, name), " " + text),
        ),
      ),
    ),
    c.make(
      "p",
      {},
      "When a wuggle pops up, press ",
      c.make("b", {}, "Done!"),
      " to grow your streak, ",
      c.make("b", {}, "Skip"),
      " if not now, or ",
      c.make("b", {}, "Snooze"),
      " for 5 minutes.",
    ),
  ],
  (c) => {
    const time = (id: string, value: string, name: string) => {
      const input = c.make("input", { ...timeFieldAttrs, id, "aria-label": name });
      input.value = value;
      return input;
    };
    return [
      c.make("h2", {}, "When do you work?"),
      c.make("p", {}, "The wuggles only pop up in your working hours, and nap the rest of the time."),
      c.make(
        "div",
        { class: "hrow" },
        c.make("label", { for: "tStart" }, "From"),
        time("tStart", c.el.workStart.value, "Working hours from"),
        c.make("label", { for: "tEnd" }, "to"),
        time("tEnd", c.el.workEnd.value, "Working hours to"),
      ),
      c.make(
        "div",
        { class: "days", id: "tDays", role: "group", "aria-label": "Working days" },
        ...weekOrder.map((d) =>
          c.make(
            "button",
            {
              type: "button",
              "data-tday": String(d),
              "aria-pressed": settingsDay(c.el, String(d))?.getAttribute("aria-pressed") === "true" ? "true" : "false",
            },
            tourDayNames[d],
          ),
        ),
      ),
      note(c, "You can change this, and how often each wuggle pops up, in Settings."),
    ];
  },
  (c) => [
    c.make("h2", {}, "Turn on alerts"),
    c.make("p", {}, "So the wuggles can nudge you even when Pelliwig is behind other windows."),
    note(c, c.alerts.alertsStatusText(), { id: "tAlertText" }),
    ...(c.alerts.permissionState() === "default"
      ? [c.make("button", { type: "button", class: "primary", id: "tAlertBtn" }, "Turn on alerts")]
      : []),
  ],
  (c) => {
    const info = c.install.installInfo();
    return [
      c.make("h2", {}, "Keep them close"),
      c.make("p", {}, info.text),
      ...(info.button
        ? [c.make("button", { type: "button", class: "primary", id: "tInstallBtn" }, "Install Pelliwig")]
        : []),
      note(c, "For now the wuggles keep time while Pelliwig is open, so keep it open (or minimised) while you work."),
    ];
  },
  (c) => [
    artRow(c, 10),
    c.make("h2", {}, "You're all set!"),
    c.make(
      "p",
      {},
      "Tap any wuggle on the shelf to see their reminder now. You can see this tour again from Settings.",
    ),
  ],
];

const last = tourSteps.length - 1;

export function nextLabel(step: number): string {
  return step === 0 ? "Let’s go" : step === last ? "Start" : "Next";
}

export function createTour(o: TourOptions): Tour {
  const { el } = o;
  const doc = el.tour.ownerDocument;
  const storage = o.storage ?? (() => doc.defaultView!.localStorage);
  const c: StepContext = {
    make: elementMaker(doc),
    el,
    alerts: o.alerts,
    install: o.install ?? { installInfo, promptInstall },
  };
  let step = 0;

  function fire(target: HTMLElement, type: string): void {
    const EventOf = doc.defaultView?.Event ?? Event;
    target.dispatchEvent(new EventOf(type, { bubbles: true }));
  }

  function render(): void {
    el.tourBody.replaceChildren(...tourSteps[step](c));
    el.tourDots.replaceChildren(...tourSteps.map((_, i) => c.make("i", i === step ? { class: "on" } : {})));
    el.tourBack.hidden = step === 0;
    el.tourSkip.hidden = step === last;
    el.tourNext.textContent = nextLabel(step);
    const alertBtn = el.tourBody.querySelector<HTMLElement>("#tAlertBtn");
    if (alertBtn)
      alertBtn.onclick = () =>
        void o.alerts
          .requestAlerts()
          .catch(() => undefined)
          .then(render);
    const installBtn = el.tourBody.querySelector<HTMLElement>("#tInstallBtn");
    if (installBtn)
      installBtn.onclick = () =>
        void c.install
          .promptInstall()
          .catch(() => undefined)
          .then(render);
    el.tourNext.focus();
  }

  /** A time typed in the tour goes into the settings' field, and working hours come on. */
  function onChange(e: Event): void {
    const from = e.target as HTMLInputElement | null;
    const into = from?.id === "tStart" ? el.workStart : from?.id === "tEnd" ? el.workEnd : null;
    if (!from || !into) return;
    into.value = from.value;
    fire(into, "change");
    if (!el.workOn.checked) {
      el.workOn.checked = true;
      fire(el.workOn, "change");
    }
  }

  /** A tour day button presses the settings' one and then reads what it says. */
  function onClick(e: Event): void {
    const day = (e.target as Element | null)?.closest?.<HTMLElement>("[data-tday]");
    if (!day || !el.tour.contains(day)) return;
    const theirs = settingsDay(el, day.dataset.tday ?? "");
    theirs?.click();
    day.setAttribute("aria-pressed", theirs?.getAttribute("aria-pressed") ?? "false");
  }

  function finish(userId: string): void {
    el.tour.hidden = true;
    doc.body.classList.remove("touring");
    try {
      storage().setItem(tourKey(userId), "1");
    } catch {
      // without the flag the tour opens again at the next start
    }
  }

  function showTour(userId: string): void {
    step = 0;
    el.tour.onchange = onChange;
    el.tour.onclick = onClick;
    el.tourNext.onclick = () => {
      if (step === last) finish(userId);
      else {
        step++;
        render();
      }
    };
    el.tourBack.onclick = () => {
      if (step > 0) step--;
      render();
    };
    el.tourSkip.onclick = () => finish(userId);
    el.tour.hidden = false;
    doc.body.classList.add("touring");
    render();
  }

  function tourSeen(userId: string): boolean {
    try {
      return !!storage().getItem(tourKey(userId));
    } catch {
      return true;
    }
  }

  return { showTour, tourSeen };
}
