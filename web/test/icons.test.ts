import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { iconFiles, iconVariant, rasterise } from "../build/icons";

const svg = readFileSync(new URL("../public/icons/icon.svg", import.meta.url), "utf8");

/** Width, height and colour type (2 = RGB, no alpha; 6 = RGBA) from a PNG's header. */
function pngHeader(png: Buffer) {
  expect(png.subarray(1, 4).toString("latin1")).toBe("PNG");
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20), colourType: png[25] };
}

describe("icons", () => {
  it("draws the source on a 256 box with corners rounded by 56 in the page background", () => {
    expect(svg).toMatch(/viewBox="0 0 256 256"/);
    expect(svg).toMatch(/<rect id="bg" width="256" height="256" rx="56" fill="#dff3e8"\/>/);
    for (const colour of ["#ef4b3c", "#2fa35a", "#2a1414", "#ff9aa0"]) expect(svg).toContain(colour);
  });

  it("squares the corners for full icons and shrinks the face about the centre for masked ones", () => {
    const full = iconVariant(svg, { full: true, scale: 1 });
    expect(full).toContain('<rect id="bg" width="256" height="256" rx="0"');
    const masked = iconVariant(svg, { full: true, scale: 0.7 });
    expect(masked).toContain('<g id="face" transform="translate(128 128) scale(0.7) translate(-128 -128)">');
    expect(iconVariant(svg, { full: false, scale: 1 })).toBe(svg);
    expect(() => iconVariant("<svg></svg>", { full: true, scale: 1 })).toThrow(/background/);
  });

  it.each(iconFiles)("$fileName: $size px, opaque exactly when full", (icon) => {
    const png = rasterise(iconVariant(svg, icon), icon.size, icon.full ? "#dff3e8" : undefined);
    expect(pngHeader(png)).toEqual({ width: icon.size, height: icon.size, colourType: icon.full ? 2 : 6 });
  });

  it("lists the four PNGs the page and an installed web app use", () => {
    expect(iconFiles.map((i) => [i.fileName, i.size, i.full])).toEqual([
      ["icons/icon-192.png", 192, false],
      ["icons/icon-512.png", 512, false],
      ["icons/icon-maskable-512.png", 512, true],
      ["icons/apple-touch-icon.png", 180, true],
    ]);
  });
});
