import { describe, expect, it } from "vitest";
import { stableJson } from "../src/stable-json";

describe("stableJson", () => {
  it("gives the same text for the same members added in different orders, at every depth", () => {
    const a = { work: { on: true, days: [1, 2] }, target: 10, b: { water: { on: true, every: 45 } } };
    const b = { b: { water: { every: 45, on: true } }, target: 10, work: { days: [1, 2], on: true } };
    expect(stableJson(a)).toBe(stableJson(b));
    expect(stableJson(a)).toBe('{"b":{"water":{"every":45,"on":true}},"target":10,"work":{"days":[1,2],"on":true}}');
  });

  it("keeps list order, so reordered lists differ", () => {
    expect(stableJson([1, 2])).not.toBe(stableJson([2, 1]));
    expect(stableJson([{ y: 1, x: 2 }])).toBe('[{"x":2,"y":1}]');
  });

  it("orders integer-like keys as text, as every other key", () => {
    const a: Record<string, number> = {};
    a.b = 1;
    a["10"] = 2;
    a["2"] = 3;
    expect(stableJson(a)).toBe('{"10":2,"2":3,"b":1}');
  });

  it("writes values as JSON does", () => {
    const value = {
      s: 'say "hi"\n',
      n: -1.5,
      z: null,
      u: undefined,
      f: () => 1,
      inf: Infinity,
      d: new Date(0),
      l: [undefined],
    };
    expect(JSON.parse(stableJson(value))).toEqual(JSON.parse(JSON.stringify(value)));
    expect(stableJson("x")).toBe('"x"');
    expect(stableJson(null)).toBe("null");
    expect(stableJson(undefined)).not.toBe(stableJson(null));
  });
});
