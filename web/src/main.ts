// The page's entry: what the first frame shows (the gate, and its busy step for a session stored
// on this device), then the account start, loaded once that frame is up.
import "./style.css";
import { gateArtRow } from "./art";
import { pageElements } from "./ids";
import { markDragRegion, takeMainWindow } from "./bridge/shell";
import { attachInstall } from "./install";
import { startMotion } from "./motionview";
import { backendUrl } from "./endpoints";
import { sessionKey, storedUser } from "./account/stored-session";
import { showGateStep } from "./account/gate";

/** A window started hidden may get no animation frame; the account starts without one after this long. */
const firstFrameWait = 100;

/** Runs `fn` once the page's first frame is up, or after `firstFrameWait` without one. */
function afterFirstFrame(fn: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  // The frame's paint follows its animation frame callbacks: one more task, and it is on screen.
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, firstFrameWait);
}

startMotion(document);
const $ = pageElements();
attachInstall(window, () => $);
// The page runs inside its desktop program only: outside it there is no window to take, and
// nothing below starts.
takeMainWindow();
markDragRegion($.gate);
$.gateChars.innerHTML = gateArtRow();
if (storedUser(sessionKey(backendUrl))) showGateStep($, "busy");
afterFirstFrame(() => {
  import("./account-start").then(
    ({ startAccount }) => startAccount($),
    (e: unknown) => console.error(e),
  );
});
