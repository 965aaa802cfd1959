// The memo form and list on the settings page, and memos as the engine calls them. Memo text and
// ids are the user's: they only ever go into the page as text or attribute values set through the
// DOM, and ids are compared as strings, never put into a selector.

import { isoDate, isoDayPattern, isoDayStart, pad2, timePattern, weekOrder, weekdayNames } from "./calendar";
import type { AppContext, MemoPart } from "./app-context";
import { describeMemo, fireMemos, memoShowKey, nextMemo } from "./memos";
import { dayWord } from "./schedule";
import { toggleDay } from "./settings";
import { normaliseMemo, type MemoEntry } from "./state";
import { parseTypedTime, timeFieldAttrs } from "./timefield";
import { elementMaker, formatTime } from "./ui";

/** A memo being written or edited; `times` may hold empty or half-typed texts. */
export interface MemoDraft {
  id?: string;
  text: string;
  mode: "once" | "weekly";
  date: string;
  days: number[];
  times: string[];
  on: boolean;
}

/** 15 minutes from now, minutes rounded down to a multiple of 5. */
export function defaultMemoTime(now: number): string {
  const d = new Date(now + 900_000);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes() - (d.getMinutes() % 5))}`;
}

export function newMemoDraft(now: number): MemoDraft {
  return { text: "", mode: "once", date: isoDate(now), days: [], times: [defaultMemoTime(now)], on: true };
}

/**
 * Checks a draft (text already trimmed) and returns the first problem, or the times to store:
 * the valid ones, each once, in draft order.
 */
export function checkDraft(draft: MemoDraft): { error: string } | { times: string[] } {
  const times = [...new Set(draft.times.filter((t) => timePattern.test(t)))];
  if (draft.text === "") return { error: "Write a message for Memo to show." };
  if (times.length === 0) return { error: "Add at least one time." };
  if (draft.mode === "weekly" && draft.days.length === 0) return { error: "Pick at least one day." };
  if (draft.mode === "once" && !isoDayPattern.test(draft.date)) return { error: "Pick a date." };
  return { times };
}

const pressed = (on: boolean) => (on ? "true" : "false");

/** The data attributes, each holding the memo's id, of the controls in a memo list entry. */
const listControls = ["mon", "medit", "mtry", "mweekly", "mrm"] as const;

export function memosPart(app: AppContext): MemoPart {
  const el = elementMaker(app.doc);
  const { S, $ } = app;
  const now = () => app.clock.now();
  let memoDraft: MemoDraft = newMemoDraft(now());
  let pendingDelete: string | null = null;
  /** The form is filled when the settings page first opens; until then only the draft is kept. */
  let formBuilt = false;

  const deleteLabel = (id: string) => (pendingDelete === id ? "Tap again to delete" : "Delete");
  const byMemoId = (id: string | undefined) => (id === undefined ? undefined : S.memos.find((m) => m.id === id));
  /** A Delete button's text, and its name with the memo it deletes. */
  function showDelete(b: HTMLElement, id: string): void {
    const label = deleteLabel(id);
    b.textContent = label;
    b.setAttribute("aria-label", `${label}: ${String(byMemoId(id)?.text ?? "")}`);
  }

  function renderMemoForm(): void {
    $.memoFormTitle.textContent = memoDraft.id !== undefined ? "Edit memo" : "New memo";
    $.memoText.value = memoDraft.text;
    for (const b of app.doc.querySelectorAll<HTMLElement>("[data-mmode]")) {
      b.setAttribute("aria-pressed", pressed(b.dataset.mmode === memoDraft.mode));
    }
    $.memoDateRow.hidden = memoDraft.mode !== "once";
    $.memoDays.hidden = memoDraft.mode !== "weekly";
    $.memoDate.value = memoDraft.date;
    $.memoDate.min = isoDate(now());
    $.memoDays.replaceChildren(
      ...weekOrder.map((d) =>
        el(
          "button",
          { type: "button", "data-mday": String(d), "aria-pressed": pressed(memoDraft.days.includes(d)) },
          weekdayNames[d],
        ),
      ),
    );
    const times: Node[] = [el("span", {}, "At")];
    memoDraft.times.forEach((t, i) => {
      const field = el("input", {
        ...timeFieldAttrs,
        "data-mtime": String(i),
        "aria-label": `Memo time ${i + 1}`,
      });
      field.value = t;
      // A time and its remove button stay together when the row wraps.
      const pair = el("span", { class: "mtime" }, field);
      if (memoDraft.times.length > 1) {
        const attrs = {
          type: "button",
          class: "xbtn",
          "data-mdel": String(i),
          "aria-label": `Remove memo time ${i + 1}`,
        };
        pair.append(el("button", attrs, "×"));
      }
      times.push(pair);
    });
    times.push(el("button", { type: "button", class: "small", id: "memoAddTime" }, "+ Add a time"));
    $.memoTimes.replaceChildren(...times);
    $.memoCancel.hidden = memoDraft.id === undefined;
    $.memoErr.textContent = "";
  }

  function saveMemo(): void {
    memoDraft.text = $.memoText.value.trim();
    const checked = checkDraft(memoDraft);
    if ("error" in checked) {
      $.memoErr.textContent = checked.error;
      return;
    }
    // Ids in use by the other memos, so a new memo never takes one of theirs.
    const taken = new Set(S.memos.filter((m) => m.id !== memoDraft.id).map((m) => m.id));
    const memo = normaliseMemo({ ...memoDraft, times: checked.times, id: memoDraft.id }, now(), taken);
    const at = S.memos.findIndex((m) => m.id === memo.id);
    if (at >= 0) S.memos[at] = memo;
    else S.memos.push(memo);
    memoDraft = newMemoDraft(now());
    renderMemoForm();
    app.commit();
  }

  /**
   * A new draft nobody has started on follows the calendar: in a program left running for days,
   * a memo typed with only a time must not land on the day the program started.
   */
  function freshenDraft(): void {
    const t = now();
    const active = app.doc.activeElement;
    const inForm = active !== null && ($.memoTimes.contains(active) || active === $.memoDate);
    if (memoDraft.id === undefined && memoDraft.text === "" && !inForm) {
      memoDraft = newMemoDraft(t);
      if (formBuilt) renderMemoForm();
    } else {
      $.memoDate.min = isoDate(t);
    }
  }

  function describe(m: MemoEntry): string {
    try {
      return describeMemo(m, now(), formatTime, weekdayNames);
    } catch {
      return "";
    }
  }

  /** The list control the keyboard is on, by its data attribute and memo id, to find it again after a rebuild. */
  function focusedListControl(): [name: string, id: string] | null {
    const active = app.doc.activeElement as HTMLElement | null;
    if (!active || !$.memoList.contains(active)) return null;
    for (const name of listControls) {
      const id = active.dataset[name];
      if (id !== undefined) return [name, id];
    }
    return null;
  }

  function renderMemoList(): void {
    const list = $.memoList;
    const focused = focusedListControl();
    buildMemoList(list);
    if (focused === null) return;
    const [name, id] = focused;
    for (const control of list.querySelectorAll<HTMLElement>(`[data-${name}]`)) {
      if (control.dataset[name] === id) control.focus();
    }
  }

  function buildMemoList(list: HTMLElement): void {
    if (S.memos.length === 0) {
      list.replaceChildren(
        el("li", { class: "empty" }, "No memos yet. Write one above and Memo will pop up at the times you choose."),
      );
      return;
    }
    const t = now();
    list.replaceChildren(
      ...S.memos.map((m) => {
        const id = String(m.id);
        const n = nextMemo(S.memos, t, m);
        const finished = m.mode !== "weekly" && n === null;
        const state = !m.on
          ? " · switched off"
          : finished
            ? " · finished"
            : n
              ? ` · next ${dayWord(n.at, t)} at ${formatTime(n.at)}`
              : " · no time in the coming week";
        const text = String(m.text);
        const sw = el("input", { type: "checkbox", "data-mon": id, "aria-label": `Memo on: ${text}` });
        sw.checked = m.on;
        const buttons = [
          el("button", { type: "button", class: "small", "data-medit": id, "aria-label": `Edit: ${text}` }, "Edit"),
          el("button", { type: "button", class: "small", "data-mtry": id, "aria-label": `Try it: ${text}` }, "Try it"),
        ];
        if (m.mode !== "weekly") {
          buttons.push(
            el(
              "button",
              { type: "button", class: "small", "data-mweekly": id, "aria-label": `Repeat every week: ${text}` },
              "Repeat every week",
            ),
          );
        }
        const del = el("button", { type: "button", class: "small", "data-mrm": id });
        showDelete(del, id);
        buttons.push(del);
        const li = el(
          "li",
          {},
          el("span", { class: "mt" }, String(m.text)),
          el("label", { class: "switch", title: "Turn this memo on or off" }, sw, el("span")),
          el("span", { class: "ms" }, describe(m) + state),
          el("span", { class: "ma" }, ...buttons),
        );
        if (!m.on || finished) li.className = "off";
        return li;
      }),
    );
  }

  function onInput(e: Event): void {
    const t = e.target;
    if (t === $.memoText) memoDraft.text = $.memoText.value;
    else if (t === $.memoDate) memoDraft.date = $.memoDate.value;
    else if (t instanceof HTMLInputElement && t.dataset.mtime !== undefined) {
      const i = Number(t.dataset.mtime);
      // What is typed counts once it reads as a time; "25:00" is none, whatever its shape.
      if (Number.isInteger(i) && i >= 0 && i < memoDraft.times.length)
        memoDraft.times[i] = parseTypedTime(t.value) ?? "";
    }
  }

  function onChange(e: Event): void {
    const t = e.target;
    if (!(t instanceof HTMLInputElement) || t.dataset.mon === undefined) return;
    const m = byMemoId(t.dataset.mon);
    if (!m) return;
    m.on = t.checked;
    app.commit();
  }

  function onClick(e: Event): void {
    const b = e.target instanceof Element ? e.target.closest<HTMLElement>("button") : null;
    if (!b) return;
    const d = b.dataset;
    if (d.mmode !== undefined) {
      if (d.mmode !== "once" && d.mmode !== "weekly") return;
      memoDraft.mode = d.mmode;
      if (memoDraft.mode === "weekly" && memoDraft.days.length === 0) memoDraft.days = [new Date(now()).getDay()];
      renderMemoForm();
    } else if (d.mday !== undefined) {
      toggleDay(memoDraft.days, Number(d.mday));
      renderMemoForm();
    } else if (d.mdel !== undefined) {
      memoDraft.times.splice(Number(d.mdel), 1);
      renderMemoForm();
    } else if (b.id === "memoAddTime") {
      const last = memoDraft.times[memoDraft.times.length - 1];
      memoDraft.times.push(last ? last : "09:00");
      renderMemoForm();
    } else if (b.id === "memoSave") {
      saveMemo();
    } else if (b.id === "memoCancel") {
      memoDraft = newMemoDraft(now());
      renderMemoForm();
    } else if (d.medit !== undefined) {
      const m = byMemoId(d.medit);
      if (!m) return;
      memoDraft = JSON.parse(JSON.stringify(m)) as MemoDraft;
      renderMemoForm();
      $.memoText.focus();
    } else if (d.mtry !== undefined) {
      app.sound.unlockAudio();
      app.cards.showCard(memoShowKey(d.mtry, "preview"), true);
    } else if (d.mweekly !== undefined) {
      const m = byMemoId(d.mweekly);
      if (!m) return;
      const day = isoDayStart(m.date);
      m.mode = "weekly";
      m.days = [(day ?? new Date(now())).getDay()];
      app.commit();
    } else if (d.mrm !== undefined) {
      const id = d.mrm;
      if (pendingDelete === id) {
        const at = S.memos.findIndex((m) => m.id === id);
        if (at >= 0) S.memos.splice(at, 1);
        pendingDelete = null;
        app.commit();
        return;
      }
      const armed = pendingDelete;
      pendingDelete = id;
      for (const other of $.memoList.querySelectorAll<HTMLElement>("[data-mrm]")) {
        if (armed !== null && other.dataset.mrm === armed) showDelete(other, armed);
      }
      showDelete(b, id);
    } else if (d.goto === "memos") {
      freshenDraft();
      app.showSettings(true);
      $.memos.scrollIntoView();
    }
  }

  return {
    attach() {
      app.doc.addEventListener("input", onInput);
      app.doc.addEventListener("change", onChange);
      app.doc.addEventListener("click", onClick);
      $.settingsBtn.addEventListener("click", freshenDraft);
      memoDraft = newMemoDraft(now());
    },
    buildForm() {
      formBuilt = true;
      renderMemoForm();
    },
    freshenDraft,
    fireMemos(occurrences) {
      fireMemos(
        S,
        now(),
        {
          persist: app.persist,
          show: (key) => app.cards.showCard(key),
          isWaiting: (key) => app.cards.isQueuedOrShowing(key),
        },
        occurrences,
      );
    },
    nextMemo: () => nextMemo(S.memos, now()),
    renderMemoList,
  };
}
