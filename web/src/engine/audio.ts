// The card's chime. Browsers let a page make sound only after the user has pressed something,
// so the audio context is created on the page's first press (and on "Try it" and the sound
// switch), never before; until then a card comes up silently.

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

export function createSound(soundOn: () => boolean, makeContext: AudioContextMaker = standardContext): Sound {
  let ctx: AudioContext | null = null;

  function unlockAudio(): void {
    try {
      ctx ??= makeContext();
      if (ctx && ctx.state === "suspended") void ctx.resume().catch(() => {});
    } catch {
      // No sound then; the card shows regardless.
    }
  }

  function chime(): void {
    if (!soundOn() || !ctx) return;
    try {
      const start = ctx.currentTime;
      notes.forEach((freq, k) => {
        const t = start + 0.14 * k;
        const osc = ctx!.createOscillator();
        const gain = ctx!.createGain();
        osc.type = "sine";
        osc.frequency.value = freq;
        gain.gain.setValueAtTime(0, t);
        gain.gain.linearRampToValueAtTime(0.18, t + 0.02);
        gain.gain.exponentialRampToValueAtTime(0.001, t + 0.5);
        osc.connect(gain);
        gain.connect(ctx!.destination);
        osc.start(t);
        osc.stop(t + 0.55);
      });
    } catch {
      // Ignored: a chime is never worth an error.
    }
  }

  return { unlockAudio, chime };
}
