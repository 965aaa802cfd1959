// Keeps the backend informed while the app runs: the reminder plan whenever it changed, a
// heartbeat every minute and when the page comes back into view, and this device's web push
// subscription where the page can receive pushes. Every failure is a console warning and waits
// for the next regular attempt; nothing here retries on a timer of its own.

import { pushPublicKey } from "./endpoints";
import { systemTimers, type TimerHandle, type Timers } from "./engine/clock";
import { base64urlDecode, base64urlEncode, deviceLabel, pushSupported, type PushHost } from "./push";
import type { MainApp, PlanItem } from "./state";
import { appSchema } from "./account/snapshot";

export { appSchema };

export const heartbeatPeriod = 60_000;
export const uploadPeriod = 300_000;
/** A save's upload waits this long, so a burst of saves sends one plan. */
export const planSoonDelay = 3_000;

/** The remote procedures of the backend client, as the planner calls them. */
export interface PlannerBackend {
  schema(name: string): {
    rpc(fn: string, args?: Record<string, unknown>): PromiseLike<{ error: unknown }>;
  };
}

/** The parts of the page's window the push subscription reads. */
export interface PlannerWindow extends PushHost {
  navigator: { userAgent: string; serviceWorker?: { ready: Promise<PushRegistration> } };
  Notification?: { permission: string };
}

/** What the subscription needs of a service worker registration. */
export interface PushRegistration {
  pushManager: {
    getSubscription(): Promise<PushSubscriptionLike | null>;
    subscribe(options: { userVisibleOnly: boolean; applicationServerKey: Uint8Array }): Promise<PushSubscriptionLike>;
  };
}

export interface PushSubscriptionLike {
  endpoint: string;
  options?: { applicationServerKey?: ArrayBuffer | null };
  getKey(name: "p256dh" | "auth"): ArrayBuffer | null;
  unsubscribe(): Promise<boolean>;
}

export interface PlannerOptions {
  timers?: Timers;
  doc?: Document;
  win?: PlannerWindow;
  warn?: (text: string, error: unknown) => void;
  /** The web push application server key, base64url. */
  publicKey?: string;
}

export interface PushPlannerApi {
  start(): void;
  planSoon(): void;
  subscribe(): Promise<boolean>;
}

export function PushPlanner(
  client: PlannerBackend,
  app: Pick<MainApp, "plan">,
  options: PlannerOptions = {},
): PushPlannerApi {
  const timers = options.timers ?? systemTimers;
  const doc = options.doc ?? document;
  const win = options.win ?? (window as unknown as PlannerWindow);
  const warn = options.warn ?? ((text: string, error: unknown) => console.warn(text, error));
  const publicKey = options.publicKey ?? pushPublicKey;

  /** The JSON text of the last plan the backend accepted. */
  let lastUploaded = "";
  let planTimer: TimerHandle | null = null;
  /** The subscription under way; a later call joins it rather than waiting beside it. */
  let subscribing: Promise<boolean> | null = null;
  let started = false;

  /** The error answer of a remote procedure, or null; a rejected call counts as an error. */
  async function call(fn: string, args?: Record<string, unknown>): Promise<unknown> {
    try {
      const { error } = await client.schema(appSchema).rpc(fn, args);
      return error ?? null;
    } catch (e) {
      return e ?? new Error(fn + " failed");
    }
  }

  async function upload(): Promise<void> {
    let items: PlanItem[];
    try {
      items = app.plan();
    } catch (e) {
      warn("Reminder plan upload failed", e);
      return;
    }
    const text = JSON.stringify(items);
    if (text === lastUploaded) return;
    const error = await call("set_reminders", { p_items: items });
    if (error) warn("Reminder plan upload failed", error);
    else lastUploaded = text;
  }

  async function heartbeat(): Promise<void> {
    const error = await call("seen");
    if (error) warn("Heartbeat failed", error);
  }

  function planSoon(): void {
    if (planTimer !== null) return;
    planTimer = timers.setTimeout(() => {
      planTimer = null;
      void upload();
    }, planSoonDelay);
  }

  function subscribe(): Promise<boolean> {
    if (!pushSupported(win) || win.Notification?.permission !== "granted") return Promise.resolve(false);
    // Without a registered service worker the wait for one never ends: one such wait is enough.
    subscribing ??= subscribeNow().finally(() => {
      subscribing = null;
    });
    return subscribing;
  }

  async function subscribeNow(): Promise<boolean> {
    const registration = await win.navigator.serviceWorker!.ready;
    try {
      let sub = await registration.pushManager.getSubscription();
      const key = base64urlDecode(publicKey);
      const current = sub?.options?.applicationServerKey;
      if (sub && current && base64urlEncode(new Uint8Array(current)) !== publicKey) {
        await sub.unsubscribe();
        sub = null;
      }
      sub ??= await registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: key });
      const keyText = (name: "p256dh" | "auth") => {
        const bytes = sub!.getKey(name);
        return base64urlEncode(bytes ? new Uint8Array(bytes) : new Uint8Array());
      };
      const error = await call("save_push_subscription", {
        p_endpoint: sub.endpoint,
        p_p256dh: keyText("p256dh"),
        p_auth: keyText("auth"),
        p_device: deviceLabel(win.navigator.userAgent),
      });
      if (error) throw error;
      return true;
    } catch (e) {
      warn("Push subscribe failed", e);
      return false;
    }
  }

  function start(): void {
    if (started) return;
    started = true;
    void subscribe();
    doc.addEventListener("alertschange", () => void subscribe());
    void heartbeat();
    timers.setInterval(() => void heartbeat(), heartbeatPeriod);
    void upload();
    timers.setInterval(() => void upload(), uploadPeriod);
    doc.addEventListener("visibilitychange", () => {
      if (doc.visibilityState === "hidden") void upload();
      else void heartbeat();
    });
  }

  return { start, planSoon, subscribe };
}
