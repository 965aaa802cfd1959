import { afterEach, describe, expect, it, vi } from "vitest";
import {
  autostartKey,
  declineLegacy,
  deviceCopyKey,
  deviceStorage,
  legacyDeclined,
  legacyDeclinedKey,
  legacyImportedKey,
  legacyKey,
  readLegacy,
  reachedDisk,
  readLocal,
  retireLegacy,
  tourKey,
  writeAgain,
  writeLocal,
} from "../src/storage";
import { EngineStore, FakeStore } from "./support/fake-store";

afterEach(() => vi.unstubAllGlobals());

describe("storage keys", () => {
  it("names every entry the page keeps", () => {
    expect([
      deviceCopyKey("u-1"),
      legacyKey,
      legacyImportedKey,
      legacyDeclinedKey("u-1"),
      tourKey("u-1"),
      autostartKey,
    ]).toEqual([
      "pelliwig-v2:u-1",
      "pelliwig-v1",
      "pelliwig-v1-imported",
      "pelliwig-v1-declined:u-1",
      "pelliwig-tour:u-1",
      "pelliwig-autostart-set",
    ]);
  });
});

describe("readLocal", () => {
  it.each([
    ["no entry", new FakeStore(), null],
    ["text that is not JSON", new FakeStore({ "pelliwig-v2:u": "{oops" }), null],
    ["storage that throws", new FakeStore({ "pelliwig-v2:u": "{}" }).failOn("get"), null],
    ["no storage at all", null, null],
    ["a record", new FakeStore({ "pelliwig-v2:u": '{"target":12,"_dirty":true}' }), { target: 12, _dirty: true }],
    ["a number, whatever its shape", new FakeStore({ "pelliwig-v2:u": "5" }), 5],
    ["another user's entry only", new FakeStore({ "pelliwig-v2:v": "{}" }), null],
  ])("gives %s as expected", (_, store, expected) => {
    expect(readLocal("u", store)).toEqual(expected);
  });
});

describe("writeLocal", () => {
  it("stores the value's JSON under the user's key", () => {
    const store = new FakeStore();
    writeLocal("u", { target: 12, _dirty: false }, store);
    expect(store.items.get("pelliwig-v2:u")).toBe('{"target":12,"_dirty":false}');
    expect(readLocal("u", store)).toEqual({ target: 12, _dirty: false });
  });

  it("drops a write to full storage silently, leaving the entry before it", () => {
    const store = new FakeStore({ "pelliwig-v2:u": '{"target":5}' }).failOn("set");
    expect(() => writeLocal("u", { target: 6 }, store)).not.toThrow();
    expect(store.items.get("pelliwig-v2:u")).toBe('{"target":5}');
  });

  it("drops a value that has no JSON text", () => {
    const store = new FakeStore({ "pelliwig-v2:u": "1" });
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => writeLocal("u", cyclic, store)).not.toThrow();
    expect(() => writeLocal("u", undefined, store)).not.toThrow();
    expect(store.items.get("pelliwig-v2:u")).toBe("1");
  });

  it("does nothing without storage", () => {
    expect(() => writeLocal("u", {}, null)).not.toThrow();
  });
});

describe("readLegacy", () => {
  it("gives the pre-account copy when it is an object", () => {
    expect(readLegacy(new FakeStore({ "pelliwig-v1": '{"hist":{}}' }))).toEqual({ hist: {} });
  });

  it.each([["5"], ['"text"'], ["true"], ["null"], ["[1,2]"], ["{broken"]])("gives null for %s", (text) => {
    expect(readLegacy(new FakeStore({ "pelliwig-v1": text }))).toBeNull();
  });

  it("gives null when the entry is missing or unreadable", () => {
    expect(readLegacy(new FakeStore())).toBeNull();
    expect(readLegacy(new FakeStore({ "pelliwig-v1": "{}" }).failOn("get"))).toBeNull();
  });
});

describe("retireLegacy", () => {
  it("moves the copy to its imported key, replacing an earlier one", () => {
    const store = new FakeStore({ "pelliwig-v1": '{"a":1}', "pelliwig-v1-imported": "old" });
    retireLegacy(store);
    expect(Object.fromEntries(store.items)).toEqual({ "pelliwig-v1-imported": '{"a":1}' });
  });

  it.each([
    ["no entry", {}],
    ["an empty entry", { "pelliwig-v1": "" }],
  ])("does nothing with %s", (_, entries: Record<string, string>) => {
    const store = new FakeStore(entries);
    retireLegacy(store);
    expect(Object.fromEntries(store.items)).toEqual(entries);
  });

  it("leaves the copy in place when it cannot be copied", () => {
    const store = new FakeStore({ "pelliwig-v1": '{"a":1}' }).failOn("set");
    expect(() => retireLegacy(store)).not.toThrow();
    expect(Object.fromEntries(store.items)).toEqual({ "pelliwig-v1": '{"a":1}' });
  });

  it("keeps both entries when the removal fails after the copy", () => {
    const store = new FakeStore({ "pelliwig-v1": '{"a":1}' }).failOn("remove");
    expect(() => retireLegacy(store)).not.toThrow();
    expect(Object.fromEntries(store.items)).toEqual({
      "pelliwig-v1": '{"a":1}',
      "pelliwig-v1-imported": '{"a":1}',
    });
  });

  it("stops silently on storage it cannot read", () => {
    expect(() => retireLegacy(new FakeStore({ "pelliwig-v1": "{}" }).failOn("get"))).not.toThrow();
  });
});

describe("a no to bringing the pre-account copy in", () => {
  it("is kept per person, beside the copy, which stays", () => {
    const store = new FakeStore({ "pelliwig-v1": '{"a":1}' });
    declineLegacy("u-1", store);
    expect([legacyDeclined("u-1", store), legacyDeclined("u-2", store)]).toEqual([true, false]);
    expect(store.items.get("pelliwig-v1")).toBe('{"a":1}');
  });

  it("reads as none and is dropped quietly on storage that refuses", () => {
    expect(legacyDeclined("u", new FakeStore({ "pelliwig-v1-declined:u": "1" }).failOn("get"))).toBe(false);
    expect(() => declineLegacy("u", new FakeStore().failOn("set"))).not.toThrow();
  });
});

describe("the page's own storage", () => {
  it("is used when no store is given", () => {
    const store = new FakeStore({ "pelliwig-v1": '{"b":{}}' });
    vi.stubGlobal("localStorage", store);
    writeLocal("u", { hats: false });
    expect(readLocal("u")).toEqual({ hats: false });
    expect(readLegacy()).toEqual({ b: {} });
    retireLegacy();
    expect(store.items.has("pelliwig-v1")).toBe(false);
  });

  it("reads as none when the engine refuses access to it", () => {
    Object.defineProperty(globalThis, "localStorage", {
      configurable: true,
      get() {
        throw new DOMException("The operation is insecure.", "SecurityError");
      },
    });
    try {
      expect(deviceStorage()).toBeNull();
      expect(readLocal("u")).toBeNull();
      expect(() => writeLocal("u", {})).not.toThrow();
      expect(readLegacy()).toBeNull();
      expect(() => retireLegacy()).not.toThrow();
    } finally {
      delete (globalThis as { localStorage?: unknown }).localStorage;
    }
  });
});

describe("what reached the disk", () => {
  const noWait = async () => {};

  it.for([
    { name: "nothing held", held: null, disk: [null], kept: true, reads: 0 },
    { name: "on the disk at once", held: "s1", disk: ["s1"], kept: true, reads: 1 },
    { name: "on the disk after the engine's delay", held: "s1", disk: [null, null, "s1"], kept: true, reads: 3 },
    { name: "an older text on the disk", held: "s2", disk: ["s1"], kept: false, reads: 13 },
    { name: "never on the disk", held: "s1", disk: [null], kept: false, reads: 13 },
    { name: "a reader that fails", held: "s1", disk: ["fail"], kept: false, reads: 13 },
  ])("$name: $kept", async ({ held, disk, kept, reads }) => {
    const store = new FakeStore(held === null ? {} : { k: held });
    let n = 0;
    const read = async () => {
      const v = disk[Math.min(n++, disk.length - 1)];
      if (v === "fail") throw new Error("cannot read");
      return v;
    };
    expect(await reachedDisk("k", read, store, noWait)).toBe(kept);
    expect(n).toBe(reads);
  });

  it("a text that has to be there is looked for even when the page holds nothing (the engine dropped it)", async () => {
    const store = new EngineStore();
    expect(await reachedDisk("k", store.read, store, noWait, "1")).toBe(false);
    store.disk.set("k", "1");
    expect(await reachedDisk("k", store.read, store, noWait, "1")).toBe(true);
  });

  it("a text written again reaches a disk that has room once more; the same text alone would not", () => {
    const store = new EngineStore();
    store.room = false;
    store.setItem("k", "s1");
    store.room = true;
    store.setItem("k", "s1");
    expect(store.disk.has("k")).toBe(false);
    writeAgain("k", store);
    expect([store.disk.get("k"), store.getItem("k")]).toEqual(["s1", "s1"]);
    writeAgain("missing", store);
    expect(store.memory.has("missing")).toBe(false);
  });
});
