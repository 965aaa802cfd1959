// Turns a signed-in user into a running app, once per page: the busy step, the account sync's
// start, the app region, the main app, the planner, the visibility and page-hide listeners, the
// Alerts row and the welcome tour. Sign-out, a change noticed from another device and a session
// that ends while the app runs all end the page by reloading it.

import type { Session } from "@supabase/supabase-js";
import type { PageElements } from "../ids";
import type { MainApp, SavedState } from "../state";
import type { BackendClient } from "./client";
import { CloudSync, type SignedInUser } from "./cloudsync";
import type { Gate } from "./gate";

export const busyTexts = {
  waking: "Waking up your wuggles…",
  failed: "We couldn’t load your wuggles. Check your connection and try again.",
} as const;

/** The reminder planner as the session start drives it. */
export interface Planner {
  start(): void;
  planSoon(): void;
}

/** The welcome tour, once per user and device. */
export interface Tour {
  showTour(userId: string): void;
  tourSeen(userId: string): boolean;
}

/** The permission helpers the Alerts row uses. */
export interface Alerts {
  permissionState(): string;
  alertsStatusText(): string;
  requestAlerts(): Promise<unknown>;
}

export type SessionElements = Pick<
  PageElements,
  "gate" | "app" | "whoami" | "busyText" | "busyRetry" | "alertsText" | "alertsBtn" | "tourBtn" | "signOutBtn"
>;

export interface SessionOptions {
  client: BackendClient;
  el: SessionElements;
  gate: Gate;
  /** Builds the main app from the start's state and the save callback. */
  buildApp: (saved: unknown, save: (state: SavedState) => void) => MainApp;
  alerts: Alerts;
  /** Until the planner lands, the app runs without one. */
  planner?: (client: BackendClient, app: MainApp) => Planner | null;
  /** Until the tour lands, nothing opens. */
  tour?: Tour;
  sync?: (client: BackendClient, user: SignedInUser) => CloudSync;
  doc?: Document;
  win?: Pick<Window, "addEventListener" | "setTimeout">;
  reload?: () => void;
  log?: Pick<Console, "error">;
}

export interface Account {
  /** Resolves once the start that a session report set off has run to its end (for tests). */
  startSession(session: Session): Promise<void>;
  /** The running session's parts, once started. */
  readonly running: { sync: CloudSync; app: MainApp } | null;
}

const noTour: Tour = { showTour() {}, tourSeen: () => true };

export function attachAccount(o: SessionOptions): Account {
  const doc = o.doc ?? document;
  const win = o.win ?? window;
  const reload = o.reload ?? (() => location.reload());
  const log = o.log ?? console;
  const tour = o.tour ?? noTour;
  const makeSync = o.sync ?? ((client, user) => CloudSync(client, user, { onRefused: () => void checkSession() }));
  const { el, client } = o;

  let booted = false;
  let running: Account["running"] = null;

  async function startSession(session: Session): Promise<void> {
    if (booted) return;
    booted = true;
    o.gate.show("busy");
    const user: SignedInUser = { id: session.user.id, email: session.user.email };
    const sync = makeSync(client, user);
    let saved: unknown;
    try {
      ({ saved } = await sync.start());
    } catch (e) {
      log.error(e);
      booted = false;
      el.busyText.textContent = busyTexts.failed;
      el.busyRetry.hidden = false;
      el.busyRetry.onclick = () => {
        el.busyRetry.hidden = true;
        el.busyText.textContent = busyTexts.waking;
        void startSession(session);
      };
      return;
    }
    doc.body.classList.remove("gated");
    el.gate.hidden = true;
    el.app.hidden = false;
    el.whoami.textContent = user.email ?? "";
    // When the app came up, for the start-up benchmark.
    globalThis.performance?.mark?.("pelliwig-app-shown");

    let planner: Planner | null = null;
    const app = o.buildApp(saved, (state) => {
      sync.save(state);
      planner?.planSoon();
    });
    running = { sync, app };
    planner = o.planner?.(client, app) ?? null;
    planner?.start();

    doc.addEventListener("visibilitychange", () => {
      if (doc.visibilityState !== "visible" || app.isShowing()) return;
      void sync.changedElsewhere(app.S).then((changed) => {
        if (changed) reload();
      });
    });
    win.addEventListener("pagehide", () => void sync.push(app.S));

    const refreshAlerts = () => {
      el.alertsText.textContent = o.alerts.alertsStatusText();
      el.alertsBtn.hidden = o.alerts.permissionState() !== "default";
    };
    el.alertsBtn.addEventListener("click", () => void o.alerts.requestAlerts().then(refreshAlerts, refreshAlerts));
    doc.addEventListener("alertschange", refreshAlerts);
    refreshAlerts();

    el.tourBtn.addEventListener("click", () => tour.showTour(user.id));
    if (!tour.tourSeen(user.id)) tour.showTour(user.id);
  }

  /**
   * The backend refused this user's token: when the session is really gone (signed out on
   * another device, refresh refused), drop it here too and go back to the gate. The device copy
   * stays; its unsynced changes win at the next sign-in.
   */
  async function checkSession(): Promise<void> {
    const { error } = await client.auth.getUser();
    const status = (error as { status?: number } | null)?.status;
    const gone = error !== null && (error.name === "AuthSessionMissingError" || status === 401 || status === 403);
    if (!gone) return;
    await client.auth.signOut({ scope: "local" }).catch(() => undefined);
    reload();
  }

  el.signOutBtn.addEventListener("click", () => {
    void client.auth
      .signOut()
      .catch(() => undefined)
      .then(() => reload());
  });

  client.auth.onAuthStateChange((_event, session) => {
    if (session) {
      // Never inside the listener's own call: the client holds its lock while reporting.
      win.setTimeout(() => void startSession(session), 0);
    } else if (running) {
      reload();
    } else if (!booted) {
      o.gate.show("email");
    }
  });

  return {
    startSession,
    get running() {
      return running;
    },
  };
}
