// The focus card on the home page, and focus time as the rest of the app calls it.

import { welcomeCard } from "./cast";
import { timePattern } from "./calendar";
import type { AppContext, FocusPart } from "./engine/parts";
import {
  collectMissed,
  endFocus,
  focusMinutes,
  focusNoteText,
  focusPhase,
  focusStatusText,
  startFocus,
  type FocusMode,
} from "./focus";
import { formatTime, setAttr, setClass, setProp, setText } from "./ui";

const modes: readonly string[] = ["manual", "timer", "range"];

export function focusPart(app: AppContext): FocusPart {
  const { S, $ } = app;
  const input = (id: string) => $(id) as HTMLInputElement | null;
  const focused = (e: Element | null) => e !== null && app.doc.activeElement === e;
  // The card's markup is fixed: found once, written every second.
  const card = $("focusCard");
  const modeButtons = [...(card?.querySelectorAll<HTMLButtonElement>("[data-fmode]") ?? [])];
  const minButtons = [...(card?.querySelectorAll<HTMLButtonElement>("[data-fmin]") ?? [])];

  function start(): void {
    const refused = startFocus(S, app.clock.now(), app.commit);
    if (refused === null) return;
    const note = $("focusNote");
    if (note) note.textContent = refused;
    const sw = input("focusOn");
    if (sw) sw.checked = false;
  }

  function end(preview: boolean): void {
    endFocus(S, app.clock.now(), preview, {
      commit: app.commit,
      persist: app.persist,
      welcome(missed, asPreview) {
        welcomeCard.missedList = missed;
        app.cards.showCard("welcome", asPreview);
      },
    });
  }

  function renderFocus(): void {
    const now = app.clock.now();
    const f = S.focus;
    const phase = focusPhase(f, now);
    setClass(card, "on", phase === "running");
    setProp(input("focusOn"), "checked", f.on);
    setText($("focusStatus"), focusStatusText(f, now, formatTime));
    for (const b of modeButtons) {
      setAttr(b, "aria-pressed", b.dataset.fmode === f.mode ? "true" : "false");
      setProp(b, "disabled", f.on);
    }
    for (const b of minButtons) {
      setAttr(b, "aria-pressed", Number(b.dataset.fmin) === f.mins ? "true" : "false");
      setProp(b, "disabled", f.on);
    }
    const mins = input("fMins");
    const from = input("fFrom");
    const to = input("fTo");
    for (const field of [mins, from, to]) setProp(field, "disabled", f.on);
    setProp($("fTimer"), "hidden", f.mode !== "timer");
    setProp($("fRange"), "hidden", f.mode !== "range");
    if (mins && !focused(mins) && mins.value !== String(f.mins)) mins.value = String(f.mins);
    if (from && from.value === "" && f.from) from.value = f.from;
    if (to && to.value === "" && f.to) to.value = f.to;
    const note = $("focusNote");
    setText(note, focusNoteText(f, now, note?.textContent ?? "", formatTime));
  }

  function onClick(e: Event): void {
    const button = e.target instanceof Element ? e.target.closest<HTMLElement>("button") : null;
    if (!button || S.focus.on) return;
    const mode = button.dataset.fmode;
    if (mode !== undefined && modes.includes(mode)) {
      S.focus.mode = mode as FocusMode;
      const note = $("focusNote");
      if (note) note.textContent = "";
      app.commit();
      return;
    }
    const mins = button.dataset.fmin;
    if (mins !== undefined) {
      S.focus.mins = focusMinutes(mins);
      app.commit();
    }
  }

  function attach(): void {
    input("focusOn")?.addEventListener("change", (e) => {
      if ((e.target as HTMLInputElement).checked) start();
      else end(true);
    });
    input("fMins")?.addEventListener("change", (e) => {
      S.focus.mins = focusMinutes((e.target as HTMLInputElement).value);
      app.commit();
    });
    for (const [id, field] of [
      ["fFrom", "from"],
      ["fTo", "to"],
    ] as const) {
      input(id)?.addEventListener("change", (e) => {
        const v = (e.target as HTMLInputElement).value;
        if (!timePattern.test(v)) return;
        S.focus[field] = v;
        app.persist();
      });
    }
    app.doc.addEventListener("click", onClick);
  }

  return {
    attach,
    startFocus: start,
    endFocus: end,
    collectMissed: () => collectMissed(S, app.clock.now(), app.persist),
    renderFocus,
  };
}
