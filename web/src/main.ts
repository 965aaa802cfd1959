// The page's entry. For now it brings up the sign-in gate with its row of wuggles; the
// session start decides the gate's step once the backend client reports.
import "./style.css";
import { gateArtRow } from "./art";
import { pageElements } from "./ids";
import { markDragRegion, takeMainWindow } from "./bridge/shell";
import { attachInstall } from "./install";
import { startMotion } from "./motionview";

startMotion(document);
const $ = pageElements();
attachInstall(window, () => $);
// The page runs inside its desktop program only: outside it there is no window to take, and
// nothing below starts.
takeMainWindow();
markDragRegion($.gate);
$.gateChars.innerHTML = gateArtRow();
$.gateEmail.hidden = false;
