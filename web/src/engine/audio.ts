// The card's chime. Browsers let a page make sound only after the user has pressed something,
// so the audio context is created on the page's first press (and on "Try it" and the sound
// switch), never before; until then a card comes up silently. Between chimes the context is
// suspended: a running one keeps the engine's audio pipeline rendering silence all day.

import { systemTimers, type TimerHandle, type Timers } from "./clock";

export interface Sound {
  unlockAudio(): void;
  chime(): void;
}

type AudioContextMaker = () => AudioContext | null;

function standardContext(): AudioContext | null {
  const w = globalThis as unknown as {
    AudioContext?: typeof AudioContext;
    webkitAudioContext?: typeof AudioContext;
  };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

const notes = [784, 988, 1319];
const noteGap = 0.14;
const noteLength = 0.55;
/** From the first note's start until the last has faded, with room to spare, in ms. */
export const chimeLength = Math.ceil((noteGap * (notes.length - 1) + noteLength) * 1000) + 250;

export function createSound(
  soundOn: () => boolean,
  makeContext: AudioContextMaker = standardContext,
  timers: Timers = systemTimers,
): Sound {
  let ctx: AudioContext | null = null;
  let restTimer: TimerHandle | null = null;

  /** Suspends the context once nothing has played for `ms`. */
  function restAfter(ms: number): void {
    if (restTimer !== null) timers.clearTimeout(restTimer);
    restTimer = timers.setTimeout(() => {
      restTimer = null;
      if (ctx?.state === "running") void ctx.suspend().catch(() => {});
    }, ms);
  }

  function unlockAudio(): void {
    try {
      ctx ??= makeContext();
      if (!ctx) return;
      // Resumed inside the press, which is what lets it play later; then it sleeps again.
      if (ctx.state === "suspended") void ctx.resume().catch(() => {});
      restAfter(chimeLength);
    } catch {
      // No sound then; the card shows regardless.
    }
  }

  function play(c: AudioContext): void {
    const start = c.currentTime;
    notes.forEach((freq, k) => {
      const t = start + noteGap * k;
      const osc = c.createOscillator();
      const gain = c.createGain();
      osc.type = "sine";
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(0.18, t + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.001, t + 0.5);
      osc.connect(gain);
      gain.connect(c.destination);
      osc.start(t);
      osc.stop(t + noteLength);
    });
  }

  function chime(): void {
    if (!soundOn() || !ctx) return;
    const c = ctx;
    // Kept awake from the first note until the chime has faded.
    const playNow = () => {
      restAfter(chimeLength);
      play(c);
    };
    try {
      if (c.state === "running") playNow();
      else
        void c
          .resume()
          .then(playNow)
          .catch(() => {});
    } catch {
      // Ignored: a chime is never worth an error.
    }
  }

  return { unlockAudio, chime };
}
