// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BackendClient } from "../src/account/client";
import { gateTexts } from "../src/account/gate";
import { keepSessionOnDisk, sessionRewriteEvery } from "../src/account/session-kept";
import { pageElements } from "../src/ids";
import { loadPage } from "./engine-fixture";
import { EngineStore } from "./support/fake-store";

afterEach(() => void vi.useRealTimers());

const key = "sb-127-auth-token";

function rig() {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const $ = pageElements(loadPage());
  const store = new EngineStore();
  const reports: Array<(event: string, session: unknown) => void> = [];
  const client = { auth: { onAuthStateChange: (fn: (typeof reports)[0]) => void reports.push(fn) } };
  const kept = keepSessionOnDisk(client as unknown as BackendClient, {
    key,
    disk: store.read,
    el: $,
    store,
    win: window,
    sleep: async () => {},
  });
  /** The client stores a session and reports it. */
  const signIn = async (token: string) => {
    store.setItem(key, JSON.stringify({ access_token: token }));
    for (const report of reports) report("SIGNED_IN", { user: { id: "u" } });
    await vi.advanceTimersByTimeAsync(0);
  };
  return { $, store, kept, signIn };
}

describe("the stored session on the disk", () => {
  it("a session the disk took: nothing is said", async () => {
    const { $, signIn } = rig();
    await signIn("t1");
    expect($.diskNote.hidden).toBe(true);
  });

  it("a disk that filled after start: said at once, written again once there is room", async () => {
    const { $, store, signIn } = rig();
    store.room = false;
    await signIn("t1");
    expect($.diskNote.hidden).toBe(false);
    expect($.diskText.textContent).toBe(gateTexts.notSaved);
    // Still full at the next try: still said.
    await vi.advanceTimersByTimeAsync(sessionRewriteEvery);
    expect($.diskNote.hidden).toBe(false);
    store.room = true;
    await vi.advanceTimersByTimeAsync(sessionRewriteEvery);
    expect(store.disk.get(key)).toBe(store.getItem(key));
    expect($.diskNote.hidden).toBe(true);
    // Once kept, no more writes.
    store.disk.clear();
    await vi.advanceTimersByTimeAsync(sessionRewriteEvery * 2);
    expect(store.disk.has(key)).toBe(false);
  });

  it("'Try again' writes it again at once", async () => {
    const { $, store, signIn } = rig();
    store.room = false;
    await signIn("t1");
    store.room = true;
    $.diskBtn.click();
    await vi.advanceTimersByTimeAsync(0);
    expect($.diskNote.hidden).toBe(true);
    expect(store.disk.get(key)).toContain("t1");
  });

  it("a refreshed session that the disk did not take is said too, though the old one is there", async () => {
    const { $, store, signIn } = rig();
    await signIn("t1");
    store.room = false;
    await signIn("t2");
    expect(store.disk.get(key)).toContain("t1");
    expect($.diskNote.hidden).toBe(false);
  });
});
