import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  PushPlanner,
  heartbeatPeriod,
  planSoonDelay,
  uploadPeriod,
  type PlannerWindow,
  type PushRegistration,
  type PushSubscriptionLike,
} from "../src/planner";
import { base64urlDecode, base64urlEncode, deviceLabel, pushSupported } from "../src/push";
import type { PlanItem } from "../src/state";

const item = (due_at: string): PlanItem => ({ wuggle: "water", due_at, title: "Vozi says: Sip sip!", body: "Sip." });

class FakeDoc extends EventTarget {
  visibilityState: DocumentVisibilityState = "visible";
  become(state: DocumentVisibilityState): void {
    this.visibilityState = state;
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

/** A backend that records each procedure call and answers with `answer` (no error by default). */
function fakeBackend() {
  const calls: Array<{ schema: string; fn: string; args: unknown }> = [];
  const b = {
    calls,
    answer: (_fn: string): { error: unknown } | Promise<never> => ({ error: null }),
    named: (fn: string) => calls.filter((c) => c.fn === fn),
    client: {
      schema: (schema: string) => ({
        rpc: (fn: string, args?: Record<string, unknown>) => {
          calls.push({ schema, fn, args });
          return Promise.resolve(b.answer(fn));
        },
      }),
    },
  };
  return b;
}

const noPush: PlannerWindow = { navigator: { userAgent: "X11; Linux x86_64" } };

function rig(opts: { win?: PlannerWindow; publicKey?: string } = {}) {
  const backend = fakeBackend();
  const doc = new FakeDoc();
  let plan: PlanItem[] = [];
  const warn = vi.fn();
  const planner = PushPlanner(
    backend.client,
    { plan: () => plan },
    { doc: doc as unknown as Document, win: opts.win ?? noPush, warn, publicKey: opts.publicKey ?? "" },
  );
  return {
    backend,
    doc,
    warn,
    planner,
    setPlan: (p: PlanItem[]) => (plan = p),
    uploads: () => backend.named("set_reminders").map((c) => (c.args as { p_items: PlanItem[] }).p_items),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("plan upload", () => {
  it("sends the first plan at start even when empty, in the app's schema", async () => {
    const r = rig();
    r.planner.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.uploads()).toEqual([[]]);
    expect(r.backend.calls.every((c) => c.schema === "pelliwig_app")).toBe(true);
  });

  it("does not send an unchanged plan again on the timer, on hide or after a save", async () => {
    const r = rig();
    r.setPlan([item("2026-03-25T10:00:00.000Z")]);
    r.planner.start();
    await vi.advanceTimersByTimeAsync(uploadPeriod);
    r.doc.become("hidden");
    r.planner.planSoon();
    await vi.advanceTimersByTimeAsync(planSoonDelay);
    expect(r.uploads()).toHaveLength(1);
  });

  it.each([
    ["the 5-minute timer", async () => vi.advanceTimersByTimeAsync(uploadPeriod)],
    ["the page becoming hidden", async (r: ReturnType<typeof rig>) => r.doc.become("hidden")],
    ["a save", async (r: ReturnType<typeof rig>) => (r.planner.planSoon(), vi.advanceTimersByTimeAsync(planSoonDelay))],
  ])("sends a changed plan on %s", async (_, trigger) => {
    const r = rig();
    r.planner.start();
    await vi.advanceTimersByTimeAsync(0);
    r.setPlan([item("2026-03-25T10:00:00.000Z")]);
    await trigger(r);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.uploads()).toEqual([[], [item("2026-03-25T10:00:00.000Z")]]);
  });

  it("gives ten saves within three seconds one upload, three seconds after the first", async () => {
    const r = rig();
    r.planner.start();
    await vi.advanceTimersByTimeAsync(0);
    r.setPlan([item("2026-03-25T10:00:00.000Z")]);
    for (let i = 0; i < 10; i++) {
      r.planner.planSoon();
      await vi.advanceTimersByTimeAsync(290);
    }
    expect(r.uploads()).toHaveLength(1); // 2.9 s: still waiting
    await vi.advanceTimersByTimeAsync(100);
    expect(r.uploads()).toHaveLength(2);
    // The timer forgot itself: the next save arms a new one.
    r.setPlan([]);
    r.planner.planSoon();
    await vi.advanceTimersByTimeAsync(planSoonDelay);
    expect(r.uploads()).toHaveLength(3);
  });

  it.each([
    ["an error answer", () => ({ error: { message: "boom" } })],
    ["a rejected call", () => Promise.reject(new Error("offline"))],
  ])("after %s warns and sends the same plan at the next attempt", async (_, failure) => {
    const r = rig();
    r.backend.answer = (fn) => (fn === "set_reminders" ? failure() : { error: null });
    r.planner.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.warn).toHaveBeenCalledWith("Reminder plan upload failed", expect.anything());
    r.backend.answer = () => ({ error: null });
    r.doc.become("hidden");
    await vi.advanceTimersByTimeAsync(0);
    r.doc.become("hidden");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.uploads()).toEqual([[], []]);
  });
});

describe("heartbeat", () => {
  it("beats at start, every minute and when the page becomes visible; hiding uploads instead", async () => {
    const r = rig();
    r.planner.start();
    await vi.advanceTimersByTimeAsync(2 * heartbeatPeriod);
    expect(r.backend.named("seen")).toHaveLength(3);
    expect(r.backend.named("seen")[0].args).toBeUndefined();
    r.setPlan([item("2026-03-25T10:00:00.000Z")]);
    r.doc.become("hidden");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.backend.named("seen")).toHaveLength(3);
    expect(r.uploads()).toHaveLength(2);
    r.doc.become("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.backend.named("seen")).toHaveLength(4);
    expect(r.uploads()).toHaveLength(2);
  });

  it("warns when refused", async () => {
    const r = rig();
    r.backend.answer = (fn) => (fn === "seen" ? { error: { message: "JWT expired" } } : { error: null });
    r.planner.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.warn).toHaveBeenCalledWith("Heartbeat failed", { message: "JWT expired" });
  });
});

// ---- web push ----

const publicKeyBytes = Uint8Array.from({ length: 65 }, (_, i) => (i * 37 + 4) & 0xff);
const publicKey = base64urlEncode(publicKeyBytes);

function fakeSubscription(
  endpoint: string,
  serverKey: Uint8Array | null,
): PushSubscriptionLike & { unsubscribed: boolean } {
  const s = {
    endpoint,
    unsubscribed: false,
    options: { applicationServerKey: serverKey ? serverKey.slice().buffer : null },
    getKey: (name: "p256dh" | "auth") => new Uint8Array(name === "auth" ? [250, 251, 252] : [4, 5, 6, 7]).buffer,
    unsubscribe: async () => {
      s.unsubscribed = true;
      return true;
    },
  };
  return s;
}

function pushWindow(opts: { permission?: string; current?: PushSubscriptionLike | null }) {
  const subscribed: Array<{ userVisibleOnly: boolean; applicationServerKey: Uint8Array }> = [];
  const registration: PushRegistration = {
    pushManager: {
      getSubscription: async () => opts.current ?? null,
      subscribe: async (o) => (
        subscribed.push(o), fakeSubscription("https://push.example/new", o.applicationServerKey)
      ),
    },
  };
  const win: PlannerWindow = {
    navigator: {
      userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130 Safari/537.36 Edg/130",
      serviceWorker: { ready: Promise.resolve(registration) },
    },
    PushManager: function PushManager() {},
    Notification: { permission: opts.permission ?? "granted" },
  };
  return { win, subscribed };
}

describe("subscribe", () => {
  it.each([
    [
      "no service worker container",
      { navigator: { userAgent: "" }, PushManager: {}, Notification: { permission: "granted" } },
    ],
    [
      "no Push API",
      {
        navigator: { userAgent: "", serviceWorker: { ready: new Promise<never>(() => {}) } },
        Notification: { permission: "granted" },
      },
    ],
    ["no notification object", { ...pushWindow({}).win, Notification: undefined }],
    ["permission default", pushWindow({ permission: "default" }).win],
    ["permission denied", pushWindow({ permission: "denied" }).win],
  ])("answers false at once and logs nothing with %s", async (_, win) => {
    const r = rig({ win: win as PlannerWindow, publicKey });
    await expect(r.planner.subscribe()).resolves.toBe(false);
    expect(r.warn).not.toHaveBeenCalled();
    expect(r.backend.named("save_push_subscription")).toEqual([]);
  });

  it("subscribes with the public key and sends the endpoint, both keys and the device label", async () => {
    const { win, subscribed } = pushWindow({});
    const r = rig({ win, publicKey });
    await expect(r.planner.subscribe()).resolves.toBe(true);
    expect(subscribed).toEqual([{ userVisibleOnly: true, applicationServerKey: publicKeyBytes }]);
    expect(r.backend.named("save_push_subscription")[0].args).toEqual({
      p_endpoint: "https://push.example/new",
      p_p256dh: "BAUGBw",
      p_auth: "-vv8",
      p_device: "Edge on Windows",
    });
  });

  it("keeps a subscription made with this key and replaces one made with another", async () => {
    const mine = fakeSubscription("https://push.example/mine", publicKeyBytes);
    const a = pushWindow({ current: mine });
    const r1 = rig({ win: a.win, publicKey });
    await expect(r1.planner.subscribe()).resolves.toBe(true);
    expect(a.subscribed).toEqual([]);
    expect(r1.backend.named("save_push_subscription")[0].args).toMatchObject({
      p_endpoint: "https://push.example/mine",
    });

    const old = fakeSubscription("https://push.example/old", new Uint8Array(65));
    const b = pushWindow({ current: old });
    const r2 = rig({ win: b.win, publicKey });
    await expect(r2.planner.subscribe()).resolves.toBe(true);
    expect(old.unsubscribed).toBe(true);
    expect(r2.backend.named("save_push_subscription")[0].args).toMatchObject({
      p_endpoint: "https://push.example/new",
    });
  });

  it("warns and answers false when the backend refuses", async () => {
    const r = rig({ win: pushWindow({}).win, publicKey });
    r.backend.answer = () => ({ error: { message: "p_endpoint must be an https address" } });
    await expect(r.planner.subscribe()).resolves.toBe(false);
    expect(r.warn).toHaveBeenCalledWith("Push subscribe failed", { message: "p_endpoint must be an https address" });
  });

  it("is sent again at start and on every alertschange once the previous one is done", async () => {
    const r = rig({ win: pushWindow({}).win, publicKey });
    r.planner.start();
    await vi.advanceTimersByTimeAsync(0);
    r.doc.dispatchEvent(new Event("alertschange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.backend.named("save_push_subscription")).toHaveLength(2);
  });

  it("without a registered service worker waits once, whatever the number of alertschange events", async () => {
    let waits = 0;
    const never = new Promise<PushRegistration>(() => {});
    const { win } = pushWindow({});
    win.navigator.serviceWorker = {
      get ready() {
        waits++;
        return never;
      },
    };
    const r = rig({ win, publicKey });
    r.planner.start();
    const first = r.planner.subscribe();
    for (let i = 0; i < 100; i++) r.doc.dispatchEvent(new Event("alertschange"));
    await vi.advanceTimersByTimeAsync(10 * heartbeatPeriod);
    expect(r.planner.subscribe()).toBe(first);
    expect(waits).toBe(1);
    expect(r.warn).not.toHaveBeenCalled();
    expect(r.backend.named("save_push_subscription")).toEqual([]);
  });
});

describe("device label", () => {
  it.each([
    [
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36 Edg/130.0",
      "Edge on Windows",
    ],
    [
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0 Mobile/15E148 Safari/604.1",
      "Chrome on iPhone or iPad",
    ],
    [
      "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1",
      "Safari on iPhone or iPad",
    ],
    ["Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36", "Chrome on Android"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14.0; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox on Mac"],
    [
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
      "Safari on Linux",
    ],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "browser on Linux"],
    ["Mozilla/5.0 (Windows NT 10.0) Edge/18 EdgA", "browser on Windows"],
  ])("%s", (ua, label) => {
    expect(deviceLabel(ua)).toBe(label);
  });
});

describe("base64url", () => {
  it.each([
    [[], ""],
    [[0xfb], "-w"],
    [[0xfb, 0xff], "-_8"],
    [[0xfb, 0xff, 0xbf], "-_-_"],
    [[0, 1, 2, 3], "AAECAw"],
  ])("%j <-> %s", (bytes, text) => {
    expect(base64urlEncode(Uint8Array.from(bytes))).toBe(text);
    expect([...base64urlDecode(text)]).toEqual(bytes);
  });

  it("round-trips every byte value and reads padded text too", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(base64urlDecode(base64urlEncode(all))).toEqual(all);
    expect([...base64urlDecode("-w==")]).toEqual([0xfb]);
    expect(base64urlEncode(publicKeyBytes)).toHaveLength(87);
  });

  it("refuses text that is not Base64", () => {
    expect(() => base64urlDecode("a")).toThrow();
    expect(() => base64urlDecode("ab*d")).toThrow();
  });
});

describe("pushSupported", () => {
  it("needs all three of the service-worker container, the Push API and a notification object", () => {
    const { win } = pushWindow({});
    expect(pushSupported(win)).toBe(true);
    expect(pushSupported({ ...win, PushManager: undefined })).toBe(false);
    expect(pushSupported({ ...win, navigator: {} })).toBe(false);
    expect(pushSupported({ ...win, Notification: undefined })).toBe(false);
  });
});
