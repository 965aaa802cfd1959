// The shelf on the home page: a button per wuggle and Memo, a label with a countdown ring under
// each wuggle, and Memo's chip with the next memo's time. Built once; the render pass writes the
// rings, the chip and each settings card's next-time line.

import { nextArt } from "./art";
import { dayKey, weekdayNames } from "./calendar";
import { frameGrid } from "./motion";
import { cast, memoCharacter, type CastId } from "./cast";
import type { PageElements } from "./ids";
import { dayWord, nextWorkStart, type WuggleSchedule } from "./schedule";
import type { SavedState } from "./state";
import { formatLeft, formatTime, setAttr, setClass, setText } from "./ui";

/** 2π × 22, the ring's circumference, to one decimal. */
export const ringLength = 138.2;

/** The arcs are drawn for the time on this grid, so all the rings that move, move in one frame. */
export const ringStep = frameGrid;

/**
 * The arc's dash offset for the share `f` of the interval still to go. In half-pixel steps (the
 * ring is drawn one unit to the CSS pixel), so a ring is repainted when it visibly moves, not
 * every second; empty and full stay exact.
 */
export function ringOffset(f: number): number {
  const exact = ringLength * (1 - Math.min(1, Math.max(0, f)));
  return exact >= ringLength ? ringLength : Math.round(exact * 2) / 2;
}

/**
 * The next moment after `now` at which the shelf changes by itself: the rings' next grid step, or
 * sooner, an interval countdown's text turning to the next minute down. Wall-clock minutes fall on
 * the grid, so every text that reads the time turns on a step too.
 */
export function shelfTurnsAt(S: SavedState, now: number): number {
  let at = (Math.floor(now / ringStep) + 1) * ringStep;
  for (const m of cast) {
    if (m.daily !== undefined) continue;
    const left = S.b[m.id].next - now;
    // formatLeft shows whole minutes rounded up: "2m" until two minutes or less are left.
    const minutes = Math.ceil(left / 60_000);
    if (minutes >= 1) at = Math.min(at, now + left - (minutes - 1) * 60_000);
  }
  return at;
}

const shelfMembers = [...cast, memoCharacter];

interface Ring {
  id: CastId;
  daily: boolean;
  button: HTMLElement;
  arc: SVGElement;
  text: SVGElement;
  /** The settings card's next-time line and the card, once the settings page is built. */
  next: HTMLElement | null;
  card: HTMLElement | null;
  // What was written last, so an unchanged second writes nothing.
  offset: string;
}

/** What the rings show depends on: whether reminders are held, and working hours. */
export interface RingMoment {
  now: number;
  holding: boolean;
  onDuty: boolean;
}

export interface Shelf {
  /** Finds each wuggle's settings card, which the settings page builds after the shelf. */
  findSettingsCards(): void;
  renderRings(S: SavedState, at: RingMoment): void;
  renderMemoChip(next: { at: number } | null, now: number): void;
}

export function buildShelf(doc: Document, { row, labels }: Pick<PageElements, "row" | "labels">): Shelf {
  row.innerHTML = shelfMembers
    .map(
      (m) =>
        `<button type="button" class="wuggle" data-try="${m.id}" aria-label="Show ${m.name}'s reminder now">` +
        nextArt(m.id) +
        `<span class="zz" aria-hidden="true">z<small>z</small></span></button>`,
    )
    .join("");
  labels.innerHTML =
    cast
      .map(
        (m) =>
          `<div class="lab"><b>${m.name}</b><span>${m.what}</span>` +
          `<svg class="ring" viewBox="0 0 54 54">` +
          `<circle cx="27" cy="27" r="22" fill="none" stroke="var(--line)" stroke-width="6"/>` +
          `<circle id="arc-${m.id}" cx="27" cy="27" r="22" fill="none" stroke="${m.color}" stroke-width="6"` +
          ` stroke-linecap="round" stroke-dasharray="${ringLength}" transform="rotate(-90 27 27)"/>` +
          `<text id="ringt-${m.id}" x="27" y="31.5" text-anchor="middle"></text></svg></div>`,
      )
      .join("") +
    `<div class="lab"><b>${memoCharacter.name}</b><span>${memoCharacter.what}</span>` +
    `<button type="button" class="memonext" id="memoNext" data-goto="memos"></button></div>`;
  const buttons = row.querySelectorAll<HTMLElement>("button.wuggle");
  const rings: Ring[] = cast.map((m, i) => ({
    id: m.id,
    daily: m.daily !== undefined,
    button: buttons[i],
    arc: labels.querySelector<SVGElement>("#arc-" + m.id)!,
    text: labels.querySelector<SVGElement>("#ringt-" + m.id)!,
    next: null,
    card: null,
    offset: "",
  }));
  const memoChip = labels.querySelector<HTMLElement>("#memoNext")!;

  return {
    findSettingsCards() {
      for (const r of rings) {
        r.next = doc.getElementById("next-" + r.id);
        r.card = doc.getElementById("on-" + r.id)?.closest<HTMLElement>(".card") ?? null;
      }
    },
    renderRings(S, at) {
      const workStart = at.onDuty ? 0 : nextWorkStart(S.work, at.now);
      for (const r of rings) renderRing(r, S, at, workStart);
    },
    renderMemoChip(next, now) {
      if (next) {
        const word = dayWord(next.at, now);
        const time = formatTime(next.at);
        setText(memoChip, word === "today" ? time.replace(/\s?[ap]m$/i, "") : weekdayNames[new Date(next.at).getDay()]);
        setAttr(memoChip, "aria-label", "Next memo " + word + " at " + time + ". Open memos");
      } else {
        setText(memoChip, "+");
        setAttr(memoChip, "aria-label", "Add a memo");
      }
    },
  };
}

function renderRing(r: Ring, S: SavedState, { now, holding, onDuty }: RingMoment, workStart: number): void {
  const b = S.b[r.id];
  const left = b.next - now;
  const arcLeft = b.next - Math.floor(now / ringStep) * ringStep;
  const asleep = holding || !onDuty;
  // The daily ring needs a day as well as its switch.
  const active = b.on && (!r.daily || (b.days ?? []).length > 0);
  const offset = String(ringOffset(active ? arcLeft / (b.every * 60_000) : 0));
  const ringText = !active ? "off" : r.daily ? (b.at ?? "") : asleep ? "zzz" : formatLeft(left);
  const resting = active && asleep;
  const nextText = r.daily
    ? dailyNextText(b, now, holding && b.next < S.pausedUntil)
    : intervalNextText(b, now, holding, onDuty, workStart);
  if (offset !== r.offset) {
    r.offset = offset;
    r.arc.style.strokeDashoffset = offset;
  }
  setText(r.text, ringText);
  setClass(r.button, "off", !active);
  setClass(r.button, "sleep", resting);
  setClass(r.card, "sleep", resting);
  setText(r.next, nextText);
}

function dailyNextText(b: WuggleSchedule, now: number, paused: boolean): string {
  if (!b.on) return "Switched off";
  if ((b.days ?? []).length === 0) return "Pick at least one day";
  if (paused) return "Paused";
  const day = dayKey(b.next) === dayKey(now) ? "today" : weekdayNames[new Date(b.next).getDay()];
  return "Next: " + day + " at " + formatTime(b.next);
}

function intervalNextText(
  b: WuggleSchedule,
  now: number,
  holding: boolean,
  onDuty: boolean,
  workStart: number,
): string {
  if (!b.on) return "Switched off";
  if (holding) return "Paused";
  if (onDuty) return "Next at " + formatTime(b.next);
  return workStart !== 0 ? "Back " + dayWord(workStart, now) + " at " + formatTime(workStart) : "Outside working hours";
}
