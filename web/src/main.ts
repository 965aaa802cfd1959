// The page's entry and composition root: the backend client, the sign-in gate, then the session
// start, whose auth-state listener decides the gate's first step once the client reports.
import "./style.css";
import { gateArtRow } from "./art";
import { pageElements } from "./ids";
import { attachInstall } from "./install";
import { startMotion } from "./motionview";
import { MainApp } from "./mainapp";
import { PushPlanner } from "./planner";
import { backendUrl, backendKey, signInLinkUrl } from "./endpoints";
import { createBackendClient } from "./account/client";
import { attachGate } from "./account/gate";
import { attachAccount, type Alerts } from "./account/session";

// Stands in for the desktop bridge's permission helpers until they are plugged in here.
const pageAlerts: Alerts = {
  permissionState: () => (typeof Notification === "undefined" ? "unsupported" : Notification.permission),
  alertsStatusText: () => "",
  requestAlerts: async () => {
    await Promise.resolve(typeof Notification === "undefined" ? undefined : Notification.requestPermission()).catch(() => undefined);
    document.dispatchEvent(new Event("alertschange"));
  },
};

startMotion(document);
const $ = pageElements();
attachInstall(window, () => $);
const client = createBackendClient({ backendUrl, backendKey });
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
  // The welcome tour plugs in here as `tour` ({ showTour, tourSeen }); until then none opens.
});
