// The page's entry and composition root: the backend client, the sign-in gate, then the session
// start, whose auth-state listener decides the gate's first step once the client reports.
import "./style.css";
import { gateArtRow } from "./art";
import { pageElements } from "./ids";
import { markDragRegion, takeMainWindow } from "./bridge/shell";
import { alertsStatusText, permissionState, requestAlerts } from "./bridge/alerts";
import { attachInstall } from "./install";
import { createTour } from "./tour";
import { startMotion } from "./motionview";
import { MainApp } from "./mainapp";
import { PushPlanner } from "./planner";
import { backendUrl, backendKey, signInLinkUrl } from "./endpoints";
import { createBackendClient, forgetSession, sessionKey, storedUser } from "./account/client";
import { attachGate } from "./account/gate";
import { attachAccount, type Alerts } from "./account/session";

// The Alerts row uses the desktop bridge's permission helpers.
const pageAlerts: Alerts = {
  permissionState: () => permissionState(),
  alertsStatusText: () => alertsStatusText(),
  requestAlerts: () => requestAlerts(),
};

startMotion(document);
const $ = pageElements();
attachInstall(window, () => $);
// The page runs inside its desktop program only: outside it there is no window to take, and
// nothing below starts.
takeMainWindow();
markDragRegion($.gate);
const client = createBackendClient({ backendUrl, backendKey });
const sessionStore = sessionKey(backendUrl);
$.gateChars.innerHTML = gateArtRow();
const gate = attachGate($, client, { signInLinkUrl });
attachAccount({
  client,
  el: $,
  gate,
  buildApp: (saved, save) => MainApp(saved, { save }),
  alerts: pageAlerts,
  // Made after the main app; from then on every save also reaches its `planSoon`.
  planner: (backend, app) => PushPlanner(backend, app),
  tour: createTour({ el: $, alerts: pageAlerts }),
  stored: { user: () => storedUser(sessionStore), forget: () => forgetSession(sessionStore) },
});
