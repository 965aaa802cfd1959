// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { loadPage } from "./engine-fixture";
import { FakeBackend } from "./support/fake-backend";
import { attachGate, cleanEmail, codeDigits, gateTexts, isEmailShaped, sendErrorText } from "../src/account/gate";
import { pageElements } from "../src/ids";
import { signInMarkKey, type KeyValueStore } from "../src/storage";
import { EngineStore } from "./support/fake-store";

describe("the e-mail and code checks", () => {
  it.for([
    ["  Ann.Lee@Example.COM ", true],
    ["a@b.co", true],
    ["a@b.c.d", true],
    ["a@bco", false],
    ["a@b.", false],
    ["@b.co", false],
    ["a@@b.co", false],
    ["a@b@c.co", false],
    ["a b@c.co", false],
    ["ab@c .co", false],
    ["", false],
  ] as const)("%j is an address: %s", ([typed, ok]) => {
    expect(isEmailShaped(cleanEmail(typed))).toBe(ok);
  });

  it.for([
    ["123 456", "123456"],
    ["12-34-56-78", "12345678"],
    ["abcdef", ""],
    [" 98765 ", "98765"],
  ] as const)("code %j reads as %j", ([typed, digits]) => {
    expect(codeDigits(typed)).toBe(digits);
  });

  it.for([
    ["Signups not allowed for otp", gateTexts.noSignUps],
    ["SIGN UP is closed", gateTexts.noSignUps],
    ["Email address not allowed", gateTexts.noSignUps],
    ["Failed to fetch", gateTexts.sendFailed],
    ["Email rate limit exceeded", gateTexts.sendFailed],
  ] as const)("refusal %j gives its text", ([message, text]) => {
    expect(sendErrorText({ message })).toBe(text);
  });
});

describe("the gate's steps", () => {
  function rig(storage?: KeyValueStore, disk?: EngineStore) {
    const doc = loadPage();
    const $ = pageElements(doc);
    const backend = new FakeBackend();
    const warnings: unknown[] = [];
    const gate = attachGate($, backend.client(), {
      signInLinkUrl: "http://127.0.0.1:5173/",
      log: { warn: (e: unknown) => void warnings.push(e) },
      storage: disk ?? storage,
      disk: disk?.read,
      sleep: async () => {},
    });
    // A request disables the form's button until its answer is in.
    const submit = async (form: HTMLFormElement) => {
      form.dispatchEvent(new Event("submit", { cancelable: true }));
      const button = form.querySelector("button")!;
      await vi.waitFor(() => expect(button.disabled).toBe(false), { timeout: 5_000 });
      await new Promise((ok) => setTimeout(ok, 0));
    };
    return { doc, $, backend, gate, warnings, submit };
  }
  /** A gate whose backend sends every code and refuses each: a code was sent to `email` and "111111" refused. */
  async function codeRefused(email: string) {
    const r = rig();
    r.backend.replies.set("otp", { status: 200, body: {} });
    r.backend.replies.set("verify", { status: 403, body: { msg: "bad" } });
    r.$.emailIn.value = email;
    await r.submit(r.$.emailForm);
    r.$.codeIn.value = "111111";
    await r.submit(r.$.codeForm);
    return r;
  }
  const visible = ($: ReturnType<typeof pageElements>) =>
    (["gateEmail", "gateCode", "gateBusy"] as const).filter((k) => !$[k].hidden);

  it("sends the cleaned address with a PKCE challenge, then shows the code step", async () => {
    const { $, backend, gate, submit } = rig();
    gate.show("email");
    $.emailIn.value = "  Ann@Example.com ";
    backend.replies.set("otp", { status: 200, body: {} });
    await submit($.emailForm);
    const otp = backend.sent.find((s) => s.path === "otp")!;
    expect(otp.query).toEqual({ redirect_to: "http://127.0.0.1:5173/" });
    expect(otp.body).toMatchObject({
      email: "ann@example.com",
      create_user: true,
      data: { app: "pelliwig_app" },
      code_challenge_method: "s256",
    });
    expect(visible($)).toEqual(["gateCode"]);
    expect($.codeTo.textContent).toBe("ann@example.com");
    expect($.emailGo.disabled).toBe(false);
    expect($.codeIn.ownerDocument.activeElement).toBe($.codeIn);
  });

  it.for([
    { name: "malformed address", email: "ann@example", reply: null, text: gateTexts.badEmail, sent: false },
    {
      name: "sign-ups closed",
      email: "ann@example.com",
      reply: { status: 422, body: { msg: "Signups not allowed for otp", error_code: "otp_disabled" } },
      text: gateTexts.noSignUps,
      sent: true,
    },
    {
      name: "server failure",
      email: "ann@example.com",
      reply: { status: 500, body: {} },
      text: gateTexts.sendFailed,
      sent: true,
    },
    { name: "no network", email: "ann@example.com", reply: "network" as const, text: gateTexts.sendFailed, sent: true },
  ])("e-mail step, $name: its message, the step stays", async ({ email, reply, text, sent }) => {
    const { $, backend, gate, submit, warnings } = rig();
    gate.show("email");
    $.emailIn.value = email;
    if (reply) backend.replies.set("otp", reply);
    await submit($.emailForm);
    expect($.emailErr.textContent).toBe(text);
    expect(backend.sent.some((s) => s.path === "otp")).toBe(sent);
    expect(warnings.length > 0).toBe(sent);
    expect(visible($)).toEqual(["gateEmail"]);
    expect($.emailGo.disabled).toBe(false);
  });

  it.for([
    { name: "five digits", code: "12345", text: gateTexts.shortCode, sent: false },
    { name: "letters", code: "abcdef", text: gateTexts.shortCode, sent: false },
    { name: "a refused code", code: "123 456", text: gateTexts.badCode, sent: true },
  ])("code step, $name", async ({ code, text, sent }) => {
    const { $, backend, submit } = rig();
    backend.replies.set("otp", { status: 200, body: {} });
    backend.replies.set("verify", {
      status: 403,
      body: { msg: "Token has expired or is invalid", error_code: "otp_expired" },
    });
    $.emailIn.value = "ann@example.com";
    await submit($.emailForm);
    $.codeIn.value = code;
    await submit($.codeForm);
    expect($.codeErr.textContent).toBe(text);
    const verify = backend.sent.filter((s) => s.path === "verify");
    expect(verify.length > 0).toBe(sent);
    if (sent) expect(verify[0].body).toMatchObject({ email: "ann@example.com", token: "123456", type: "email" });
    expect($.codeGo.disabled).toBe(false);
    expect(visible($)).toEqual(["gateCode"]);
  });

  it("code step, storage that loses what is written: says so before the code is used", async () => {
    const forgetful: KeyValueStore = { getItem: () => null, setItem() {}, removeItem() {} };
    const { $, backend, submit } = rig(forgetful);
    backend.replies.set("otp", { status: 200, body: {} });
    $.emailIn.value = "ann@example.com";
    await submit($.emailForm);
    $.codeIn.value = "123456";
    await submit($.codeForm);
    expect($.codeErr.textContent).toBe(gateTexts.notSaved);
    expect(backend.sent.some((s) => s.path === "verify")).toBe(false);
    expect(visible($)).toEqual(["gateCode"]);
  });

  it.for([
    { name: "room all along", roomAtSend: true, roomAtPress: [true], said: [""] },
    // The mark proves only that there was room; the session itself is read back after sign-in.
    { name: "the disk filled after the code was sent", roomAtSend: true, roomAtPress: [false], said: [""] },
    {
      name: "full from the start, space freed before the first press",
      roomAtSend: false,
      roomAtPress: [true],
      said: [""],
    },
    {
      name: "full from the start, space freed before the second press",
      roomAtSend: false,
      roomAtPress: [false, true],
      said: ["notSaved", ""],
    },
  ])("code step, in the program, $name", async ({ roomAtSend, roomAtPress, said }) => {
    const disk = new EngineStore();
    const { $, backend, submit } = rig(undefined, disk);
    backend.replies.set("otp", { status: 200, body: {} });
    backend.replies.set("verify", { status: 403, body: { msg: "bad" } });
    disk.room = roomAtSend;
    $.emailIn.value = "ann@example.com";
    await submit($.emailForm);
    // A mark on the disk from the send would hide a disk that filled since: it is forgotten.
    if (!roomAtSend) expect(disk.disk.has(signInMarkKey)).toBe(false);
    $.codeIn.value = "123456";
    const texts: string[] = [];
    for (const room of roomAtPress) {
      disk.room = room;
      $.codeErr.textContent = "";
      const before = backend.sent.filter((s) => s.path === "verify").length;
      await submit($.codeForm);
      const sent = backend.sent.filter((s) => s.path === "verify").length > before;
      texts.push($.codeErr.textContent === gateTexts.notSaved ? "notSaved" : "");
      expect(sent).toBe($.codeErr.textContent !== gateTexts.notSaved);
    }
    expect(texts).toEqual(said);
  });

  it("the e-mail step takes the keyboard as it shows, also on the way back from the code step", async () => {
    const { $, backend, gate, submit, doc } = rig();
    gate.show("email");
    expect(doc.activeElement).toBe($.emailIn);
    backend.replies.set("otp", { status: 200, body: {} });
    $.emailIn.value = "ann@example.com";
    await submit($.emailForm);
    expect(doc.activeElement).toBe($.codeIn);
    $.codeBack.click();
    expect(doc.activeElement).toBe($.emailIn);
  });

  it("'Use a different email' clears the code error; a new address is the one checked", async () => {
    const { $, backend, submit } = await codeRefused("first@example.com");
    expect($.codeErr.textContent).toBe(gateTexts.badCode);
    $.codeBack.click();
    expect($.codeErr.textContent).toBe("");
    expect(visible($)).toEqual(["gateEmail"]);
    expect($.emailIn.value).toBe("first@example.com");
    expect($.codeIn.value).toBe("");
    $.emailIn.value = "second@example.com";
    await submit($.emailForm);
    expect($.codeIn.value).toBe("");
    $.codeIn.value += "222222";
    await submit($.codeForm);
    expect(backend.sent.filter((s) => s.path === "verify").map((s) => (s.body as { email: string }).email)).toEqual([
      "first@example.com",
      "second@example.com",
    ]);
  });

  it("a new code for the same address is typed into an empty field", async () => {
    const { $, backend, submit } = await codeRefused("ann@example.com");
    // Sent again without going back, as a resend from the e-mail step would.
    await submit($.emailForm);
    expect($.codeIn.value).toBe("");
    $.codeIn.value += "222222";
    await submit($.codeForm);
    expect(backend.sent.filter((s) => s.path === "verify").map((s) => (s.body as { token: string }).token)).toEqual([
      "111111",
      "222222",
    ]);
  });

  it("show: the body is gated, the app hidden, exactly one step shown", () => {
    const { $, gate, doc } = rig();
    doc.body.classList.remove("gated");
    $.app.hidden = false;
    gate.show("busy");
    expect(doc.body.classList.contains("gated")).toBe(true);
    expect($.app.hidden).toBe(true);
    expect(visible($)).toEqual(["gateBusy"]);
  });
});
