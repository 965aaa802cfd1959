// Where the pop-up window goes and how tall it is: pure rules over the monitor's work area and
// the card's height; the bridge (desktop.ts) makes the window calls.

/** Waits before each of the pop-up's three placements. */
export const placementWaits = [60, 300, 800] as const;
export const popUpWidth = 372;
const popUpMaxHeight = 760;

export interface Point {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Monitor {
  scaleFactor: number;
  workArea: { position: Point; size: Size };
}

/** Free room kept between the pop-up and the work area's top and right edges, and below it, in logical pixels. */
const popUpMargin = 16;

/** Where the pop-up's top-left corner goes, in physical pixels: 16 logical pixels in from the work area's top-right. */
export function popUpPosition(m: Monitor): Point {
  const s = m.scaleFactor;
  const { position: p, size } = m.workArea;
  return { x: p.x + size.width - Math.round((popUpWidth + popUpMargin) * s), y: p.y + Math.round(popUpMargin * s) };
}

/**
 * The tallest pop-up, in logical pixels, that the work area holds below its place with the margin
 * free beneath it: a short screen (or a large scale) gets a shorter window whose card scrolls.
 */
export function popUpRoom(m: Monitor): number {
  const s = m.scaleFactor;
  const margin = Math.round(popUpMargin * s);
  return Math.max(0, Math.floor((m.workArea.size.height - 2 * margin) / s));
}

/** The pop-up's height in logical pixels for a card of this full height, within `room`. */
export function popUpHeight(cardHeight: number, room = Number.POSITIVE_INFINITY): number {
  return Math.min(popUpMaxHeight, room, Math.ceil(cardHeight) + 20);
}

/**
 * The card's whole height in CSS pixels, border included: a card cut to its window (it scrolls)
 * counts with all it holds, so the window can grow back to it.
 */
export function cardHeight(el: HTMLElement): number {
  return Math.max(el.offsetHeight, el.scrollHeight + el.offsetHeight - el.clientHeight);
}
