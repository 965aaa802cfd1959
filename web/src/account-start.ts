// The page's account start, loaded after its first frame: the backend client library is the
// largest part of the page's script, and nothing of it is needed to paint the gate.
import type { PageElements } from "./ids";
import { alertsStatusText, permissionState, requestAlerts } from "./bridge/alerts";
import { createTour } from "./tour";
import { MainApp } from "./mainapp";
import { PushPlanner } from "./planner";
import { backendUrl, backendKey, signInLinkUrl, testFollowPeriod } from "./endpoints";
import { createBackendClient } from "./account/client";
import { forgetSession, sessionKey, storedUser } from "./account/stored-session";
import { attachGate } from "./account/gate";
import { attachAccount, type Alerts } from "./account/session";
import { keepSessionOnDisk } from "./account/session-kept";
import { hasShell, shellOf } from "./bridge/shell";
import type { DiskReader } from "./storage";

// The Alerts row uses the desktop bridge's permission helpers.
const pageAlerts: Alerts = {
  permissionState: () => permissionState(),
  alertsStatusText: () => alertsStatusText(),
  requestAlerts: () => requestAlerts(),
};

/** The backend client, the sign-in gate, then the session start, whose listener decides the gate's step. */
export function startAccount($: PageElements): void {
  const client = createBackendClient({ backendUrl, backendKey });
  const sessionStore = sessionKey(backendUrl);
  // In the program the shell reads back what reached the disk; a browser keeps its own storage.
  const disk: DiskReader | null = hasShell() ? (key) => shellOf().invoke<string | null>("stored_item", { key }) : null;
  const gate = attachGate($, client, { signInLinkUrl, disk });
  if (disk) keepSessionOnDisk(client, { key: sessionStore, disk, el: $ });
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
    followPeriod: testFollowPeriod(),
  });
}
