// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthApiError, AuthRetryableFetchError, AuthSessionMissingError, type Session } from "@supabase/supabase-js";
import { loadPage } from "./engine-fixture";
import { attachGate } from "../src/account/gate";
import { attachAccount, busyTexts, type Alerts, type Tour } from "../src/account/session";
import type { CloudSync } from "../src/account/cloudsync";
import type { BackendClient } from "../src/account/client";
import { pageElements } from "../src/ids";
import type { MainApp, SavedState } from "../src/state";

type Listener = (event: string, session: Session | null) => void;

const session = (id = "u1", email: string | undefined = "ann@example.com") =>
  ({ user: { id, email } }) as unknown as Session;
const tick = () => new Promise((ok) => setTimeout(ok, 5));

function rig(
  opts: {
    start?: () => Promise<{ saved: Record<string, unknown> }>;
    permission?: string;
    tourSeen?: boolean;
    /** The user of a session stored on the device. */
    storedUser?: string;
    signOut?: () => Promise<{ error: unknown }>;
    flush?: () => Promise<void>;
    /** The refresh's answer after a refused token. */
    refresh?: () => Promise<{ error: unknown }>;
  } = {},
) {
  const doc = loadPage();
  const $ = pageElements(doc);
  let listener: Listener = () => {};
  const calls: string[] = [];
  const client = {
    auth: {
      onAuthStateChange: (fn: Listener) => ((listener = fn), { data: { subscription: {} } }),
      signOut: async (o?: { scope?: string }) => {
        calls.push("signOut:" + (o?.scope ?? "default"));
        return opts.signOut && !o ? opts.signOut() : { error: null };
      },
      refreshSession: async () => {
        calls.push("refresh");
        return { data: {}, ...(await (opts.refresh?.() ?? { error: null })) };
      },
    },
  } as unknown as BackendClient;
  const syncs: Array<
    CloudSync & { saves: number; pushes: number; changed: boolean; checks: number; refused: () => void }
  > = [];
  const makeSync = (_client: BackendClient, _user: unknown, refused: () => void) => {
    const s = {
      refused,
      saves: 0,
      pushes: 0,
      checks: 0,
      changed: false,
      start: opts.start ?? (async () => ({ saved: { target: 12 } })),
      save: () => void s.saves++,
      push: async () => void s.pushes++,
      followElsewhere: async (_state: object, take: (merged: Record<string, unknown>) => void) => {
        s.checks++;
        if (s.changed) take({ target: 30 });
        return s.changed;
      },
      flush: async () => {
        calls.push("flush");
        await opts.flush?.();
      },
    };
    syncs.push(s);
    return s;
  };
  let showing = false;
  const apps: Array<{ saved: unknown; save: (s: SavedState) => void; taken: unknown[] }> = [];
  const buildApp = (saved: unknown, save: (s: SavedState) => void): MainApp => {
    const taken: unknown[] = [];
    apps.push({ saved, save, taken });
    save({} as SavedState); // the first render saves
    return {
      S: { target: 12 } as SavedState,
      plan: () => [],
      isShowing: () => showing,
      show() {},
      takeSynced: (merged) => void taken.push(merged),
    };
  };
  /** The repeating timers the session started: what each runs, and how often. */
  const intervals: Array<{ run: () => void; ms: number }> = [];
  const permission = { value: opts.permission ?? "default" };
  const alerts: Alerts = {
    permissionState: () => permission.value,
    alertsStatusText: () => "status:" + permission.value,
    requestAlerts: async () => {
      permission.value = "granted";
      doc.dispatchEvent(new Event("alertschange"));
    },
  };
  const tours: string[] = [];
  const tour: Tour = { showTour: (id) => void tours.push(id), tourSeen: () => opts.tourSeen ?? false };
  const planned: string[] = [];
  let reloads = 0;
  let storedUser = opts.storedUser;
  const gate = attachGate($, client, { signInLinkUrl: "" });
  const account = attachAccount({
    client,
    el: $,
    gate,
    buildApp,
    alerts,
    tour,
    planner: () => ({ start: () => void planned.push("start"), planSoon: () => void planned.push("soon") }),
    sync: makeSync,
    doc,
    // The page's own window for its events; the timers are the test's, so they can be faked.
    win: {
      addEventListener: doc.defaultView!.addEventListener.bind(doc.defaultView!),
      setTimeout: (f: () => void, ms?: number) => globalThis.setTimeout(f, ms),
      setInterval: (run: () => void, ms: number) => intervals.push({ run, ms }),
    } as unknown as Window,
    reload: () => void reloads++,
    log: { error() {} },
    stored: {
      user: () => (storedUser ? { id: storedUser, email: "ann@example.com" } : null),
      forget: () => (calls.push("forget"), void (storedUser = undefined)),
    },
  });
  const steps = () => (["gateEmail", "gateCode", "gateBusy"] as const).filter((k) => !$[k].hidden);
  return {
    doc,
    $,
    account,
    syncs,
    apps,
    tours,
    planned,
    calls,
    steps,
    intervals,
    report: (s: Session | null, event = s ? "SIGNED_IN" : "INITIAL_SESSION") => listener(event, s),
    setShowing: (v: boolean) => void (showing = v),
    forgetStored: () => void (storedUser = undefined),
    get reloads() {
      return reloads;
    },
  };
}

describe("the first report decides the gate's step", () => {
  it("nothing shows before the client reports; no session shows the e-mail step", () => {
    const r = rig();
    expect(r.steps()).toEqual([]);
    r.report(null);
    expect(r.steps()).toEqual(["gateEmail"]);
  });

  it("a stored session goes to the busy step, never the e-mail step, then the app", async () => {
    const r = rig();
    let seenEmail = false;
    const watch = new MutationObserver(() => (seenEmail ||= !r.$.gateEmail.hidden));
    watch.observe(r.$.gateEmail, { attributes: true });
    r.report(session(), "SIGNED_IN");
    r.report(session(), "INITIAL_SESSION");
    await tick();
    expect(seenEmail).toBe(false);
    expect(r.syncs).toHaveLength(1);
    expect(r.doc.body.classList.contains("gated")).toBe(false);
    expect([r.$.gate.hidden, r.$.app.hidden]).toEqual([true, false]);
    expect(r.$.whoami.textContent).toBe("ann@example.com");
    expect(r.apps.map((a) => a.saved)).toEqual([{ target: 12 }]);
  });
});

describe("the session start", () => {
  it("saves reach the sync, and the planner once it exists", async () => {
    const r = rig();
    r.report(session());
    await tick();
    expect(r.syncs[0].saves).toBe(1); // the first render, before the planner
    expect(r.planned).toEqual(["start"]);
    r.apps[0].save({} as SavedState);
    expect(r.syncs[0].saves).toBe(2);
    expect(r.planned).toEqual(["start", "soon"]);
  });

  it("a report while a start waits for the account starts nothing more", async () => {
    let finish: (v: { saved: Record<string, unknown> }) => void = () => {};
    const r = rig({ start: () => new Promise((ok) => (finish = ok)) });
    r.report(session());
    await tick();
    expect(r.steps()).toEqual(["gateBusy"]);
    r.report(session(), "TOKEN_REFRESHED");
    r.report(null, "SIGNED_OUT");
    await tick();
    expect(r.syncs).toHaveLength(1);
    expect(r.steps()).toEqual(["gateBusy"]);
    finish({ saved: {} });
    await tick();
    expect(r.apps).toHaveLength(1);
  });

  it("a failed start shows the retry; 'Try again' starts over with a new sync", async () => {
    let fail = true;
    const r = rig({ start: async () => (fail ? Promise.reject(new Error("down")) : { saved: {} }) });
    r.report(session());
    await tick();
    expect(r.$.busyText.textContent).toBe(busyTexts.failed);
    expect(r.$.busyRetry.hidden).toBe(false);
    fail = false;
    r.$.busyRetry.click();
    expect(r.$.busyRetry.hidden).toBe(true);
    expect(r.$.busyText.textContent).toBe(busyTexts.waking);
    await tick();
    expect(r.syncs).toHaveLength(2);
    expect(r.$.app.hidden).toBe(false);
  });

  it("with the retry up, a report without a session shows the e-mail step; with one, it starts again", async () => {
    const r = rig({ start: () => Promise.reject(new Error("down")) });
    r.report(session());
    await tick();
    r.report(session(), "TOKEN_REFRESHED");
    await tick();
    expect(r.syncs).toHaveLength(2);
    r.report(null, "SIGNED_OUT");
    expect(r.steps()).toEqual(["gateEmail"]);
  });

  it.for([
    { name: "nothing focused", focus: null, card: false },
    { name: "a card up", focus: null, card: true },
    { name: "a switch focused", focus: "soundOn", card: false },
    { name: "the memo text being typed", focus: "memoText", card: false },
    { name: "a memo form button focused", focus: "memoSave", card: false },
    { name: "the target being typed", focus: "targetIn", card: false },
  ])(
    "coming into view or getting the focus takes another device's change in place, never by a reload: $name",
    async ({ focus, card }) => {
      const r = rig();
      r.report(session());
      await tick();
      vi.spyOn(r.doc, "visibilityState", "get").mockReturnValue("visible");
      r.syncs[0].changed = true;
      r.setShowing(card);
      if (focus) {
        const field = r.doc.getElementById(focus) as HTMLElement;
        field.closest("[hidden]")?.removeAttribute("hidden");
        r.$.app.hidden = false;
        field.focus();
        expect(r.doc.activeElement).toBe(field);
      }
      r.doc.dispatchEvent(new Event("visibilitychange"));
      await tick();
      r.doc.defaultView!.dispatchEvent(new Event("focus"));
      await tick();
      expect(r.reloads).toBe(0);
      expect(r.syncs[0].checks).toBe(2);
      expect(r.apps[0].taken).toEqual([{ target: 30 }, { target: 30 }]);
    },
  );

  it("becoming hidden looks for nothing; one look at a time", async () => {
    const r = rig();
    r.report(session());
    await tick();
    const visibility = vi.spyOn(r.doc, "visibilityState", "get").mockReturnValue("hidden");
    r.doc.dispatchEvent(new Event("visibilitychange"));
    await tick();
    expect(r.syncs[0].checks).toBe(0);
    visibility.mockReturnValue("visible");
    r.doc.dispatchEvent(new Event("visibilitychange"));
    r.doc.defaultView!.dispatchEvent(new Event("focus"));
    await tick();
    expect(r.syncs[0].checks).toBe(1);
  });

  it("a device nobody touches looks quietly every minute, hidden or not, and takes what changed", async () => {
    const r = rig();
    r.report(session());
    await tick();
    vi.spyOn(r.doc, "visibilityState", "get").mockReturnValue("hidden");
    expect(r.intervals.map((i) => i.ms)).toEqual([60_000]);
    r.intervals[0].run();
    await tick();
    expect(r.syncs[0].checks).toBe(1);
    expect(r.apps[0].taken).toEqual([]);
    r.syncs[0].changed = true;
    r.setShowing(true);
    r.intervals[0].run();
    await tick();
    expect(r.apps[0].taken).toEqual([{ target: 30 }]);
    expect(r.reloads).toBe(0);
  });

  it("page hide pushes the live state at once", async () => {
    const r = rig();
    r.report(session());
    await tick();
    r.doc.defaultView!.dispatchEvent(new Event("pagehide"));
    expect(r.syncs[0].pushes).toBe(1);
  });

  it.for([
    { permission: "default", button: true },
    { permission: "granted", button: false },
    { permission: "denied", button: false },
  ])("alerts row with permission $permission: button $button", async ({ permission, button }) => {
    const r = rig({ permission });
    r.report(session());
    await tick();
    expect(r.$.alertsText.textContent).toBe("status:" + permission);
    expect(r.$.alertsBtn.hidden).toBe(!button);
    if (button) {
      r.$.alertsBtn.click();
      await tick();
      expect(r.$.alertsText.textContent).toBe("status:granted");
      expect(r.$.alertsBtn.hidden).toBe(true);
    }
  });

  it.for([
    { seen: false, opened: ["u1", "u1"] },
    { seen: true, opened: ["u1"] },
  ])("the tour opens by itself unless seen ($seen); its button opens it any time", async ({ seen, opened }) => {
    const r = rig({ tourSeen: seen });
    r.report(session());
    await tick();
    r.$.tourBtn.click();
    expect(r.tours).toEqual(opened);
  });
});

describe("ending the session", () => {
  afterEach(() => vi.useRealTimers());

  const reachable = async () => ({ error: null });
  const unreachable = async () => ({ error: { name: "AuthRetryableFetchError", status: 0 } });
  const hanging = () => new Promise<{ error: unknown }>(() => {});
  it.for([
    { name: "the backend answers", signOut: reachable, flush: async () => {}, calls: ["flush", "signOut:default"] },
    {
      name: "the backend can't be reached",
      signOut: unreachable,
      flush: async () => {},
      calls: ["flush", "signOut:default", "forget"],
    },
    {
      name: "the backend never answers",
      signOut: hanging,
      flush: () => new Promise<void>(() => {}),
      calls: ["flush", "signOut:default", "forget"],
    },
  ])("sign-out when $name: the waiting write first, then the gate", async (c) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const r = rig({ storedUser: "u1", signOut: c.signOut, flush: c.flush });
    r.report(session());
    await vi.advanceTimersByTimeAsync(10);
    r.$.signOutBtn.click();
    expect(r.$.signOutBtn.disabled).toBe(true);
    // At most a few seconds for the write and a few for the backend.
    await vi.advanceTimersByTimeAsync(8_000);
    expect(r.calls).toEqual(c.calls);
    expect(r.reloads).toBe(1);
  });

  it("a session that ends while the app runs reloads to the gate", async () => {
    const r = rig();
    r.report(session());
    await tick();
    r.report(session(), "TOKEN_REFRESHED");
    await tick();
    expect(r.reloads).toBe(0);
    r.report(null, "SIGNED_OUT");
    expect(r.reloads).toBe(1);
  });

  it("a report without a session while the stored one is kept (no network to refresh it) changes nothing", async () => {
    const r = rig({ storedUser: "u1" });
    r.report(session());
    await tick();
    r.report(null, "INITIAL_SESSION");
    expect(r.reloads).toBe(0);
    r.forgetStored();
    r.report(null, "SIGNED_OUT");
    expect(r.reloads).toBe(1);
  });
});

describe("a token the backend refuses", () => {
  const answer = (error: unknown) => async () => ({ error });
  it.for([
    { name: "the refresh renews the session: the app runs on", refresh: answer(null), gate: false },
    {
      name: "the refresh token is refused: back to the gate",
      refresh: answer(
        new AuthApiError("Invalid Refresh Token: Refresh Token Not Found", 400, "refresh_token_not_found"),
      ),
      gate: true,
    },
    {
      name: "the session ended elsewhere: back to the gate",
      refresh: answer(new AuthSessionMissingError()),
      gate: true,
    },
    {
      name: "no network for the refresh: the session stays",
      refresh: answer(new AuthRetryableFetchError("Load failed", 0)),
      gate: false,
    },
    {
      name: "the auth server fails: the session stays",
      refresh: answer(new AuthRetryableFetchError("Bad Gateway", 502)),
      gate: false,
    },
    {
      name: "the auth server is busy: the session stays",
      refresh: answer(new AuthApiError("Too many requests", 429, "over_request_rate_limit")),
      gate: false,
    },
    {
      name: "the refresh throws: the session stays",
      refresh: () => Promise.reject(new TypeError("Load failed")),
      gate: false,
    },
  ])("$name", async ({ refresh, gate }) => {
    const r = rig({ refresh });
    r.report(session());
    await tick();
    r.syncs[0].refused();
    await tick();
    expect(r.calls).toEqual(gate ? ["refresh", "signOut:local"] : ["refresh"]);
    expect(r.reloads).toBe(gate ? 1 : 0);
  });

  it("refusals while a refresh runs share it", async () => {
    let renew: (v: { error: null }) => void = () => {};
    const r = rig({ refresh: () => new Promise((ok) => (renew = ok)) });
    r.report(session());
    await tick();
    r.syncs[0].refused();
    r.syncs[0].refused();
    renew({ error: null });
    await tick();
    r.syncs[0].refused();
    await tick();
    expect(r.calls).toEqual(["refresh", "refresh"]);
  });

  it("a refusal while the start loads the account checks the session too", async () => {
    const r = rig({
      refresh: answer(new AuthSessionMissingError()),
      start: () => new Promise(() => {}),
    });
    r.report(session());
    await tick();
    r.syncs[0].refused();
    await tick();
    expect(r.reloads).toBe(1);
  });
});

describe("a stored session the client has not reported yet", () => {
  afterEach(() => vi.useRealTimers());

  it("shows the busy step at once and starts the app from it after a few seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const r = rig({ storedUser: "u1" });
    expect(r.steps()).toEqual(["gateBusy"]);
    await vi.advanceTimersByTimeAsync(2_900);
    expect(r.syncs).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(r.syncs).toHaveLength(1);
    expect(r.$.app.hidden).toBe(false);
    // The client's report when the network is back starts nothing more.
    r.report(session());
    await vi.advanceTimersByTimeAsync(10);
    expect(r.syncs).toHaveLength(1);
  });

  it("a first report without a session but with the stored one kept starts from it; without one, the e-mail step", async () => {
    const kept = rig({ storedUser: "u1" });
    kept.report(null, "INITIAL_SESSION");
    await tick();
    expect(kept.syncs).toHaveLength(1);
    const none = rig();
    none.report(null, "INITIAL_SESSION");
    expect(none.steps()).toEqual(["gateEmail"]);
  });
});
