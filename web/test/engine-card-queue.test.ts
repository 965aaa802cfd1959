import { describe, expect, it } from "vitest";
import { CardQueue, staleAfter, type Ask } from "../src/engine/card-queue";

const T = 1_000_000;

/** A queue with `current` up (a preview when `preview`), `waiting` queued and `upNext` about to come up. */
function queueWith(o: {
  current?: string;
  preview?: boolean;
  waiting?: Array<[string, boolean]>;
  upNext?: [string, boolean];
}) {
  const q = new CardQueue();
  if (o.current !== undefined) q.show(o.current, o.preview ?? false);
  for (const [key, preview] of o.waiting ?? []) q.ask(key, preview, T);
  if (o.upNext) {
    const shown = q.current;
    if (shown !== null) q.close();
    q.setUpNext({ key: o.upNext[0], preview: o.upNext[1] });
    if (shown !== null) q.show(shown, o.preview ?? false);
  }
  return q;
}

describe("asking for a card", () => {
  const show: Ask = { kind: "show" };
  const wait = (notify: boolean): Ask => ({ kind: "wait", notify });
  it.each([
    ["nothing up: shows", {}, "water", false, show],
    ["behind a card: waits, announced", { current: "stretch" }, "water", false, wait(true)],
    ["a preview behind a card: waits, unannounced", { current: "stretch" }, "water", true, wait(false)],
    ["already on screen: nothing", { current: "water" }, "water", false, wait(false)],
    ["already waiting: nothing", { current: "stretch", waiting: [["water", false]] }, "water", false, wait(false)],
    [
      "real, waiting as a preview: now waits as the real one",
      { current: "stretch", waiting: [["water", true]] },
      "water",
      false,
      wait(true),
    ],
    [
      "a preview, waiting as a preview: nothing",
      { current: "stretch", waiting: [["water", true]] },
      "water",
      true,
      wait(false),
    ],
    ["about to come up: waits", { upNext: ["water", false] }, "water", false, wait(false)],
    [
      "real, about to come up as a preview: becomes the real one",
      { upNext: ["water", true] },
      "water",
      false,
      wait(true),
    ],
    ["another key while one is about to come up: shows", { upNext: ["water", false] }, "eyes", false, show],
  ] as const)("%s", (_name, setup, key, preview, want) => {
    const q = queueWith(setup as Parameters<typeof queueWith>[0]);
    expect(q.ask(key, preview, T)).toEqual(want);
  });

  it("a waiting preview made real comes up as the real one", () => {
    const q = queueWith({ current: "stretch", waiting: [["water", true]] });
    q.ask("water", false, T);
    q.close();
    expect(q.shiftWaiting()).toEqual({ key: "water", preview: false });
  });

  it.each([
    ["a counted wuggle marked due long enough ago: stale", "water", false, T - staleAfter, { kind: "stale" }],
    ["marked due a moment less: shows", "water", false, T - staleAfter + 1, { kind: "show" }],
    ["a preview is never stale", "water", true, T - staleAfter, { kind: "show" }],
    ["the daily wuggle gets no mark", "clock", false, T - staleAfter, { kind: "show" }],
  ] as const)("%s", (_name, key, preview, dueAt, want) => {
    const q = new CardQueue();
    q.markDue(key, dueAt);
    q.markDue(key, T); // the first mark stays
    expect(q.ask(key, preview, T)).toEqual(want);
  });
});

describe("dropping waiting cards", () => {
  it("takes the picked keys out in order and forgets their marks; the rest keep their places", () => {
    const q = queueWith({
      current: "clock",
      waiting: [
        ["water", false],
        ["memo:1@09:00", false],
        ["eyes", false],
      ],
    });
    q.markDue("water", T);
    q.shouldNotify("water", T, false);
    expect(q.dropWaiting((k) => !k.startsWith("memo"))).toEqual(["water", "eyes"]);
    expect(q.waiting).toEqual(["memo:1@09:00"]);
    expect(q.dueSince("water")).toBeUndefined();
    expect(q.isNotified("water")).toBe(false);
  });
});
