// The settings page: general switches, working hours and one card per wuggle. The switches and
// working hours are wired at start-up (the tour sets the working hours too); the wuggles' cards
// are built when the page first opens. The render pass writes the changing texts. Every change
// ends in `commit`, except the keep-in-front switch, which only persists.

import { timePattern, weekOrder, weekdayNames } from "./calendar";
import { cast, type CastId, type CastMember } from "./cast";
import type { AppContext, SettingsPart } from "./app-context";
import { clampEvery, everyBounds, nextDue, type WuggleSchedule } from "./schedule";
import { clampTarget } from "./state";
import { timeFieldAttrs } from "./timefield";
import { elementMaker, fillField, setAttr, setProp, type ElementMaker } from "./ui";

/** Switches a weekday in a list: removed when present, else appended at the end. */
export function toggleDay(days: number[], day: number): boolean {
  const at = days.indexOf(day);
  if (at >= 0) {
    // A stored list may hold a day twice: take every copy out.
    for (let i = days.length - 1; i >= 0; i--) if (days[i] === day) days.splice(i, 1);
    return false;
  }
  days.push(day);
  return true;
}

/** Shows the settings page (open) or the home page, and moves the focus to the way back. */
export function showSettings({ $, doc }: Pick<AppContext, "$" | "doc">, open: boolean): void {
  const btn = $.settingsBtn;
  $.home.hidden = open;
  $.settings.hidden = !open;
  btn.hidden = open;
  btn.setAttribute("aria-expanded", open ? "true" : "false");
  doc.defaultView?.scrollTo(0, 0);
  const shell = doc.querySelector(".shell");
  if (shell) shell.scrollTop = 0;
  // WebKitGTK would scroll to the focused button after a caller scrolled on (the memo chip).
  (open ? $.backBtn : btn).focus({ preventScroll: true });
}

function dayButton(
  el: ElementMaker,
  attr: string,
  day: number,
  pressed: boolean,
  extra: Record<string, string> = {},
): HTMLButtonElement {
  return el(
    "button",
    { type: "button", [attr]: String(day), ...extra, "aria-pressed": pressed ? "true" : "false" },
    weekdayNames[day],
  );
}

interface CardFields {
  on: HTMLInputElement;
  /** The daily wuggle's time and day buttons. */
  at?: HTMLInputElement;
  days?: HTMLButtonElement[];
  /** An interval wuggle's minutes. */
  every?: HTMLInputElement;
}

export function settingsPart(app: AppContext): SettingsPart {
  const { S, $ } = app;
  const el = elementMaker(app.doc);
  const now = () => app.clock.now();
  /** Each wuggle's fields on its settings card, kept as the card is built. */
  const fields = new Map<CastId, CardFields>();

  function setTarget(v: unknown): void {
    S.target = clampTarget(v);
    $.targetIn.value = String(S.target);
    app.commit();
  }

  /** A schedule was edited: its next due time follows from the new one, and it shows at once. */
  function rescheduled(s: WuggleSchedule): void {
    s.next = nextDue(s, now());
    app.commit();
  }

  function setEvery(id: string, v: unknown): void {
    const b = S.b[id as CastMember["id"]];
    if (!b) return;
    b.every = clampEvery(v);
    const field = fields.get(id as CastId)?.every;
    if (field) field.value = String(b.every);
    rescheduled(b);
  }

  function workChanged(): void {
    app.engine.workHoursChanged();
    app.commit();
  }

  function buildWorkDays(): void {
    $.workDays.replaceChildren(...weekOrder.map((d) => dayButton(el, "data-wday", d, S.work.days.includes(d))));
    fillWork();
  }

  /** The working hours' controls from the state; a time being typed keeps what is typed. */
  function fillWork(): void {
    for (const btn of $.workDays.querySelectorAll<HTMLElement>("[data-wday]")) {
      setAttr(btn, "aria-pressed", S.work.days.includes(Number(btn.dataset.wday)) ? "true" : "false");
    }
    setProp($.workOn, "checked", S.work.on);
    fillField($.workStart, () => S.work.start);
    fillField($.workEnd, () => S.work.end);
  }

  function nextRow(w: CastMember): HTMLElement {
    return el(
      "div",
      { class: "next" },
      el("span", { id: "next-" + w.id }),
      el("button", { type: "button", class: "small", "data-try": w.id, "aria-label": `Try it: ${w.name}` }, "Try it"),
    );
  }

  function buildCard(w: CastMember): HTMLElement {
    const mini = el("div", { class: "mini" });
    mini.innerHTML = app.nextArt(w.id); // the cast's own drawing
    const on = el("input", { type: "checkbox", id: "on-" + w.id, "aria-label": `${w.name} reminders on` });
    const sw = el("label", { class: "switch", title: `Turn ${w.name} on or off` }, on, el("span"));
    const body = el("div", {}, el("h3", {}, `${w.name}: ${w.what}`, sw), el("p", {}, w.desc ?? ""));
    if (w.daily) {
      const at = el("input", { ...timeFieldAttrs, id: "at-" + w.id, "aria-label": `${w.name} at` });
      const days = weekOrder.map((d) => dayButton(el, "data-day", d, false, { "data-id": w.id }));
      fields.set(w.id, { on, at, days });
      body.append(
        el("div", { class: "every" }, el("label", { for: "at-" + w.id }, "At"), at),
        el("div", { class: "days", role: "group", "aria-label": `${w.name}: which days` }, ...days),
        nextRow(w),
      );
    } else {
      const [lo, hi] = everyBounds;
      const every = el("input", {
        type: "number",
        id: "ev-" + w.id,
        inputmode: "numeric",
        min: String(lo),
        max: String(hi),
        step: "5",
        "aria-label": `${w.name}: every how many minutes`,
      });
      fields.set(w.id, { on, every });
      body.append(
        el(
          "div",
          { class: "every" },
          el("label", { for: "ev-" + w.id }, "Every"),
          el(
            "div",
            { class: "stepper" },
            el(
              "button",
              { type: "button", "data-step": "-5", "data-id": w.id, "aria-label": `${w.name}: 5 minutes less` },
              "−",
            ),
            every,
            el(
              "button",
              { type: "button", "data-step": "5", "data-id": w.id, "aria-label": `${w.name}: 5 minutes more` },
              "+",
            ),
          ),
          el("span", {}, "minutes"),
        ),
        nextRow(w),
      );
    }
    return el("div", { class: w.daily ? "card wide" : "card" }, mini, body);
  }

  /** The cards' controls from the state; a field being typed in keeps what is typed. */
  function fillCards(): void {
    for (const [id, f] of fields) {
      const b = S.b[id];
      setProp(f.on, "checked", b.on);
      if (f.at) fillField(f.at, () => S.b[id].at ?? "");
      for (const btn of f.days ?? []) {
        setAttr(btn, "aria-pressed", (b.days ?? []).includes(Number(btn.dataset.day)) ? "true" : "false");
      }
      if (f.every) fillField(f.every, () => String(S.b[id].every));
    }
  }

  function attachCards(): void {
    for (const [id, f] of fields) {
      const { on, at, every } = f;
      on.addEventListener("change", () => {
        const s = S.b[id];
        s.on = on.checked;
        rescheduled(s);
      });
      at?.addEventListener("change", () => {
        if (!timePattern.test(at.value)) return;
        const s = S.b[id];
        s.at = at.value;
        rescheduled(s);
      });
      every?.addEventListener("change", () => setEvery(id, Number(every.value)));
    }
  }

  function attachWork(): void {
    $.workOn.addEventListener("change", () => {
      S.work.on = $.workOn.checked;
      workChanged();
    });
    for (const [input, field] of [
      [$.workStart, "start"],
      [$.workEnd, "end"],
    ] as const) {
      input.addEventListener("change", () => {
        const v = input.value;
        if (!timePattern.test(v)) return;
        S.work[field] = v;
        workChanged();
      });
    }
  }

  /** The page-wide click dispatcher of the home and settings screens. */
  function onClick(e: Event): void {
    const from = e.target instanceof Element ? e.target : null;
    if (!from) return;
    const wday = from.closest<HTMLElement>("[data-wday]");
    if (wday) {
      const on = toggleDay(S.work.days, Number(wday.dataset.wday));
      wday.setAttribute("aria-pressed", on ? "true" : "false");
      workChanged();
      return;
    }
    const day = from.closest<HTMLElement>("[data-day]");
    if (day) {
      const b = S.b[day.dataset.id as CastMember["id"]];
      if (!b || !Array.isArray(b.days)) return;
      const on = toggleDay(b.days, Number(day.dataset.day));
      day.setAttribute("aria-pressed", on ? "true" : "false");
      rescheduled(b);
      return;
    }
    const step = from.closest<HTMLElement>("[data-step]");
    if (step) {
      const id = step.dataset.id ?? "";
      const b = S.b[id as CastMember["id"]];
      if (b) setEvery(id, b.every + Number(step.dataset.step));
      return;
    }
    const tstep = from.closest<HTMLElement>("[data-tstep]");
    if (tstep) {
      setTarget(S.target + Number(tstep.dataset.tstep));
      return;
    }
    const tryIt = from.closest<HTMLElement>("[data-try]");
    if (tryIt) {
      app.sound.unlockAudio();
      app.cards.showCard(tryIt.dataset.try ?? "", true);
    }
  }

  function attachGeneral(): void {
    $.settingsBtn.addEventListener("click", () => app.showSettings(true));
    $.backBtn.addEventListener("click", () => app.showSettings(false));
    $.hatsOn.addEventListener("change", () => {
      S.hats = $.hatsOn.checked;
      app.commit();
    });
    $.targetIn.addEventListener("change", () => setTarget($.targetIn.value));
    $.frontOn.addEventListener("change", () => {
      S.front = $.frontOn.checked;
      app.persist();
      void Promise.resolve(app.bridge.setOnTop(S.front)).catch(() => {});
    });
    $.soundOn.addEventListener("change", () => {
      S.sound = $.soundOn.checked;
      app.sound.unlockAudio();
      app.commit();
      if (S.sound) app.sound.chime();
    });
  }

  return {
    attach() {
      buildWorkDays();
      attachWork();
      app.doc.addEventListener("click", onClick);
    },
    buildCards() {
      $.grid.replaceChildren(...cast.map(buildCard));
      fillCards();
      attachCards();
    },
    attachGeneral,
    refill() {
      fillWork();
      fillCards();
    },
  };
}
