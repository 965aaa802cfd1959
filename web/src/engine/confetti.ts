// A burst of stars over a card. The stylesheet flies each star out by its --dx/--dy, turns it
// by --rot and sizes it by --sz, and keeps them still under reduced motion.

import type { Timers } from "./clock";

/** One star, drawn as the Today panel's star in index.html is: keep the two paths alike. */
export const starSvg =
  '<svg viewBox="-10 -10 20 20" aria-hidden="true"><path d="M0 -9 L2.6 -3.2 L8.6 -2.8 L4 1.2 L5.4 7.4 L0 4.1 L-5.4 7.4 L-4 1.2 L-8.6 -2.8 L-2.6 -3.2Z" fill="#ffc21a" stroke="#e0a000" stroke-width="1.2" stroke-linejoin="round"/></svg>';

const GOLD = "#ffc21a";
const MODULUS = 2_147_483_647;

export const confettiLifetime = 2_000;

/** Park–Miller minimal standard generator; the product stays exact in doubles. */
export function parkMiller(seed: number): () => number {
  let s = seed % MODULUS;
  return () => {
    s = (s * 16_807) % MODULUS;
    return s / MODULUS;
  };
}

export interface Star {
  dx: number;
  dy: number;
  rot: number;
  size: number;
  colour: string;
}

/** The stars of one burst, drawn from a seed made of the current time. */
export function confettiStars(now: number, colours: readonly string[], count: number): Star[] {
  const random = parkMiller(now);
  const stars: Star[] = [];
  for (let i = 0; i < count; i++) {
    const angle = random() * 2 * Math.PI;
    const distance = 90 + random() * 140;
    const rot = random() * 540 - 270;
    const size = 12 + random() * 16;
    const colour = random() < 0.5 ? colours[Math.floor(random() * colours.length)] : GOLD;
    stars.push({ dx: Math.cos(angle) * distance, dy: Math.sin(angle) * distance, rot, size, colour });
  }
  return stars;
}

export function starMarkup(star: Star): string {
  const style = `--dx:${star.dx}px;--dy:${star.dy}px;--rot:${star.rot}deg;--sz:${star.size}px`;
  return starSvg.replace("<svg ", `<svg style="${style}" `).replace(GOLD, star.colour);
}

export function burstConfetti(
  host: HTMLElement,
  colours: readonly string[],
  count: number,
  now: number,
  timers: Timers,
): void {
  const layer = host.ownerDocument.createElement("div");
  layer.className = "confetti";
  layer.innerHTML = confettiStars(now, colours, count).map(starMarkup).join("");
  host.appendChild(layer);
  timers.setTimeout(() => layer.remove(), confettiLifetime);
}
