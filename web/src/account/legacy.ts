// The data this device kept before accounts, brought into an account that already holds some:
// a person upgrading a second computer keeps that computer's memos, counts and bests, while the
// settings stay as the account has them.

import { countedWuggleIds } from "../cast";
import { todayKey } from "../calendar";
import { asRecord } from "../record";
import { normaliseState } from "../state";
import { maxPair, mergeStreak, pairOf } from "./merge";
import { fromRemote, rowsOf, toRemote, type RemoteSnapshot } from "./snapshot";

type Rec = Record<string, unknown>;

/** The settings of the state; the account's stay, and only those it lacks come from the earlier data. */
const settingsFields = ["work", "b", "target", "sound", "hats"];
/** What the earlier data adds to: the fields an account's history and memos give. */
const addedFields = ["memos", "days", "hit", "streak", "weekParty", "tally"];

/**
 * The earlier data as the account would hold it: read as the app reads it (its day history may
 * stand in `hist`), with today's tally counted into today's day.
 */
export function legacySnapshot(legacy: Rec, now: number): RemoteSnapshot {
  const state = normaliseState(legacy, now);
  const today = todayKey(now);
  if (state.tally.date === today) {
    const day = { ...state.days[today] };
    for (const id of countedWuggleIds) {
      const pair = maxPair(pairOf(day, id), [state.tally.counts[id] ?? 0, state.tally.skips[id] ?? 0]);
      if (pair[0] || pair[1] || id in day) day[id] = pair;
    }
    if (Object.keys(day).length) state.days[today] = day;
  }
  return toRemote(state);
}

/**
 * The earlier data laid onto a state loaded from the account: its memos added (one the account
 * already holds, by id, stays as the account has it), each day's counts and the streak's best
 * the larger of the two, its target days added; the account's settings stay, and a setting the
 * account lacks comes from the earlier data.
 */
export function addLegacy(merged: Rec, legacy: Rec, now: number): Rec {
  const account = toRemote(merged);
  const earlier = legacySnapshot(legacy, now);
  const held = new Set(account.memos.map((m) => m.id));
  const days = structuredClone(account.days);
  for (const [day, counts] of Object.entries(earlier.days)) {
    const out = { ...asRecord(days[day]) };
    for (const id of Object.keys(asRecord(counts))) out[id] = maxPair(pairOf(days[day], id), pairOf(counts, id));
    days[day] = out;
  }
  const combined: RemoteSnapshot = {
    settings: account.settings,
    memos: [...account.memos, ...earlier.memos.filter((m) => !held.has(m.id))],
    days,
    hit: { ...account.hit, ...earlier.hit },
    streak: earlier.streak ? mergeStreak(account.streak, null, earlier.streak) : account.streak,
  };
  const added = fromRemote(rowsOf(combined), now);
  const out: Rec = { ...merged };
  for (const f of addedFields) if (added[f] !== undefined) out[f] = added[f];
  for (const f of settingsFields) if (out[f] === undefined && legacy[f] !== undefined) out[f] = legacy[f];
  return out;
}
