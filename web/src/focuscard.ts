// The focus card on the home page, and focus time as the rest of the app calls it.

import { welcomeCard } from "./cast";
import { timePattern } from "./calendar";
import type { AppContext, FocusPart } from "./app-context";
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
import { formatTime, setAttr, setClass, setProp, setText, typeFields } from "./ui";

const modes: readonly string[] = ["manual", "timer", "range"];

export function focusPart(app: AppContext): FocusPart {
  const { S, $ } = app;
  const focused = (e: Element) => app.doc.activeElement === e;
  // The card's markup is fixed: found once, written every second.
  const modeButtons = [...$.focusCard.querySelectorAll<HTMLButtonElement>("[data-fmode]")];
  const minButtons = [...$.focusCard.querySelectorAll<HTMLButtonElement>("[data-fmin]")];

  function start(): void {
    const refused = startFocus(S, app.clock.now(), app.commit);
    if (refused === null) return;
    $.focusNote.textContent = refused;
    $.focusOn.checked = false;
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

  /** A row of fields, typed the first time it shows. */
  function showRow(row: HTMLElement, shown: boolean): void {
    if (row.hidden !== shown) return;
    if (shown) typeFields(row);
    row.hidden = !shown;
  }

  function renderFocus(): void {
    const now = app.clock.now();
    const f = S.focus;
    const phase = focusPhase(f, now);
    setClass($.focusCard, "on", phase === "running");
    setProp($.focusOn, "checked", f.on);
    setText($.focusStatus, focusStatusText(f, now, formatTime));
    for (const b of modeButtons) {
      setAttr(b, "aria-pressed", b.dataset.fmode === f.mode ? "true" : "false");
      setProp(b, "disabled", f.on);
    }
    for (const b of minButtons) {
      setAttr(b, "aria-pressed", Number(b.dataset.fmin) === f.mins ? "true" : "false");
      setProp(b, "disabled", f.on);
    }
    const { fMins: mins, fFrom: from, fTo: to } = $;
    for (const field of [mins, from, to]) setProp(field, "disabled", f.on);
    showRow($.fTimer, f.mode === "timer");
    showRow($.fRange, f.mode === "range");
    // A field being typed in is the user's until they leave it.
    if (!focused(mins) && mins.value !== String(f.mins)) mins.value = String(f.mins);
    if (!focused(from) && from.value === "" && f.from) from.value = f.from;
    if (!focused(to) && to.value === "" && f.to) to.value = f.to;
    setText($.focusNote, focusNoteText(f, now, $.focusNote.textContent ?? "", formatTime));
  }

  function onClick(e: Event): void {
    const button = e.target instanceof Element ? e.target.closest<HTMLElement>("button") : null;
    if (!button || S.focus.on) return;
    const mode = button.dataset.fmode;
    if (mode !== undefined && modes.includes(mode)) {
      S.focus.mode = mode as FocusMode;
      $.focusNote.textContent = "";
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
    $.focusOn.addEventListener("change", () => {
      if ($.focusOn.checked) start();
      else end(true);
    });
    $.fMins.addEventListener("change", () => {
      S.focus.mins = focusMinutes($.fMins.value);
      app.commit();
    });
    for (const [input, field] of [
      [$.fFrom, "from"],
      [$.fTo, "to"],
    ] as const) {
      input.addEventListener("change", () => {
        const v = input.value;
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
