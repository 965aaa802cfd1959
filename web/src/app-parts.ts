// The parts the main app plugs in: the screens built beside the engine (focus time, memos, the
// Today panel, the settings page), the reminder plan, and the desktop's side. Until the tray and
// the bridge to the program have modules of their own, the app runs without them: no tray menu
// and a bridge that does nothing.

import type { Parts } from "./app-context";
import { pageBridge, trayPart } from "./bridge/page";
import { focusPart } from "./focuscard";
import { memosPart } from "./memoform";
import { planPart } from "./plan";
import { settingsPart } from "./settings";
import { todayPart } from "./today";

export const appParts: Parts = {
  focus: focusPart,
  memos: memosPart,
  today: todayPart,
  settings: settingsPart,
  tray: trayPart,
  plan: planPart,
  bridge: pageBridge,
};
