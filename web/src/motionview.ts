// Puts the motion rule on the page: the root element's `data-motion` says "full", "still" or
// "paused" and the stylesheet pauses the drawings to match; `data-card` marks a reminder card up,
// and the page behind it rests. While still, one wuggle at a time (the card's, while one is up)
// gets a short `blinking` class. Parts of the app call `wake()` when they show something new.

import { blinkLength, motionAt, motionEnds, nextBlinkAt, nextBlinker, type Looking } from "./motion";
import { systemClock, systemTimers, type Clock, type TimerHandle, type Timers } from "./engine/clock";

export interface MotionOptions {
  clock?: Clock;
  timers?: Timers;
  /** Uniform in [0, 1); spaces the resting blinks. */
  random?: () => number;
}

interface MotionView {
  doc: Document;
  wake(): void;
}

let view: MotionView | null = null;

/** Someone is looking or something new shows: full motion again for a while. */
export function wake(): void {
  view?.wake();
}

/** Starts the motion rule on `doc`, once; a second call for the same page does nothing. */
export function startMotion(doc: Document, options: MotionOptions = {}): void {
  if (view?.doc === doc) return;
  view = createMotionView(doc, options);
}

// Input that shows someone is at the window. A pointer move counts only when the pointer went
// somewhere: the engine sends moves of its own, at the same place, when the page changes under a
// resting pointer, and those would keep the wuggles awake.
const inputEvents = ["keydown", "wheel"] as const;

function createMotionView(doc: Document, options: MotionOptions): MotionView {
  const clock = options.clock ?? systemClock;
  const timers = options.timers ?? systemTimers;
  const random = options.random ?? (() => Math.random());
  const win = doc.defaultView;
  const root = doc.documentElement;

  const looking: Looking = { focused: doc.hasFocus(), visible: doc.visibilityState !== "hidden", card: false };
  let lastWake = clock.now();
  let endTimer: TimerHandle | null = null;
  let blinkTimer: TimerHandle | null = null;
  let lastBlinker = -1;
  let blinking: Element | null = null;

  function apply(): void {
    const now = clock.now();
    looking.card = cardUp(doc);
    if (looking.card !== (root.dataset.card !== undefined)) {
      if (looking.card) root.dataset.card = "";
      else delete root.dataset.card;
      // Another set of drawings takes the blinks.
      stopBlink();
    }
    const motion = motionAt(now, lastWake, looking);
    if (root.dataset.motion !== motion) root.dataset.motion = motion;
    armEnd(now);
    if (motion === "still") armBlink();
    else stopBlink();
  }

  // One timer looks again when full motion is due to end; input in between only moves lastWake,
  // so a moving pointer costs no timer churn.
  function armEnd(now: number): void {
    if (endTimer !== null) return;
    const end = motionEnds(now, lastWake);
    if (end === null) return;
    endTimer = timers.setTimeout(() => {
      endTimer = null;
      apply();
    }, end - now);
  }

  function armBlink(): void {
    if (blinkTimer !== null) return;
    const now = clock.now();
    blinkTimer = timers.setTimeout(() => {
      blinkTimer = null;
      blinkOne();
      armBlink();
    }, nextBlinkAt(now, random()) - now);
  }

  function stopBlink(): void {
    if (blinkTimer !== null) timers.clearTimeout(blinkTimer);
    blinkTimer = null;
    endBlink();
  }

  function endBlink(): void {
    blinking?.classList.remove("blinking");
    blinking = null;
  }

  function blinkOne(): void {
    endBlink();
    const awake = restingWuggles(doc, looking.card === true);
    lastBlinker = nextBlinker(lastBlinker, awake.length);
    if (lastBlinker < 0) return;
    const one = awake[lastBlinker];
    one.classList.add("blinking");
    blinking = one;
    timers.setTimeout(() => {
      if (blinking === one) endBlink();
    }, blinkLength);
  }

  function wakeNow(): void {
    lastWake = clock.now();
    // Still wakes to full at once; full only moves its end (a card coming or going is looked at).
    if (root.dataset.motion !== "full" || endTimer === null || cardUp(doc) !== looking.card) apply();
  }

  // Where the pointer was last seen, by a move or a press.
  let pointerAt = "";
  function pointerSeen(event: PointerEvent): void {
    const at = `${event.screenX},${event.screenY}`;
    const moved = at !== pointerAt;
    pointerAt = at;
    if (moved || event.type === "pointerdown") wakeNow();
  }

  for (const type of inputEvents) win?.addEventListener(type, wakeNow, { capture: true, passive: true });
  for (const type of ["pointerdown", "pointermove"] as const) {
    win?.addEventListener(type, pointerSeen, { capture: true, passive: true });
  }
  win?.addEventListener("focus", () => {
    looking.focused = true;
    wakeNow();
  });
  win?.addEventListener("blur", () => {
    looking.focused = false;
    apply();
  });
  doc.addEventListener("visibilitychange", () => {
    looking.visible = doc.visibilityState !== "hidden";
    // Coming back into view is something new to see.
    if (looking.visible) wakeNow();
    else apply();
  });

  apply();
  return { doc, wake: wakeNow };
}

/** Whether a reminder card is on screen. */
function cardUp(doc: Document): boolean {
  const stage = doc.getElementById("stage");
  return stage !== null && !stage.hidden;
}

/** The drawings that take turns to blink: the card's while one is up, else those shown and not asleep. */
function restingWuggles(doc: Document, card: boolean): Element[] {
  const shown = (c: Element) => c.getClientRects().length > 0;
  if (card) return [...doc.querySelectorAll("#stage svg.char")].filter(shown);
  return [...doc.querySelectorAll("svg.char")].filter((c) => !c.closest(".stage, .sleep") && shown(c));
}
