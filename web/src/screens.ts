// The parts of the home and settings screens built beside the engine: the Today panel, the
// settings page, memos and focus time, in the shape the main app plugs in.

import type { Parts } from "./engine/parts";
import { focusPart } from "./focuscard";
import { memosPart } from "./memoform";
import { settingsPart } from "./settings";
import { todayPart } from "./today";

export const screenParts: Pick<Parts, "focus" | "memos" | "today" | "settings"> = {
  focus: focusPart,
  memos: memosPart,
  today: todayPart,
  settings: settingsPart,
};
