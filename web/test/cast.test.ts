import { describe, expect, it } from "vitest";
import {
  cast,
  castMember,
  countedWuggleIds,
  isCountedId,
  memoCharacter,
  weekCard,
  welcomeCard,
  type WuggleDef,
} from "../src/cast";

const specials: WuggleDef[] = [memoCharacter, welcomeCard, weekCard];

describe("cast", () => {
  it("lists the five wuggles in cast order with their defaults", () => {
    expect(cast.map((m) => [m.id, m.name, m.what, m.color, m.hex, m.every, m.title])).toEqual([
      ["stretch", "Zaduz", "Stretch", "var(--tomato)", "#ef4b3c", 60, "Stretch time!"],
      ["water", "Vozi", "Drink water", "var(--water)", "#2f8fe0", 45, "Sip sip!"],
      ["eyes", "Rarod", "Rest your eyes", "var(--eyes)", "#7a5bd6", 20, "Look far away!"],
      ["posture", "Dided", "Sit up tall", "var(--posture)", "#e9a400", 30, "Sit tall like me!"],
      ["clock", "Vara", "Wind down", "var(--clock)", "#0f9b8e", 1440, "Home time soon!"],
    ]);
  });

  it("has one daily member, the clock, at 17:30 on weekdays", () => {
    expect(cast.filter((m) => m.daily).map((m) => [m.id, m.daily, m.days])).toEqual([
      ["clock", "17:30", [1, 2, 3, 4, 5]],
    ]);
    expect(cast.filter((m) => m.timer).map((m) => [m.id, m.timer])).toEqual([["eyes", 20]]);
  });

  it("counts exactly the members without a daily time, in cast order", () => {
    expect(countedWuggleIds).toEqual(cast.filter((m) => !m.daily).map((m) => m.id));
    expect(countedWuggleIds).toEqual(["stretch", "water", "eyes", "posture"]);
    expect(isCountedId("clock")).toBe(false);
    expect(isCountedId("memo")).toBe(false);
    expect(isCountedId("eyes")).toBe(true);
  });

  it("finds members by id and nothing else", () => {
    expect(castMember("water")?.name).toBe("Vozi");
    expect(castMember("memo")).toBeUndefined();
  });

  it("gives every card a text, a six-digit hex colour and typographic apostrophes", () => {
    for (const def of [...cast, ...specials]) {
      expect(def.texts.length, def.id).toBeGreaterThan(0);
      expect(def.hex, def.id).toMatch(/^#[0-9a-f]{6}$/);
      const words = [def.name, def.what, def.title, def.desc, def.doneLabel, def.snoozeLabel]
        .concat(def.texts, def.list ?? [])
        .filter((t): t is string => t !== undefined);
      for (const t of words) expect(t, def.id).not.toContain("'");
    }
  });

  it("uses the time placeholder in the daily member's text only", () => {
    for (const def of [...cast, ...specials]) {
      const hasTime = def.texts.some((t) => t.includes("{time}"));
      expect(hasTime, def.id).toBe(def.id === "clock");
    }
    expect(castMember("clock")?.texts).toEqual([
      "Hey, it’s {time}! You should think about winding up for the day. Don’t forget to turn off your timer!",
    ]);
  });

  it("defines the special cards", () => {
    expect(memoCharacter).toMatchObject({ id: "memo", name: "Memo", what: "Your memos", hex: "#f28c28" });
    expect(memoCharacter.texts).toEqual(["This is how your memos will look. Add your own in Settings."]);
    expect(memoCharacter.color).toBeUndefined();
    expect(welcomeCard).toMatchObject({
      id: "welcome",
      title: "Great job!",
      group: true,
      snoozeLabel: "Back to focus",
      doneLabel: "I’m back!",
    });
    expect(welcomeCard.party).toBeUndefined();
    expect(weekCard).toMatchObject({
      id: "week",
      title: "Perfect week!",
      group: true,
      party: true,
      doneLabel: "Yay!",
      notifyTitle: "Perfect week!",
    });
    expect(weekCard.missedList).toBeUndefined();
    expect([welcomeCard.texts.length, weekCard.texts.length]).toEqual([3, 2]);
  });
});
