// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { cutEdges, watchCardEdges } from "../src/engine/card-scroll";
import { loadPage } from "./engine-fixture";

describe("a card cut to its window", () => {
  it.each([
    // scrollTop, clientHeight, scrollHeight, above, below
    [0, 500, 500, false, false],
    [0, 500, 501, false, false],
    [0, 500, 720, false, true],
    [110, 500, 720, true, true],
    [219, 500, 720, true, false],
    [2, 500, 720, false, true],
  ])("scrolled to %i of %i in %i: more above %s, more below %s", (top, client, whole, above, below) => {
    expect(cutEdges(top, client, whole)).toEqual({ above, below });
  });

  it("marks its edges as it is scrolled", () => {
    const pop = loadPage().getElementById("pop")!;
    const set = (name: string, px: number) => Object.defineProperty(pop, name, { configurable: true, value: px });
    set("clientHeight", 500);
    set("scrollHeight", 720);
    watchCardEdges(pop);
    for (const [top, marks] of [
      [0, ["more-below"]],
      [100, ["more-above", "more-below"]],
      [220, ["more-above"]],
    ] as const) {
      pop.scrollTop = top;
      pop.dispatchEvent(new (pop.ownerDocument.defaultView as unknown as typeof globalThis).Event("scroll"));
      expect([...pop.classList].filter((c) => c.startsWith("more-")).sort(), String(top)).toEqual(marks);
    }
  });
});
