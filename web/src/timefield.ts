// Time-of-day fields: plain text fields that take a time typed as a person types it (0930, 9:30,
// 930, 17:45, 5pm) and step with the arrow keys. The engine's own time field ignores digits typed
// into it while empty and, typed quickly, never moves on from the hours. What they hold once
// typed is always "HH:MM", the form the state keeps.

import { pad2 } from "./calendar";

/** The attributes of every time field. */
export const timeFieldAttrs = {
  type: "text",
  class: "timein time",
  inputmode: "numeric",
  autocomplete: "off",
  spellcheck: "false",
  maxlength: "8",
} as const;

const timeFieldSelector = "input.time";

/** Hours, an optional separator and minutes, then an optional am/pm. */
const typedShape = /^(\d{1,2})(?:[:.h ]?(\d{2})|[:.h ](\d))?\s*(?:([ap])\.?m?\.?)?$/;
const digitsOnly = /^(\d{1,2}?)(\d{2})$/;

/** A typed time as "HH:MM", or null when it is no time of day. */
export function parseTypedTime(text: string): string | null {
  const t = text.trim().toLowerCase();
  // Three or four digits: the last two are the minutes (930, 0930, 1745).
  const m = digitsOnly.exec(t) ?? typedShape.exec(t);
  if (!m) return null;
  let hours = Number(m[1]);
  const minutes = Number(m[2] ?? m[3] ?? 0);
  const half = m[4];
  if (half) {
    if (hours < 1 || hours > 12) return null;
    hours = (hours % 12) + (half === "p" ? 12 : 0);
  }
  if (hours > 23 || minutes > 59) return null;
  return `${pad2(hours)}:${pad2(minutes)}`;
}

export type TimePart = "hours" | "minutes";

/** The time ("HH:MM") with one part moved by `by`, wrapping within it as a clock does. */
export function stepTime(time: string, part: TimePart, by: number): string {
  let [h, m] = time.split(":").map(Number);
  if (part === "hours") h = (((h + by) % 24) + 24) % 24;
  else m = (((m + by) % 60) + 60) % 60;
  return `${pad2(h)}:${pad2(m)}`;
}

/**
 * The part under the caret of what the field shows: before or at the separator the hours, after
 * it the minutes; with no separator typed yet, the minutes. An empty field starts with the hours.
 */
export function partAt(text: string, caret: number): TimePart {
  if (text.trim() === "") return "hours";
  const sep = text.search(/[:.h ]/);
  return sep >= 0 && caret <= sep ? "hours" : "minutes";
}

function isTimeField(target: EventTarget | null): target is HTMLInputElement {
  return (target as Element | null)?.matches?.(timeFieldSelector) === true;
}

function fire(field: HTMLInputElement, type: "input" | "change"): void {
  const Ev = field.ownerDocument.defaultView?.Event ?? Event;
  field.dispatchEvent(new Ev(type, { bubbles: true }));
}

/**
 * The page-wide handling of time fields, attached once: what was typed becomes "HH:MM" before any
 * field's own change listener reads it (and the "input" listeners hear the new value), and what
 * is no time never reaches them; the up and
 * down arrows step the hours or the minutes, and tell the field's listeners as a typed time does.
 */
export function attachTimeFields(doc: Document): void {
  doc.addEventListener(
    "change",
    (e) => {
      const field = e.target;
      if (!isTimeField(field)) return;
      const time = parseTypedTime(field.value);
      // Text that is no time of day ("25:00" has the shape of one) never reaches the field's
      // listeners, so the state keeps its time; an emptied field does, as it always has.
      if (time === null && field.value.trim() !== "") e.stopImmediatePropagation();
      if (time === null || time === field.value) return;
      field.value = time;
      fire(field, "input");
    },
    true,
  );
  doc.addEventListener("keydown", (e) => {
    const field = e.target;
    if (!isTimeField(field) || field.readOnly || field.disabled) return;
    if ((e.key !== "ArrowUp" && e.key !== "ArrowDown") || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    const part = partAt(field.value, field.selectionStart ?? field.value.length);
    const now = parseTypedTime(field.value);
    const by = e.key === "ArrowUp" ? 1 : -1;
    field.value = now === null ? stepTime("00:00", part, by === 1 ? 0 : -1) : stepTime(now, part, by);
    // The stepped part stays selected, so the next arrow steps it again.
    if (part === "hours") field.setSelectionRange(0, 2);
    else field.setSelectionRange(3, 5);
    fire(field, "input");
    fire(field, "change");
  });
}
