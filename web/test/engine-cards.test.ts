// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { at, makeRig } from "./engine-fixture";
import { pinTimeZone } from "./support/time-zone";

pinTimeZone("Europe/Berlin");
import { confettiStars, parkMiller } from "../src/engine/confetti";

afterEach(() => {
  vi.useRealTimers();
});

const NOW = at("10:00");
const memo = {
  id: "17",
  text: "Team call <b>now</b>",
  mode: "once",
  date: "2026-03-04",
  days: [],
  times: ["09:58"],
  on: true,
};

type Answer = "done" | "snooze" | "skip" | "focusLink" | "Escape";
interface Row {
  card: string;
  key: string;
  preview?: boolean;
  answer: Answer;
  next?: number | "same";
  counts?: Record<string, number>;
  skips?: Record<string, number>;
  snoozed?: boolean;
  focus?: boolean;
}

const hour = 3_600_000;
const five = 300_000;
const rows: Row[] = [
  { card: "interval", key: "stretch", answer: "done", next: NOW + hour, counts: { stretch: 1 } },
  { card: "interval", key: "stretch", answer: "snooze", next: NOW + five },
  { card: "interval", key: "stretch", answer: "skip", next: NOW + hour, skips: { stretch: 1 } },
  { card: "daily", key: "clock", answer: "done", next: at("17:30") },
  { card: "daily", key: "clock", answer: "snooze", next: NOW + five },
  { card: "memo", key: "memo:17@09:58", answer: "done" },
  { card: "memo", key: "memo:17@09:58", answer: "snooze", snoozed: true },
  { card: "welcome", key: "welcome", answer: "done" },
  { card: "welcome", key: "welcome", answer: "snooze", focus: true },
  { card: "week", key: "week", answer: "done" },
  { card: "week", key: "week", answer: "Escape" },
  // The focus link closes uncounted; every wuggle gets its next due time.
  { card: "interval", key: "stretch", answer: "focusLink", next: NOW + hour, focus: true },
  { card: "daily", key: "clock", answer: "focusLink", next: at("17:30"), focus: true },
  { card: "memo", key: "memo:17@09:58", answer: "focusLink", focus: true },
  { card: "interval", key: "stretch", answer: "Escape", next: NOW + five },
  { card: "preview", key: "water", preview: true, answer: "done", next: "same" },
  { card: "preview", key: "water", preview: true, answer: "snooze", next: NOW + five },
  { card: "preview", key: "water", preview: true, answer: "skip", next: "same" },
  { card: "preview", key: "water", preview: true, answer: "Escape", next: NOW + five },
  { card: "preview", key: "memo:17@preview", preview: true, answer: "snooze" },
  { card: "preview", key: "welcome", preview: true, answer: "snooze", focus: true },
];

describe("the card answer table", () => {
  it.each(rows)("$card $key ($answer)", (row) => {
    const r = makeRig({ now: NOW, state: { memos: [memo] } });
    const sched = r.S.b[row.key as "stretch"];
    const before = sched?.next;
    r.cards.showCard(row.key, row.preview);
    expect(r.$("stage").hidden).toBe(false);
    expect(r.$("stage").dataset.preview).toBe(row.preview ? "1" : "");
    // A real memo card stays open in the saved state until it is answered.
    expect(r.S.memoOpen).toEqual(row.card === "memo" ? [row.key] : []);
    if (row.answer === "Escape") r.key("Escape");
    else r.$(row.answer === "focusLink" ? "focusLink" : row.answer + "Btn").click();
    expect(r.cards.queue.current).toBeNull();
    expect(r.$("stage").hidden).toBe(true);
    if (row.next === "same") expect(sched.next).toBe(before);
    else if (row.next !== undefined) expect(sched.next).toBe(row.next);
    expect(r.S.tally.counts).toEqual(row.counts ?? {});
    expect(r.S.tally.skips).toEqual(row.skips ?? {});
    expect(r.S.streak.cur).toBe(row.counts ? 1 : 0);
    expect(Object.keys(r.S.memoSnooze)).toEqual(row.snoozed ? [row.key] : []);
    expect(r.S.memoSnooze[row.key] ?? NOW + five).toBe(NOW + five);
    expect(r.calls.includes("startFocus")).toBe(!!row.focus);
    expect(r.S.memoOpen).toEqual([]);
    // Real cards are announced and popped up; previews never.
    expect(r.notes.length).toBe(row.preview ? 0 : 1);
    expect(r.popUps).toBe(row.preview ? 0 : 1);
    expect(r.restores).toBe(1);
    expect(r.saves).toBeGreaterThan(0);
  });
});

describe("filling a card", () => {
  it("shows the wuggle's colour, art, title, message, list and buttons", () => {
    const r = makeRig({ now: NOW, random: () => 0.99 });
    r.cards.showCard("stretch");
    expect(r.$("pop").style.getPropertyValue("--accent")).toBe("#ef4b3c");
    expect(r.$("popChar").innerHTML).toContain("char stretch");
    expect(r.$("popTitle").textContent).toBe("Stretch time!");
    expect(r.$("popText").textContent).toBe("Wiggle break! Your body has been still for a while.");
    expect([...r.$("popList").children].map((li) => li.textContent)).toHaveLength(4);
    expect(r.$("popList").hidden).toBe(false);
    expect(r.$("skipBtn").hidden).toBe(false);
    expect(r.$("snoozeBtn").textContent).toBe("Snooze 5 min");
    expect(r.$("startBtn").hidden).toBe(true);
    expect(r.doc.activeElement).toBe(r.$("doneBtn"));
    expect(r.calls).toContain("chime");
    expect(r.notes).toEqual([["Zaduz says: Stretch time!", "Stand up and reach for the sky with me!"]]);
  });

  it("the daily card puts today's time in its text and has no Skip", () => {
    const r = makeRig({ now: NOW });
    r.cards.showCard("clock");
    expect(r.$("popText").textContent).toMatch(/^Hey, it’s (17:30|5:30\s?PM)! You should/);
    expect(r.$("skipBtn").hidden).toBe(true);
  });

  it("a memo card shows the memo's text as text, and 'Memo' once the memo is gone", () => {
    const r = makeRig({ now: NOW, state: { memos: [memo] } });
    r.cards.showCard("memo:17@09:58");
    expect(r.$("popText").textContent).toBe("Team call <b>now</b>");
    expect(r.$("popText").children).toHaveLength(0);
    expect(r.$("popChar").innerHTML).toContain("char memo");
    expect(r.notes[0]).toEqual(["Memo says: Memo for you!", "Team call <b>now</b>"]);
    r.$("doneBtn").click();
    expect(r.cards.resolveCard("memo:99@10:00").texts).toEqual(["Memo"]);
  });

  it("the welcome card lists what focus time held back, under the group title", async () => {
    const r = makeRig({ now: NOW });
    const { welcomeCard } = await import("../src/cast");
    welcomeCard.missedList = ["Memo: <i>x</i>", "Vara: Home time soon!"];
    r.cards.showCard("welcome");
    expect([...r.$("popList").children].map((li) => li.textContent)).toEqual([
      "While you focused: Memo: <i>x</i>",
      "While you focused: Vara: Home time soon!",
    ]);
    expect(r.$("focusLink").hidden).toBe(true);
    expect(r.$("snoozeBtn").textContent).toBe("Back to focus");
    expect(r.notes[0][0]).toBe("Focus time is over");
    welcomeCard.missedList = undefined;
  });

  it("the eye-rest card counts down from the press and chimes at the end", () => {
    const r = makeRig({ now: NOW });
    r.cards.showCard("eyes");
    expect(r.$("popTimer").textContent).toBe("20s");
    expect(r.$("startBtn").textContent).toBe("Start 20 seconds");
    r.calls.length = 0;
    r.$("startBtn").click();
    expect(r.$("startBtn").hidden).toBe(true);
    r.run(1_000);
    expect(r.$("popTimer").textContent).toBe("19s");
    r.run(18_000);
    expect(r.$("popTimer").textContent).toBe("1s");
    expect(r.calls).not.toContain("chime");
    r.run(1_000);
    expect(r.$("popTimer").textContent).toBe("Lovely!");
    expect(r.calls).toEqual(["chime"]);
    r.run(5_000);
    expect(r.$("popTimer").textContent).toBe("Lovely!");
  });

  it("the week card bursts confetti that leaves after two seconds", () => {
    const r = makeRig({ now: NOW });
    r.cards.showCard("week");
    expect(r.$("snoozeBtn").hidden).toBe(true);
    expect(r.$("doneBtn").textContent).toBe("Yay!");
    expect(r.$("pop").querySelectorAll(".confetti svg")).toHaveLength(48);
    expect(r.notes[0][0]).toBe("Perfect week!");
    r.run(1_999);
    expect(r.$("pop").querySelector(".confetti")).not.toBeNull();
    r.run(1);
    expect(r.$("pop").querySelector(".confetti")).toBeNull();
  });
});

describe("the queue", () => {
  it("two due in one tick: the second waits, notified once, and comes up 400 ms after the first closes", () => {
    const r = makeRig({ now: NOW, state: { b: { stretch: { next: NOW + 500 }, water: { next: NOW + 500 } } } });
    r.run(1_000);
    expect(r.cards.queue.current).toBe("stretch");
    expect(r.cards.queue.waiting).toEqual(["water"]);
    expect(r.notes.map((n) => n[0])).toEqual(["Zaduz says: Stretch time!", "Vozi says: Sip sip!"]);
    r.$("doneBtn").click();
    expect(r.cards.isShowing()).toBe(false);
    vi.advanceTimersByTime(399);
    expect(r.cards.isShowing()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(r.cards.queue.current).toBe("water");
    expect(r.notes).toHaveLength(2);
    expect(r.restores).toBe(0);
  });

  it("a key on screen or already queued is ignored", () => {
    const r = makeRig({ now: NOW });
    r.cards.showCard("stretch");
    r.cards.showCard("water");
    r.cards.showCard("stretch");
    r.cards.showCard("water");
    expect(r.cards.queue.waiting).toEqual(["water"]);
    expect(r.notes).toHaveLength(2);
  });

  it("a counted wuggle that waited past its time is dropped and the next comes up at once", () => {
    const r = makeRig({ now: NOW, state: { memos: [memo] } });
    r.cards.showCard("memo:17@09:58");
    r.cards.markDue("water", NOW);
    r.cards.showCard("clock");
    r.run(600_000);
    r.$("doneBtn").click();
    vi.advanceTimersByTime(400);
    expect(r.cards.queue.current).toBe("clock");
    expect(r.cards.queue.waiting).toEqual([]);
    expect(r.S.b.water.next).toBe(NOW + 600_000 + 400 + 45 * 60_000);
    expect(r.cards.queue.dueSince("water")).toBeUndefined();
    expect(r.S.tally.counts).toEqual({});
  });

  it("a stale drop with nothing behind it saves and restores the window", () => {
    const r = makeRig({ now: NOW });
    const saves = r.saves;
    r.cards.markDue("water", NOW - 600_000);
    expect(r.cards.queue.current).toBeNull();
    expect(r.saves).toBe(saves + 1);
    expect(r.restores).toBe(1);
  });

  it("a preview asked for behind a card waits as a preview", () => {
    const r = makeRig({ now: NOW });
    r.cards.showCard("stretch");
    r.cards.showCard("posture", true);
    expect(r.notes).toHaveLength(1);
    r.$("doneBtn").click();
    vi.advanceTimersByTime(400);
    expect(r.cards.queue.current).toBe("posture");
    expect(r.$("stage").dataset.preview).toBe("1");
    r.$("doneBtn").click();
    expect(r.S.tally.counts).toEqual({ stretch: 1 });
  });
});

describe("the celebration", () => {
  it("turns the Done that reaches the target into 'Target reached!' for 3.2 s", () => {
    const r = makeRig({ now: NOW, state: { streak: { cur: 9, best: 9, day: "2026-3-4" } } });
    r.cards.showCard("stretch");
    r.$("doneBtn").click();
    expect(r.cards.queue.celebrating).toBe(true);
    expect(r.$("popTitle").textContent).toBe("Target reached!");
    expect(r.$("popText").textContent).toBe("10 happy wuggles in a row. You hit your target. Brilliant!");
    expect(r.$("popChar").querySelector(".group.party")?.children).toHaveLength(4);
    expect(r.$("skipBtn").hidden).toBe(true);
    expect(r.popUps).toBe(2);
    // Nothing answers while it lasts, and the card still counts as showing.
    r.$("snoozeBtn").click();
    r.$("skipBtn").click();
    r.$("focusLink").click();
    r.$("doneBtn").click();
    r.key("Escape");
    vi.advanceTimersByTime(3_199);
    expect(r.cards.isShowing()).toBe(true);
    expect(r.S.streak.cur).toBe(9);
    vi.advanceTimersByTime(1);
    expect(r.cards.isShowing()).toBe(false);
    expect(r.S.streak.cur).toBe(10);
    expect(r.S.tally.counts).toEqual({ stretch: 1 });
    expect(r.S.b.stretch.next).toBe(NOW + 3_200 + 3_600_000);
    expect(r.calls).not.toContain("startFocus");
  });

  it("a preview at the same streak neither celebrates nor counts", () => {
    const r = makeRig({ now: NOW, state: { streak: { cur: 9, best: 9, day: "2026-3-4" } } });
    r.cards.showCard("stretch", true);
    r.$("doneBtn").click();
    expect(r.cards.queue.celebrating).toBe(false);
    expect(r.S.streak.cur).toBe(9);
  });
});

describe("the focus link and Escape", () => {
  it("the focus link starts focus time, lists queued memos as missed and closes uncounted", () => {
    const r = makeRig({ now: NOW, state: { memos: [memo] } });
    r.cards.markDue("stretch", NOW);
    r.cards.showCard("memo:17@09:58");
    r.cards.showCard("water");
    r.$("focusLink").click();
    expect(r.calls).toContain("startFocus");
    expect(r.S.focus.mode).toBe("manual");
    expect(r.S.focus.missed).toEqual(["Memo: Team call <b>now</b>"]);
    expect(r.cards.queue.waiting).toEqual([]);
    for (const key of ["stretch", "water"]) expect(r.cards.queue.dueSince(key), key).toBeUndefined();
    expect(r.cards.queue.current).toBeNull();
    expect(r.S.tally.counts).toEqual({});
    expect(r.S.b.stretch.next).toBe(NOW + 3_600_000);
    expect(r.restores).toBe(1);
  });

  it("Escape snoozes the card on screen", () => {
    const r = makeRig({ now: NOW });
    r.cards.showCard("posture");
    r.key("Escape");
    expect(r.S.b.posture.next).toBe(NOW + 300_000);
  });
});

describe("confetti", () => {
  it("two bursts in one millisecond are the same and every star stays in its bounds", () => {
    const colours = ["#ef4b3c", "#2f8fe0", "#7a5bd6", "#e9a400"];
    const a = confettiStars(1_772_614_800_123, colours, 48);
    expect(confettiStars(1_772_614_800_123, colours, 48)).toEqual(a);
    for (const s of a) {
      const distance = Math.hypot(s.dx, s.dy);
      expect(distance).toBeGreaterThanOrEqual(90 - 1e-9);
      expect(distance).toBeLessThanOrEqual(230 + 1e-9);
      expect(Math.abs(s.rot)).toBeLessThanOrEqual(270);
      expect(s.size).toBeGreaterThanOrEqual(12);
      expect(s.size).toBeLessThanOrEqual(28);
      expect(["#ffc21a", ...colours]).toContain(s.colour);
    }
  });

  it("the generator is the minimal standard one", () => {
    const r = parkMiller(1);
    expect(r() * 2_147_483_647).toBe(16_807);
    expect(r() * 2_147_483_647).toBe(282_475_249);
  });
});
