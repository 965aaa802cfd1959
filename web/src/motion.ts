// When the drawings move. Every animated part of an inline drawing costs a repaint per frame in
// WebKitGTK's software path, so the wuggles move in full only while someone is looking: a while
// after the page starts, after input, focus or a change that shows something new. Then they rest
// in place, one of them blinking now and then; nothing moves while the window is unfocused or
// hidden. A reminder card rests the same way (nobody may be there to answer it), except that it
// keeps its motion and blinks while the window is unfocused: it is up to be seen.

/** How long full motion lasts after the last sign that someone is looking. */
export const motionWindow = 15_000;

/** The resting wuggles' sign of life: one blink at least 7 to 11 seconds after the last (each
 *  blink is two painted frames, a fixed price in the software path). */
export const blinkGapMin = 7_000;
export const blinkGapMax = 11_000;
/** How long a resting wuggle's eyes stay shut. */
export const blinkLength = 150;
/**
 * The rings move, and the resting blinks shut the eyes, on this grid of the clock: one painted
 * frame then shows both, where a blink off the grid would paint a frame of its own.
 */
export const frameGrid = 5_000;

/** `full`: the stylesheet's motion as designed; `still`: paused in place, with a blink in turn;
 *  `paused`: nothing moves (the window is hidden, or unfocused with no card up). */
export type Motion = "full" | "still" | "paused";

export interface Looking {
  /** The window has the keyboard focus. */
  focused: boolean;
  /** The page is shown (not hidden, not minimised). */
  visible: boolean;
  /** A reminder card is up: it moves and blinks whether or not the window has the focus. */
  card?: boolean;
}

/** The motion at `now`, `lastWake` being the last start, input, focus or new sight. */
export function motionAt(now: number, lastWake: number, looking: Looking): Motion {
  if (!looking.visible || !(looking.focused || looking.card)) return "paused";
  return now - lastWake < motionWindow ? "full" : "still";
}

/** When full motion ends, for a timer to look again then; null when it has ended. */
export function motionEnds(now: number, lastWake: number): number | null {
  const end = lastWake + motionWindow;
  return end > now ? end : null;
}

/** The wait before the next resting blink; `random` is uniform in [0, 1). */
export function blinkGap(random: number): number {
  const r = Math.min(Math.max(random, 0), 1);
  return Math.round(blinkGapMin + r * (blinkGapMax - blinkGapMin));
}

/** When the next resting blink shuts the eyes: a blink gap after `now`, put off to the grid. */
export function nextBlinkAt(now: number, random: number): number {
  return Math.ceil((now + blinkGap(random)) / frameGrid) * frameGrid;
}

/** Which of `count` wuggles blinks next, after `last` (-1 before the first): each in turn. */
export function nextBlinker(last: number, count: number): number {
  if (count <= 0) return -1;
  return last < 0 ? 0 : (last + 1) % count;
}
