// Turns a signed-in user into a running app, once per page: the busy step, the account sync's
// start, the app region, the main app, the planner, the listeners that notice another device's
// change, the page-hide write, the Alerts row and the welcome tour. Another device's change is
// taken into the running app in place; sign-out and a session that ends while the app runs end
// the page by reloading.

import type { PageElements } from "../ids";
import type { MainApp, SavedState } from "../state";
import { refreshRefused, type BackendClient } from "./client";
import { CloudSync, type SignedInUser } from "./cloudsync";
import type { Gate } from "./gate";

/** How long a stored session waits for the client's first report before the app starts from it. */
export const reportWait = 3_000;
/** How long sign-out waits for the pending write, and then for the backend's answer. */
export const signOutWait = 4_000;
/**
 * How often a running app looks for another device's change when nothing else makes it look: a
 * device nobody touches follows within a minute or so, at one light read a minute, in step with
 * the heartbeat.
 */
export const followPeriod = 60_000;
/** A look that has had no answer for this long no longer holds the next one back. */
export const followLimit = 30_000;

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
  /** `refused` is told when the backend refuses this user's token. */
  sync?: (client: BackendClient, user: SignedInUser, refused: () => void) => CloudSync;
  /** The session stored on this device, read and removed without the network. */
  stored?: StoredSession;
  doc?: Document;
  win?: Pick<Window, "addEventListener" | "setTimeout" | "setInterval">;
  /** In place of `followPeriod` (tests). */
  followPeriod?: number;
  reload?: () => void;
  log?: Pick<Console, "error">;
}

export interface StoredSession {
  user(): SignedInUser | null;
  forget(): void;
}

export interface Account {
  /** Resolves once the start that a session report set off has run to its end (for tests). */
  startSession(user: SignedInUser): Promise<void>;
  /** The running session's parts, once started. */
  readonly running: { sync: CloudSync; app: MainApp } | null;
}

const noTour: Tour = { showTour() {}, tourSeen: () => true };
const noStoredSession: StoredSession = { user: () => null, forget() {} };

/** The value, or undefined once `ms` have passed without one. */
function within<T>(win: Pick<Window, "setTimeout">, ms: number, p: Promise<T>): Promise<T | undefined> {
  return new Promise((ok) => {
    win.setTimeout(() => ok(undefined), ms);
    p.then(ok, () => ok(undefined));
  });
}

export function attachAccount(o: SessionOptions): Account {
  const doc = o.doc ?? document;
  const win = o.win ?? window;
  const reload = o.reload ?? (() => location.reload());
  const log = o.log ?? console;
  const tour = o.tour ?? noTour;
  const stored = o.stored ?? noStoredSession;
  const makeSync = o.sync ?? ((client, user, onRefused) => CloudSync(client, user, { onRefused }));
  const { el, client } = o;

  let booted = false;
  let running: Account["running"] = null;

  async function startSession(user: SignedInUser): Promise<void> {
    if (booted) return;
    booted = true;
    o.gate.show("busy");
    const sync = makeSync(client, user, () => void checkSession());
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
        void startSession(user);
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

    // Another device's change is taken in place: what is typed, a card on screen and the window
    // stay as they are. Looked for as the page comes into view or gets the focus, and quietly
    // every minute, so a device nobody touches (hidden in the tray all day) follows too.
    let looking = false;
    const follow = () => {
      if (looking) return;
      looking = true;
      const look = sync.followElsewhere(app.S, (merged) => app.takeSynced(merged)).catch((e: unknown) => log.error(e));
      void within(win, followLimit, look).then(() => (looking = false));
    };
    doc.addEventListener("visibilitychange", () => {
      if (doc.visibilityState === "visible") follow();
    });
    win.addEventListener("focus", follow);
    win.setInterval(follow, o.followPeriod ?? followPeriod);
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
   * The backend refused this user's token. That alone ends nothing: the token may only have run
   * out early by this device's clock. A refresh tells: refused (signed out on another device,
   * the session ended) drops the session here too and goes back to the gate; renewed, the failed
   * write goes out at its retry; no answer keeps the session for the next try. The device copy
   * stays either way; its unsynced changes win at the next sign-in.
   */
  let sessionCheck: Promise<void> | null = null;
  function checkSession(): Promise<void> {
    sessionCheck ??= (async () => {
      const { error } = await client.auth.refreshSession().catch((e: unknown) => ({ error: e }));
      if (!error || !refreshRefused(error)) return;
      await client.auth.signOut({ scope: "local" }).catch(() => undefined);
      reload();
    })().finally(() => (sessionCheck = null));
    return sessionCheck;
  }

  /**
   * Sends what is waiting first, so no change is left behind on this device alone; then signs out
   * everywhere. When the backend cannot be reached the session is still removed here.
   */
  async function signOut(): Promise<void> {
    el.signOutBtn.disabled = true;
    if (running) await within(win, signOutWait, running.sync.flush(running.app.S));
    const answer = await within(
      win,
      signOutWait,
      client.auth.signOut().catch((error: unknown) => ({ error })),
    );
    if (!answer || answer.error) stored.forget();
    reload();
  }
  el.signOutBtn.addEventListener("click", () => void signOut());

  const userOf = (session: { user: { id: string; email?: string } }): SignedInUser => ({
    id: session.user.id,
    email: session.user.email,
  });

  client.auth.onAuthStateChange((_event, session) => {
    if (session) {
      // Never inside the listener's own call: the client holds its lock while reporting.
      win.setTimeout(() => void startSession(userOf(session)), 0);
      return;
    }
    // A refresh that failed for want of the network reports no session but keeps the stored
    // one: that is no sign-out.
    const kept = stored.user();
    if (running) {
      if (!kept) reload();
    } else if (!booted) {
      if (kept) win.setTimeout(() => void startSession(kept), 0);
      else o.gate.show("email");
    }
  });

  // A stored session: the busy step at once. The client refreshes an expired session before it
  // reports, and cannot while the backend is out of reach; the device copy starts the app then.
  if (stored.user()) {
    o.gate.show("busy");
    win.setTimeout(() => {
      const kept = stored.user();
      if (kept && !booted) void startSession(kept);
    }, reportWait);
  }

  return {
    startSession,
    get running() {
      return running;
    },
  };
}
