// What the tray shows, from the live state: the next wuggle, the title and tooltip, and the
// menu entries with their actions. Pure: time comes in as `now`.

import { cast, type CastMember } from "../cast";
import { inWorkHours } from "../schedule";
import type { SavedState } from "../state";
import type { TrayEntry, TrayModel } from "../bridge-types";
import { formatLeft, formatTime } from "../ui";

/** The switched-on wuggle due first; a tie goes to the one earlier in the cast. */
export function nextWuggle(S: Pick<SavedState, "b">): { member: CastMember; at: number } | null {
  let best: { member: CastMember; at: number } | null = null;
  for (const member of cast) {
    const b = S.b[member.id];
    if (b.on && (best === null || b.next < best.at)) best = { member, at: b.next };
  }
  return best;
}

/** What the tray's entries do. */
export interface TrayActions {
  showApp(): void;
  /** Flips one wuggle on or off. */
  toggleWuggle(id: CastMember["id"]): void;
  startFocus(): void;
  endFocus(): void;
  pause(): void;
  resume(): void;
}

export interface TrayHolding {
  /** Focus time runs now. */
  focusing: boolean;
  /** Reminders are held now (paused or focusing). */
  held: boolean;
}

export function trayModel(
  S: Pick<SavedState, "b" | "work" | "pausedUntil" | "focus">,
  now: number,
  { focusing, held }: TrayHolding,
  act: TrayActions,
): TrayModel {
  const next = nextWuggle(S);
  const paused = S.pausedUntil > now;

  let title: string;
  if (focusing) title = "Focusing";
  else if (held) title = "Napping";
  else if (inWorkHours(S.work, now)) title = next ? next.member.name + " " + formatLeft(next.at - now) : "All off";
  else title = "Off duty";

  let toolTip: string;
  if (paused) toolTip = "Paused until " + formatTime(S.pausedUntil);
  else if (focusing)
    toolTip = S.focus.end > 0 ? "Focusing until " + formatTime(S.focus.end) : "Focusing: reminders are held";
  else if (next) toolTip = "Next: " + next.member.what + " at " + formatTime(next.at);
  else toolTip = "All reminders are off";

  const items: TrayEntry[] = [
    { label: "Show Pelliwig", onClick: act.showApp },
    "separator",
    ...cast.map((m) => ({
      label: m.name + ": " + m.what,
      checked: S.b[m.id].on,
      onClick: () => act.toggleWuggle(m.id),
    })),
    "separator",
    S.focus.on
      ? { label: "End focus time", onClick: act.endFocus }
      : { label: "Start focus time", onClick: act.startFocus },
    paused ? { label: "Resume reminders", onClick: act.resume } : { label: "Pause for 1 hour", onClick: act.pause },
  ];
  return { title, toolTip, items };
}
