// The wuggles' drawings. They carry no motion of their own: the stylesheet animates the
// groups by class (body-bob, blink, hat and each character's moving parts), pivoting on the
// points these shapes are drawn round, in the 120 × 140 view box.
//
// The water drawing clips its water to the glass. Its clip region is named "CLIP" here and
// every insertion renames it, since several copies of the drawing can share one page.

export type ArtId = "stretch" | "water" | "eyes" | "posture" | "clock" | "memo";

const CLIP = /CLIP/g;

const open = (cls: string) => `<svg class="char ${cls}" viewBox="0 0 120 140" aria-hidden="true">`;
const shadow = (rx: number) => `<ellipse cx="60" cy="134" rx="${rx}" ry="5" fill="#0002"/>`;
const line = (d: string, stroke: string, width: number, extra = "") =>
  `<path d="${d}" fill="none" stroke="${stroke}" stroke-width="${width}" stroke-linecap="round"${extra}/>`;
const dot = (cx: number, cy: number, r: number, fill: string) =>
  `<circle cx="${cx}" cy="${cy}" r="${r}" fill="${fill}"/>`;

/** Eyes and their highlights: the only members of the blink group. */
function blink(
  [lx, rx, y]: [number, number, number],
  r: number,
  ink: string,
  [dx, dy, hr]: [number, number, number],
): string {
  return (
    `<g class="blink">${dot(lx, y, r, ink)}${dot(rx, y, r, ink)}` +
    `${dot(lx + dx, y + dy, hr, "#fff")}${dot(rx + dx, y + dy, hr, "#fff")}</g>`
  );
}

/** Two pink cheeks at the same height, radii `rx` across and `ry` down. */
function cheeks(
  [left, right, y]: [number, number, number],
  rx: number,
  ry: number,
  fill: string,
  opacity: number,
): string {
  const e = (cx: number) => `<ellipse cx="${cx}" cy="${y}" rx="${rx}" ry="${ry}" fill="${fill}" opacity="${opacity}"/>`;
  return e(left) + e(right);
}

const mouth = (d: string, ink: string, width: number) => line(d, ink, width);

/** Puts a class hook on a single-element shape. */
const hook = (cls: string, shape: string) => shape.replace(/^<(\w+) /, `<$1 class="${cls}" `);

const stretch =
  open("tom") +
  shadow(34) +
  `<g class="body-bob">` +
  hook("arm-l", line("M26 86 Q14 92 10 104", "#c8352a", 6)) +
  hook("arm-r", line("M94 86 Q106 92 110 104", "#c8352a", 6)) +
  line("M48 118 V130 M72 118 V130", "#c8352a", 6) +
  `<ellipse cx="60" cy="86" rx="40" ry="36" fill="#ef4b3c"/>` +
  `<path d="M78 54 A40 36 0 0 1 78 118 A30 36 0 0 0 78 54 Z" fill="#c8352a" opacity=".55"/>` +
  `<ellipse cx="42" cy="68" rx="10" ry="6" fill="#fff" opacity=".5" transform="rotate(-25 42 68)"/>` +
  `<g class="leaf">` +
  `<path d="M60 52 L48 42 L55.5 42.5 L60 34 L64.5 42 L74 40 Z" fill="#2fa35a" stroke="#2fa35a" stroke-width="2" stroke-linejoin="round"/>` +
  line("M60 46 Q59 38 65 35", "#1f7d42", 3.5) +
  `</g>` +
  blink([47, 73, 82], 4.6, "#2a1414", [1.5, -1.5, 1.5]) +
  cheeks([38, 82, 93], 6, 3.5, "#ff9aa0", 0.8) +
  mouth("M53 93 Q60 100 67 93", "#2a1414", 3) +
  `<g class="hat" transform="rotate(-10 60 46)">` +
  `<path d="M37 44 Q38 16 62 10 Q84 6 94 32 Q86 24 78 28 Q82 36 85 44 Z" fill="#d62839"/>` +
  `<path d="M62 10 Q84 6 94 32 Q86 22 76 26 Q72 16 62 10 Z" fill="#a51d2b"/>` +
  `<rect x="33" y="42" width="56" height="12" rx="6" fill="#fff"/>` +
  dot(94, 32, 6.5, "#fff") +
  `</g>` +
  `</g></svg>`;

const GLASS = "M30 30 L90 30 L84 124 Q83 130 77 130 L43 130 Q37 130 36 124 Z";

// Ripples 20 wide from x 10 to 130, so the pattern repeats every 40 (the wave's shift).
const ripples = (() => {
  let d = "M10 56";
  for (let x = 10, up = true; x < 130; x += 20, up = !up) d += ` Q${x + 10} ${up ? 49 : 63} ${x + 20} 56`;
  return `${d} L130 140 L10 140 Z`;
})();

const water =
  open("gls") +
  shadow(30) +
  `<g class="body-bob">` +
  `<clipPath id="CLIP"><path d="${GLASS}"/></clipPath>` +
  `<path d="M70 70 L78 8 L92 4" fill="none" stroke="#ff6fa3" stroke-width="7" stroke-linecap="round" stroke-linejoin="round"/>` +
  `<g clip-path="url(#CLIP)">` +
  `<rect x="20" y="20" width="80" height="120" fill="#e9f6ff"/>` +
  `<g class="wave"><path d="${ripples}" fill="#5fb4f5"/></g>` +
  `<rect x="0" y="96" width="140" height="44" fill="#2f8fe0" opacity=".45"/>` +
  `<circle class="bub" cx="44" cy="118" r="3" fill="#fff" opacity=".8"/>` +
  `<circle class="bub" cx="76" cy="114" r="2.4" fill="#fff" opacity=".8"/>` +
  `<circle class="bub" cx="60" cy="122" r="2" fill="#fff" opacity=".8"/>` +
  `</g>` +
  `<path d="${GLASS}" fill="none" stroke="#2f8fe0" stroke-width="4" stroke-linejoin="round"/>` +
  line("M37 40 L41 116", "#fff", 4, ` opacity=".8"`) +
  blink([49, 71, 80], 4.4, "#12324d", [1.5, -1.5, 1.4]) +
  cheeks([41, 79, 90], 5, 3, "#ff9aa0", 0.8) +
  mouth("M54 90 Q60 97 66 90", "#12324d", 3) +
  `<g class="hat">` +
  `<path d="M30 33 L28 14 L40 24 L46 10 L54 22 L60 9 L66 22 L75 10 L80 24 L93 14 L91 33 Z" fill="#ffd84d" stroke="#e0a800" stroke-width="2" stroke-linejoin="round"/>` +
  line("M32 29 H89", "#ffe999", 2.5) +
  `</g>` +
  `</g></svg>`;

const CLOUD =
  `<circle cx="36" cy="84" r="24"/><circle cx="62" cy="66" r="30"/><circle cx="88" cy="84" r="22"/>` +
  `<rect x="14" y="80" width="96" height="40" rx="20"/>`;

const eyes =
  open("bino") +
  shadow(40) +
  `<g class="body-bob">` +
  line("M46 118 V130 M74 118 V130", "#9b86e6", 6) +
  `<g fill="#c9bdf5" stroke="#c9bdf5" stroke-width="6" stroke-linejoin="round">${CLOUD}</g>` +
  `<g fill="#f6f3ff">${CLOUD}</g>` +
  `<path d="M20 106 Q60 122 104 106 Q106 116 96 119 L28 119 Q18 116 20 106 Z" fill="#ddd4fb"/>` +
  `<ellipse cx="48" cy="52" rx="10" ry="5" fill="#fff" transform="rotate(-25 48 52)"/>` +
  line("M14 84 L29 88 M106 84 L93 88", "#5b3fc4", 4.5) +
  dot(45, 88, 16, "#e6f2ff") +
  dot(77, 88, 16, "#e6f2ff") +
  `<g class="blink"><g class="pupil">` +
  dot(45, 89, 6.5, "#1c1640") +
  dot(77, 89, 6.5, "#1c1640") +
  dot(47.3, 86.7, 2.2, "#fff") +
  dot(79.3, 86.7, 2.2, "#fff") +
  `</g></g>` +
  `<circle cx="45" cy="88" r="16" fill="none" stroke="#7a5bd6" stroke-width="5.5"/>` +
  `<circle cx="77" cy="88" r="16" fill="none" stroke="#7a5bd6" stroke-width="5.5"/>` +
  line("M57 80 Q61 75 65 80", "#7a5bd6", 5) +
  line("M35 83 Q37 78 42 77 M67 83 Q69 78 74 77", "#fff", 3) +
  cheeks([25, 97, 104], 5.5, 3.2, "#ffadbd", 1) +
  mouth("M54 108 Q61 115 68 108", "#1c1640", 3) +
  `<g class="hat">` +
  `<path d="M37 40 Q50 6 104 22 Q80 20 89 40 Z" fill="#2fa35a"/>` +
  `<path d="M72 12 Q92 13 104 22 Q86 19 81 28 Q78 18 72 12 Z" fill="#1f7d42"/>` +
  `<rect x="35" y="38" width="56" height="11" rx="5.5" fill="#d62839"/>` +
  `<path d="M40 43.5 H86" stroke="#fff" stroke-width="2" stroke-dasharray="4 4"/>` +
  `<circle cx="106" cy="24" r="5" fill="#ffd84d" stroke="#e0a800" stroke-width="2"/>` +
  `</g>` +
  `</g></svg>`;

const memo =
  open("mem") +
  shadow(30) +
  `<g class="body-bob"><g class="note">` +
  line("M44 116 V130 M76 116 V130", "#d9771c", 6) +
  line("M24 74 Q14 68 10 58 M96 78 Q108 74 112 66", "#d9771c", 5) +
  `<path d="M22 34 H98 V96 L78 118 H22 Z" fill="#ffe066"/>` +
  `<path d="M98 96 L81 99 L78 118 Z" fill="#f28c28"/>` +
  `<rect x="22" y="34" width="76" height="8" fill="#ff9f43"/>` +
  `<rect x="45" y="28" width="30" height="10" fill="#fff6c9" opacity=".9" transform="rotate(-4 60 33)"/>` +
  line("M32 98 H70 M32 106 H66", "#f28c28", 2.5, ` opacity=".7"`) +
  blink([48, 72, 66], 4.4, "#3a2a05", [1.4, -1.4, 1.4]) +
  cheeks([38, 82, 76], 5, 3, "#ff7a6b", 0.55) +
  mouth("M54 76 Q60 82 66 76", "#3a2a05", 2.8) +
  `<g class="hat">` +
  line(
    "M40 30 Q36 18 30 8 M35 19 L24 14 M32 13 L36 4 M80 30 Q84 18 90 8 M85 19 L96 14 M88 13 L84 4",
    "#8a5a2b",
    3.5,
    ` stroke-linejoin="round"`,
  ) +
  `</g>` +
  `</g></g></svg>`;

const posture =
  open("pen") +
  shadow(22) +
  `<g class="tilt"><g class="body-bob">` +
  `<rect x="42" y="4" width="36" height="18" rx="8" fill="#ff8fb1"/>` +
  `<rect x="40" y="20" width="40" height="12" fill="#b9c2cc"/>` +
  `<path d="M40 24 H80 M40 28 H80" stroke="#8a95a1" stroke-width="1.5"/>` +
  `<rect x="40" y="32" width="40" height="70" fill="#ffc93c"/>` +
  `<rect x="40" y="32" width="10" height="70" fill="#ffdd7a"/>` +
  `<rect x="70" y="32" width="10" height="70" fill="#e9a400"/>` +
  `<path d="M40 102 H80 L60 132 Z" fill="#f6d3a5"/>` +
  `<path d="M53 121.5 H67 L60 132 Z" fill="#3a3a44"/>` +
  line("M40 60 Q30 64 26 76 M80 60 Q90 64 94 76", "#e9a400", 5) +
  blink([52, 68, 62], 4, "#3a2a05", [1.3, -1.3, 1.3]) +
  cheeks([46, 74, 71], 4.5, 2.8, "#ff8fa0", 0.8) +
  mouth("M55 71 Q60 76 65 71", "#3a2a05", 2.6) +
  `<g class="hat">` +
  line("M41 20 Q60 6 79 20", "#d62839", 4) +
  line("M47 9 L43 5 L50 1 L43 -3 L47 -8 M73 9 L77 5 L70 1 L77 -3 L73 -8", "#8a95a1", 2, ` stroke-linejoin="round"`) +
  `<path class="bop" d="M43 -25 L45.2 -19.1 L51.6 -18.8 L46.6 -14.8 L48.3 -8.7 L43 -12.2 L37.7 -8.7 L39.4 -14.8 L34.4 -18.8 L40.8 -19.1 Z" fill="#ffcc33" stroke="#e0a800" stroke-width="2" stroke-linejoin="round"/>` +
  `<path class="bop b2" d="M77 -25 L79.2 -19.1 L85.6 -18.8 L80.6 -14.8 L82.3 -8.7 L77 -12.2 L71.7 -8.7 L73.4 -14.8 L68.4 -18.8 L74.8 -19.1 Z" fill="#ffcc33" stroke="#e0a800" stroke-width="2" stroke-linejoin="round"/>` +
  `</g>` +
  `</g></g></svg>`;

const clock =
  open("clk") +
  shadow(34) +
  `<g class="body-bob"><g class="ring-shake">` +
  line("M40 114 L30 130 M80 114 L90 130", "#0b6f66", 6) +
  line("M60 38 V30 M52 28 H68", "#0b6f66", 5) +
  `<path d="M22 50 A16 16 0 0 1 46 30 Z" fill="#ffc93c" stroke="#0b6f66" stroke-width="4" stroke-linejoin="round"/>` +
  `<path d="M98 50 A16 16 0 0 0 74 30 Z" fill="#ffc93c" stroke="#0b6f66" stroke-width="4" stroke-linejoin="round"/>` +
  dot(60, 80, 40, "#0f9b8e") +
  `<path d="M78 44.3 A40 40 0 0 1 78 115.7 A32 40 0 0 0 78 44.3 Z" fill="#0b6f66" opacity=".5"/>` +
  dot(60, 80, 31, "#fffdf6") +
  dot(60, 54, 2.4, "#9fb8b4") +
  dot(86, 80, 2.4, "#9fb8b4") +
  dot(60, 106, 2.4, "#9fb8b4") +
  dot(34, 80, 2.4, "#9fb8b4") +
  blink([49, 71, 70], 4.4, "#163331", [1.4, -1.4, 1.4]) +
  cheeks([41, 79, 80], 4.5, 2.8, "#ff9aa0", 0.85) +
  mouth("M54 80 Q60 86 66 80", "#163331", 2.8) +
  line("M60 96 L56 104", "#163331", 3.4) +
  hook("mhand", line("M60 96 L60 86", "#ef4b3c", 2.6)) +
  dot(60, 96, 2.6, "#163331") +
  `<ellipse cx="44" cy="54" rx="7" ry="4" fill="#fff" opacity=".35" transform="rotate(-35 44 54)"/>` +
  `<g class="hat">` +
  `<path d="M60 40 Q50 28 37 33 Q44 37 42 44 Q52 40 60 40 Z" fill="#2fa35a"/>` +
  `<path d="M60 40 Q70 28 83 33 Q76 37 78 44 Q68 40 60 40 Z" fill="#2fa35a"/>` +
  dot(56, 40, 3.6, "#d62839") +
  dot(64, 40, 3.6, "#d62839") +
  dot(60, 35, 3.6, "#d62839") +
  `</g>` +
  `</g></g></svg>`;

/** Art id to drawing markup; only "water" holds the "CLIP" placeholder (twice). */
export const wuggleArt: Readonly<Record<ArtId, string>> = { stretch, water, eyes, posture, clock, memo };

export function isArtId(id: string): id is ArtId {
  return Object.hasOwn(wuggleArt, id);
}

/** One insertion: the drawing of `id` with every "CLIP" renamed to `clipId`. An unknown id draws nothing. */
export function artWithClip(id: string, clipId: string): string {
  return isArtId(id) ? wuggleArt[id].replace(CLIP, clipId) : "";
}

/** The main app's insertion: clip id "clip" + n. Callers pass `artCounter.next` and then count it up. */
export function artFor(id: string, n: number): string {
  return artWithClip(id, `clip${n}`);
}

/** The main app's running clip number: starts at 0, goes up by one per insertion, never reused. */
export const artCounter = { next: 0 };

/** `artFor` with the next running number, counting it up. */
export function nextArt(id: string): string {
  return artFor(id, artCounter.next++);
}

/** The four counted wuggles shown in the gate's and the tour's rows and on group cards. */
export const rowArtIds: readonly ArtId[] = ["stretch", "water", "eyes", "posture"];

/** The gate's row: clip ids "gclip0" to "gclip3", joined without separator. */
export function gateArtRow(): string {
  return rowArtIds.map((id, i) => artWithClip(id, `gclip${i}`)).join("");
}
