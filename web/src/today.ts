// The Today panel: streak star, goal texts, today's tallies and the week bars. Rendered on every
// render pass but written (and the day history saved) only when its signature changes.

import { dayKey } from "./calendar";
import { countedWuggles, type WuggleDef } from "./cast";
import type { AppContext, TodayPart } from "./app-context";
import {
  clockSummary,
  perfectWeekDue,
  saveDay,
  saveTallyDay,
  streakGoalText,
  targetDaysRun,
  targetDaysText,
  todaySumText,
  weekView,
} from "./history";
import { rollStreakDay, rollTally, type ScoreContext } from "./scoring";
import { elementMaker } from "./ui";

interface TallyRow {
  def: WuggleDef;
  done: number;
  skip: number;
}

/** Height in the star's view box on which the digits are centred. */
export const digitBaseline = -0.35;

export function todayPart(app: AppContext): TodayPart {
  const { S, $ } = app;
  const el = elementMaker(app.doc);
  /** What was last saved, and what the panel last drew. */
  let todaySig = "";
  let drawnSig = "";

  const score = (now: number): ScoreContext => ({ today: dayKey(now), persist: app.persist });

  function fitStreakDigits(): void {
    const digits = $.streakNow;
    if ((digits.textContent ?? "").length > 2) digits.style.fontSize = "4.2px";
    else digits.style.removeProperty("font-size");
    const style = app.doc.defaultView?.getComputedStyle(digits);
    if (!style) return;
    let ascent = 0;
    let descent = 0;
    try {
      const ctx = app.doc.createElement("canvas").getContext("2d");
      if (!ctx) return;
      ctx.font = `${style.fontWeight} 100px ${style.fontFamily}`;
      const m = ctx.measureText("0123456789");
      ascent = m.actualBoundingBoxAscent / 100;
      descent = m.actualBoundingBoxDescent / 100;
    } catch {
      return;
    }
    if (!(ascent > 0)) return;
    const size = parseFloat(style.fontSize);
    if (!Number.isFinite(size)) return;
    digits.setAttribute("y", (digitBaseline + ((ascent - descent) * size) / 2).toFixed(2));
  }

  function renderWeek(now: number): void {
    const view = weekView(S, now);
    $.weekTotal.textContent = view.total;
    $.weekBars.replaceChildren(
      ...view.bars.map((b) => {
        const stack = el("div", { class: "wstack" });
        if (b.future) stack.append(el("i"));
        else {
          const sk = el("i", { class: "sk" });
          sk.style.height = b.skipHeight;
          const dn = el("i");
          dn.style.height = b.doneHeight;
          stack.append(sk, dn);
        }
        const cls = "wbar" + (b.future ? " future" : "") + (b.today ? " now" : "");
        return el(
          "div",
          { class: cls, title: `${b.done} complete, ${b.skipped} skipped` },
          stack,
          el("span", {}, b.label),
        );
      }),
    );
  }

  /**
   * Rolls the day and, when the panel's content changed, saves today's history entry; answers
   * the rows and the signature, or null while a celebration holds the day back.
   */
  function rollDay(now: number): { rows: TallyRow[]; sig: string } | null {
    // The Done that ends a celebration counts on the day it was pressed; the day rolls after it.
    if (app.cards.queue.celebrating) return null;
    const ctx = score(now);
    if (S.tally.date !== ctx.today) saveTallyDay(S);
    rollTally(S, ctx);
    rollStreakDay(S, ctx);
    const rows = countedWuggles.map((def) => ({
      def,
      done: Number(S.tally.counts[def.id]) || 0,
      skip: Number(S.tally.skips[def.id]) || 0,
    }));
    const sig = JSON.stringify([rows.map((r) => [r.done, r.skip]), S.streak, S.target, S.hit, S.work]);
    if (sig !== todaySig) {
      saveDay(S, now);
      app.persist();
      todaySig = sig;
    }
    return { rows, sig };
  }

  function renderToday(): void {
    const now = app.clock.now();
    const rolled = rollDay(now);
    if (rolled === null || rolled.sig === drawnSig) return;
    const { rows, sig } = rolled;
    drawnSig = sig;
    renderWeek(now);

    const { cur, best } = S.streak;
    $.streakBox.classList.toggle("zero", cur === 0);
    $.streakNow.textContent = String(cur);
    fitStreakDigits();
    $.streakBest.textContent = `Longest: ${best} in a row`;
    $.streakGoal.textContent = streakGoalText(cur, S.target);
    const run = targetDaysRun(S, now);
    $.targetDays.hidden = run === 0;
    $.targetDays.textContent = run === 0 ? "" : targetDaysText(run);
    $.todaySum.textContent = todaySumText(
      rows.reduce((a, r) => a + r.done, 0),
      rows.reduce((a, r) => a + r.skip, 0),
    );
    $.tallyList.replaceChildren(
      ...rows.map((r) => {
        const dot = el("i");
        dot.style.background = r.def.hex;
        return el(
          "li",
          {},
          dot,
          el("span", {}, `${r.def.name}: ${r.def.what}`),
          el("b", {}, `${r.done} complete`),
          el("em", {}, `${r.skip} skipped`),
        );
      }),
    );
  }

  return {
    renderToday,
    rollDay: () => void rollDay(app.clock.now()),
    fitStreakDigits,
    clockSummary(def: WuggleDef): string {
      if (def.id !== "clock") return "";
      const now = app.clock.now();
      rollTally(S, score(now));
      return clockSummary(def.id, S, now);
    },
    perfectWeekDue: () => perfectWeekDue(S, app.clock.now(), app.persist),
  };
}
