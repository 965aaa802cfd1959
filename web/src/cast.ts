// The cast: the five wuggles and the three special cards, fixed data defined once per page.

import type { TimeOfDay, Weekday } from "./calendar";

export type CastId = "stretch" | "water" | "eyes" | "posture" | "clock";
export type CountedId = Exclude<CastId, "clock">;

/** A wuggle or special card: identity, colours, default schedule and every text it shows. */
export interface WuggleDef {
  /** A cast id, "memo", "welcome" or "week"; for a user memo's card, the card's show key. */
  id: string;
  name: string;
  what?: string;
  /** Colour of the shelf's countdown ring: a custom property of the stylesheet. */
  color?: string;
  /** The card's accent, tally dots and confetti: "#" and six hex digits. */
  hex: string;
  /** Default interval in minutes. */
  every?: number;
  /** Seconds of the card's countdown; its presence shows the timer and its Start button. */
  timer?: number;
  /** Default daily time; its presence makes the member the daily member. */
  daily?: TimeOfDay;
  days?: readonly Weekday[];
  title: string;
  desc?: string;
  /** At least one. "{time}" in the daily member's text stands for its time of day. */
  texts: readonly string[];
  list?: readonly string[];
  group?: boolean;
  party?: boolean;
  snoozeLabel?: string;
  doneLabel?: string;
  notifyTitle?: string;
  /** Welcome card only: what focus time held back, set each time focus time ends. */
  missedList?: string[];
}

/** A member of the cast: always has its action, ring colour and interval. */
export interface CastMember extends WuggleDef {
  readonly id: CastId;
  readonly what: string;
  readonly color: string;
  readonly every: number;
}

const stretch: CastMember = {
  id: "stretch",
  name: "Zaduz",
  what: "Stretch",
  color: "var(--tomato)",
  hex: "#ef4b3c",
  every: 60,
  title: "Stretch time!",
  desc: "Zaduz the tomato gets you up and moving.",
  texts: [
    "Stand up and reach for the sky with me!",
    "Let’s get juicy. A quick stretch keeps you from going stiff.",
    "Wiggle break! Your body has been still for a while.",
  ],
  list: [
    "Reach both arms up high for 5 breaths",
    "Roll your shoulders back 5 times",
    "Gently tip your head to each side",
    "Twist slowly left and right in your chair",
  ],
};

const water: CastMember = {
  id: "water",
  name: "Vozi",
  what: "Drink water",
  color: "var(--water)",
  hex: "#2f8fe0",
  every: 45,
  title: "Sip sip!",
  desc: "Vozi the glass reminds you to drink some water.",
  texts: [
    "Time for a few big sips of water.",
    "Glug glug! Your brain works better when you’re topped up.",
    "Is your glass empty? Let’s go fill it up.",
  ],
};

const eyes: CastMember = {
  id: "eyes",
  name: "Rarod",
  what: "Rest your eyes",
  color: "var(--eyes)",
  hex: "#7a5bd6",
  every: 20,
  timer: 20,
  title: "Look far away!",
  desc: "Rarod the cloud helps you rest your eyes (the 20-20-20 rule).",
  texts: [
    "Look at something about 6 metres (20 feet) away for 20 seconds.",
    "Find something far away, like out of a window, and gaze at it for 20 seconds.",
    "Give your eyes a little holiday. Look into the distance and blink slowly.",
  ],
};

const posture: CastMember = {
  id: "posture",
  name: "Dided",
  what: "Sit up tall",
  color: "var(--posture)",
  hex: "#e9a400",
  every: 30,
  title: "Sit tall like me!",
  desc: "Dided the pencil checks you’re sitting up straight.",
  texts: [
    "Stand tall like a pencil! Quick posture check.",
    "Are you slouching? Let’s straighten up together.",
    "Sharpen up your posture!",
  ],
  list: ["Feet flat on the floor", "Back against the chair", "Shoulders down and relaxed", "Screen at eye level"],
};

const clock: CastMember = {
  id: "clock",
  name: "Vara",
  what: "Wind down",
  color: "var(--clock)",
  hex: "#0f9b8e",
  every: 1440,
  daily: "17:30",
  days: [1, 2, 3, 4, 5],
  title: "Home time soon!",
  desc: "Vara the alarm clock tells you when it’s time to start wrapping up for the day.",
  texts: ["Hey, it’s {time}! You should think about winding up for the day. Don’t forget to turn off your timer!"],
  list: ["Jot down where you got to", "Turn off your timer", "Close your tabs and stretch"],
};

/** In cast order: the order of the shelf, settings cards, tray items, `b` and the engine's checks. */
export const cast: readonly CastMember[] = [stretch, water, eyes, posture, clock];

/** The members without a daily time, in cast order: only their answers are counted and synced. */
export const countedWuggles: readonly CastMember[] = cast.filter((m) => m.daily === undefined);
export const countedWuggleIds: readonly CountedId[] = countedWuggles.map((m) => m.id as CountedId);

export function castMember(id: string): CastMember | undefined {
  return cast.find((m) => m.id === id);
}

export function isCountedId(id: string): id is CountedId {
  return (countedWuggleIds as readonly string[]).includes(id);
}

/** Memo's own card; a user memo's card is a copy with the memo's show key and text. */
export const memoCharacter: WuggleDef = {
  id: "memo",
  name: "Memo",
  what: "Your memos",
  hex: "#f28c28",
  title: "Memo for you!",
  texts: ["This is how your memos will look. Add your own in Settings."],
};

/** Shown when focus time ends; its Snooze starts focus time again. */
export const welcomeCard: WuggleDef = {
  id: "welcome",
  name: "Pelliwig",
  hex: "#127a4b",
  title: "Great job!",
  group: true,
  snoozeLabel: "Back to focus",
  doneLabel: "I’m back!",
  texts: [
    "Stretch, have a drink and sit up straight. We’ll see you soon!",
    "Focus time done, well done you. Time for a big stretch, a few sips of water and a tall sit. We’ll see you soon!",
    "Brilliant focusing. Give your arms a wiggle, top up your water and sit up nice and tall. We’ll see you soon!",
  ],
};

export const weekCard: WuggleDef = {
  id: "week",
  name: "Pelliwig",
  hex: "#127a4b",
  title: "Perfect week!",
  group: true,
  party: true,
  doneLabel: "Yay!",
  notifyTitle: "Perfect week!",
  texts: [
    "You hit your target every day this week. All your wuggles are so proud of you!",
    "Every single day on target this week. Take a bow, the wuggles are cheering!",
  ],
};
