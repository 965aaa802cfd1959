// Makes the PNG icons from the one SVG at build time with librsvg's rsvg-convert.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import type { Plugin } from "vite";

export interface IconFile {
  fileName: string;
  size: number;
  /** the square is filled to the edges (no transparent corners) */
  full: boolean;
  /** the face shrinks to this share of the square, for masked icon shapes */
  scale: number;
}

export const iconFiles: IconFile[] = [
  { fileName: "icons/icon-192.png", size: 192, full: false, scale: 1 },
  { fileName: "icons/icon-512.png", size: 512, full: false, scale: 1 },
  { fileName: "icons/icon-maskable-512.png", size: 512, full: true, scale: 0.7 },
  { fileName: "icons/apple-touch-icon.png", size: 180, full: true, scale: 1 },
];

/** The icon drawing for one file: full squares lose the rounded corners; a scale below 1
 *  draws the face smaller about the centre, inside the safe zone of masked shapes. */
export function iconVariant(svg: string, { full, scale }: Pick<IconFile, "full" | "scale">): string {
  let out = svg;
  if (full) {
    const bg = /<rect id="bg"[^>]*?\srx="[^"]*"/;
    if (!bg.test(out)) throw new Error('icon.svg: no rounded background <rect id="bg" rx=…>');
    out = out.replace(bg, (m) => m.replace(/\srx="[^"]*"/, ' rx="0"'));
  }
  if (scale !== 1) {
    const face = /<g id="face">([\s\S]*?)<\/g>\s*<\/svg>/;
    if (!face.test(out)) throw new Error('icon.svg: no <g id="face"> as its last group');
    const t = `translate(128 128) scale(${scale}) translate(-128 -128)`;
    out = out.replace(face, (_m, body: string) => `<g id="face" transform="${t}">${body}</g>\n</svg>`);
  }
  return out;
}

export function rasterise(svg: string, size: number, background?: string): Buffer {
  const args = ["--format=png", `--width=${size}`, `--height=${size}`];
  if (background) args.push(`--background-color=${background}`);
  return execFileSync("rsvg-convert", args, { input: svg, maxBuffer: 16 << 20 });
}

/** Vite plugin: emits every PNG of `iconFiles` next to the copied icons/icon.svg. */
export function pelliwigIcons(svgPath: string, background: string): Plugin {
  return {
    name: "pelliwig-icons",
    apply: "build",
    generateBundle() {
      const svg = readFileSync(svgPath, "utf8");
      for (const icon of iconFiles) {
        const source = rasterise(iconVariant(svg, icon), icon.size, icon.full ? background : undefined);
        this.emitFile({ type: "asset", fileName: icon.fileName, source });
      }
    },
  };
}
