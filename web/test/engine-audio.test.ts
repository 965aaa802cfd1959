import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chimeLength, createSound } from "../src/engine/audio";

/** Records what the chime asks of the audio context. */
function fakeContext(state: AudioContextState = "suspended") {
  const log: string[] = [];
  const param = (name: string) => ({
    value: 0,
    setValueAtTime: (v: number, t: number) => void log.push(`${name}=${v}@${t.toFixed(2)}`),
    linearRampToValueAtTime: (v: number, t: number) => void log.push(`${name}->${v}@${t.toFixed(2)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => void log.push(`${name}~>${v}@${t.toFixed(2)}`),
  });
  const ctx = {
    state,
    currentTime: 10,
    destination: {},
    resume: async () => {
      log.push("resume");
      ctx.state = "running";
    },
    suspend: async () => {
      log.push("suspend");
      ctx.state = "suspended";
    },
    createOscillator: () => {
      const frequency = param("f");
      return {
        type: "",
        frequency,
        connect: () => {},
        start: (t: number) => void log.push(`osc ${frequency.value}Hz ${t.toFixed(2)}`),
        stop: (t: number) => void log.push(`stop ${t.toFixed(2)}`),
      };
    },
    createGain: () => ({ gain: param("g"), connect: () => {} }),
  };
  return { ctx: ctx as unknown as AudioContext, log };
}

/** A sound with its switch on, on the given context. */
const soundOn = (ctx: AudioContext) =>
  createSound(
    () => true,
    () => ctx,
  );

describe("the chime", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("is silent before the first press and with sound off", () => {
    let made = 0;
    const { ctx, log } = fakeContext();
    let on = true;
    const sound = createSound(
      () => on,
      () => (made++, ctx),
    );
    sound.chime();
    expect(made).toBe(0);
    sound.unlockAudio();
    sound.unlockAudio();
    expect(made).toBe(1);
    expect(log).toEqual(["resume"]);
    on = false;
    sound.chime();
    expect(log.some((l) => l.startsWith("osc"))).toBe(false);
  });

  it("plays three rising notes, each with its own short envelope", () => {
    const { ctx, log } = fakeContext("running");
    const sound = soundOn(ctx);
    sound.unlockAudio();
    sound.chime();
    expect(log.filter((l) => l.startsWith("osc"))).toEqual(["osc 784Hz 10.00", "osc 988Hz 10.14", "osc 1319Hz 10.28"]);
    expect(log.filter((l) => l.startsWith("g") || l.startsWith("stop")).slice(0, 4)).toEqual([
      "g=0@10.00",
      "g->0.18@10.02",
      "g~>0.001@10.50",
      "stop 10.55",
    ]);
  });

  it("lets the audio sleep between chimes, and wakes it for the next", async () => {
    const { ctx, log } = fakeContext();
    const sound = soundOn(ctx);
    sound.unlockAudio();
    await vi.advanceTimersByTimeAsync(chimeLength);
    expect(ctx.state).toBe("suspended");
    expect(log).toEqual(["resume", "suspend"]);
    log.length = 0;

    sound.chime();
    await vi.advanceTimersByTimeAsync(0);
    expect(log[0]).toBe("resume");
    expect(log.filter((l) => l.startsWith("osc"))).toHaveLength(3);
    // A second card while the first chime plays keeps it awake until the second has faded.
    await vi.advanceTimersByTimeAsync(chimeLength - 100);
    sound.chime();
    await vi.advanceTimersByTimeAsync(chimeLength - 1);
    expect(ctx.state).toBe("running");
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.state).toBe("suspended");
    expect(log.filter((l) => l === "suspend")).toHaveLength(1);
  });

  it("lasts until the last note has faded", () => {
    const { ctx, log } = fakeContext("running");
    const sound = soundOn(ctx);
    sound.unlockAudio();
    sound.chime();
    const lastStop = Math.max(...log.filter((l) => l.startsWith("stop")).map((l) => Number(l.split(" ")[1])));
    expect(chimeLength / 1000).toBeGreaterThan(lastStop - 10);
  });

  it("a page without audio, or one whose audio fails, just stays quiet", () => {
    const none = createSound(
      () => true,
      () => null,
    );
    none.unlockAudio();
    expect(() => none.chime()).not.toThrow();
    const broken = createSound(
      () => true,
      () => {
        throw new Error("no audio device");
      },
    );
    expect(() => broken.unlockAudio()).not.toThrow();
    expect(() => broken.chime()).not.toThrow();
  });
});
