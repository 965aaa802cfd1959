import { describe, expect, it } from "vitest";
import { Window } from "happy-dom";
import { artCounter, artFor, artWithClip, gateArtRow, nextArt, wuggleArt, type ArtId } from "../src/art";

const win = new Window();
function parse(markup: string): Element {
  const host = win.document.createElement("div");
  host.innerHTML = markup;
  return host as unknown as Element;
}
const only = (markup: string) => {
  const host = parse(markup);
  expect(host.children).toHaveLength(1);
  return host.firstElementChild!;
};
const classes = (el: Element) => (el.getAttribute("class") ?? "").split(/\s+/);

// id, character class, ground shadow radius, the group holding the parts, moving parts
const drawings: [ArtId, string, number, string, string[]][] = [
  ["stretch", "tom", 34, ".body-bob", ["arm-l", "arm-r", "leaf"]],
  ["water", "gls", 30, ".body-bob", ["wave", "bub"]],
  ["eyes", "bino", 40, ".body-bob", ["pupil"]],
  ["memo", "mem", 30, ".note", ["note"]],
  ["posture", "pen", 22, ".body-bob", ["tilt", "bop", "b2"]],
  ["clock", "clk", 34, ".ring-shake", ["ring-shake", "mhand"]],
];

describe("wuggleArt", () => {
  it("draws exactly the five wuggles and memo", () => {
    expect(Object.keys(wuggleArt).sort()).toEqual(["clock", "eyes", "memo", "posture", "stretch", "water"]);
  });

  it.each(drawings)(
    "%s: a %s drawing with its shadow, bob, blink, face and hat in place",
    (id, cls, shadowRx, partsSel, moving) => {
      const svg = only(wuggleArt[id]);
      expect(svg.localName).toBe("svg");
      expect(classes(svg)).toEqual(["char", cls]);
      expect(svg.getAttribute("viewBox")).toBe("0 0 120 140");
      expect(svg.getAttribute("aria-hidden")).toBe("true");
      expect(svg.hasAttribute("width") || svg.hasAttribute("height")).toBe(false);

      // the shadow comes first and stays outside the moving body
      const shadow = svg.firstElementChild!;
      expect(shadow.localName).toBe("ellipse");
      expect(["cx", "cy", "rx", "ry", "fill"].map((a) => shadow.getAttribute(a))).toEqual([
        "60",
        "134",
        String(shadowRx),
        "5",
        "#0002",
      ]);

      // the body: one body-bob group (inside the tilt group for the pencil)
      const bob = svg.querySelectorAll(".body-bob");
      expect(bob).toHaveLength(1);
      const outer = svg.children[1]!;
      expect(classes(outer)).toEqual([id === "posture" ? "tilt" : "body-bob"]);

      // blink holds the two eyes and two highlights (#fff) and nothing else
      const blink = svg.querySelectorAll(".blink");
      expect(blink).toHaveLength(1);
      const dots = [...blink[0]!.querySelectorAll("circle")];
      expect(dots).toHaveLength(4);
      expect(dots.filter((c) => c.getAttribute("fill") === "#fff")).toHaveLength(2);
      const direct = [...blink[0]!.children].map(
        (c) => c.localName + (c.getAttribute("class") ? `.${c.getAttribute("class")}` : ""),
      );
      expect(direct).toEqual(id === "eyes" ? ["g.pupil"] : ["circle", "circle", "circle", "circle"]);

      // two cheeks and one smile: an unfilled quadratic stroke with round caps
      expect(
        [...svg.querySelectorAll("ellipse")].filter(
          (e) => /^#ff/.test(e.getAttribute("fill") ?? "") && e.getAttribute("fill") !== "#fff",
        ).length,
      ).toBe(2);
      const smiles = [...svg.querySelectorAll("path")].filter(
        (p) =>
          /^M[\d.]+ [\d.]+ Q[\d.]+ [\d.]+ [\d.]+ [\d.]+$/.test(p.getAttribute("d") ?? "") &&
          p.getAttribute("fill") === "none",
      );
      expect(smiles.some((p) => p.getAttribute("stroke-linecap") === "round")).toBe(true);

      // the hat is the last thing drawn inside the group holding the parts
      const hats = svg.querySelectorAll(".hat");
      expect(hats).toHaveLength(1);
      const parts = svg.querySelector(partsSel)!;
      expect(parts.lastElementChild).toBe(hats[0]);

      for (const hook of moving) expect(svg.querySelector(`.${hook}`), `${id} .${hook}`).not.toBeNull();
    },
  );

  it("shapes the moving parts the stylesheet pivots", () => {
    const tom = only(wuggleArt.stretch);
    expect(tom.querySelector(".arm-l")!.getAttribute("d")).toBe("M26 86 Q14 92 10 104");
    expect(tom.querySelector(".arm-r")!.getAttribute("d")).toBe("M94 86 Q106 92 110 104");
    const gls = only(wuggleArt.water);
    expect(gls.querySelectorAll(".bub")).toHaveLength(3);
    expect([...gls.querySelectorAll(".bub")].map((b) => b.getAttribute("cx"))).toEqual(["44", "76", "60"]);
    // the wave's pattern repeats every 40, the distance the animation shifts it
    const wave = gls.querySelector(".wave path")!.getAttribute("d")!;
    const xs = [...wave.matchAll(/Q([\d.]+) ([\d.]+) ([\d.]+) 56/g)].map((m) => [
      Number(m[1]),
      Number(m[2]),
      Number(m[3]),
    ]);
    expect(xs[0]![2] - xs[0]![0]).toBe(10);
    expect(xs.map((q) => q[1])).toEqual([49, 63, 49, 63, 49, 63]);
    expect(xs.at(-1)![2]).toBe(130);
    const pen = only(wuggleArt.posture);
    expect([...pen.querySelectorAll(".bop")].map((b) => b.getAttribute("class"))).toEqual(["bop", "bop b2"]);
    expect(pen.querySelector(".hat")!.contains(pen.querySelector(".bop"))).toBe(true);
    const clk = only(wuggleArt.clock);
    expect(clk.querySelector(".mhand")!.getAttribute("d")).toBe("M60 96 L60 86");
    const mem = only(wuggleArt.memo);
    expect(mem.querySelector(".body-bob > .note")).not.toBeNull();
  });

  it("names the water's clip region CLIP twice and nothing else anywhere", () => {
    for (const [id, markup] of Object.entries(wuggleArt))
      expect(markup.split("CLIP").length - 1, id).toBe(id === "water" ? 2 : 0);
    const gls = only(wuggleArt.water);
    expect(gls.querySelector("clipPath")!.id).toBe("CLIP");
    expect(gls.querySelector("[clip-path]")!.getAttribute("clip-path")).toBe("url(#CLIP)");
  });
});

describe("insertion", () => {
  it("gives N insertions N distinct clip ids, each referenced only by its own drawing", () => {
    const n = 25;
    const host = parse(Array.from({ length: n }, (_, i) => artFor("water", i)).join(""));
    const ids = [...host.querySelectorAll("clipPath")].map((c) => c.id);
    expect(new Set(ids).size).toBe(n);
    for (const svg of host.querySelectorAll("svg")) {
      expect(svg.querySelector("[clip-path]")!.getAttribute("clip-path")).toBe(
        `url(#${svg.querySelector("clipPath")!.id})`,
      );
    }
    expect(host.innerHTML).not.toContain("CLIP");
  });

  it.each([
    ["stretch", 3, wuggleArt.stretch],
    ["water", 7, wuggleArt.water.replaceAll("CLIP", "clip7")],
    ["memo", 0, wuggleArt.memo],
    ["nobody", 1, ""],
  ])("artFor(%j, %i) inserts the drawing with clip%i", (id, n, want) => {
    expect(artFor(id, n)).toBe(want);
  });

  it("counts the running number up once per insertion and never reuses it", () => {
    const start = artCounter.next;
    const made = [nextArt("water"), nextArt("stretch"), nextArt("water")];
    expect(artCounter.next).toBe(start + 3);
    expect(made[0]).toContain(`id="clip${start}"`);
    expect(made[2]).toContain(`id="clip${start + 2}"`);
  });

  it("fills the gate's row with stretch, water, eyes and posture on gclip0 to gclip3", () => {
    const row = gateArtRow();
    expect(row).toBe(["stretch", "water", "eyes", "posture"].map((id, i) => artWithClip(id, `gclip${i}`)).join(""));
    expect(row).toContain('id="gclip1"');
    expect(row).not.toContain("CLIP");
  });
});
