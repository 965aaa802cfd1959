// The backend client with the real client library, over the test's own backend: a session is
// timed by this device's clock, and a refresh the auth server refuses is told apart from one
// that never got an answer.
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBackend, type Reply } from "./support/fake-backend";
import { refreshRefused } from "../src/account/client";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const user = { id: "u1", aud: "authenticated", role: "authenticated", email: "ann@example.com" };
/** A session answer from an auth server whose clock reads `serverNow` (seconds). */
const sessionBody = (serverNow: number, ttl = 120) => ({
  access_token: "access",
  token_type: "bearer",
  expires_in: ttl,
  expires_at: serverNow + ttl,
  refresh_token: "refresh",
  user,
});

async function signedIn(backend: FakeBackend) {
  const client = backend.client();
  const { error } = await client.auth.verifyOtp({ email: user.email, token: "123456", type: "email" });
  expect(error).toBeNull();
  return client;
}

describe("the session's expiry", () => {
  it.for([
    { name: "a clock four minutes slow", skew: -240 },
    { name: "a clock four minutes fast", skew: 240 },
    { name: "a clock two hours slow (a dual-boot clock)", skew: -7200 },
  ])("with $name, the session runs out by this device's clock after its lifetime", async ({ skew }) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const deviceNow = 1_780_000_000;
    vi.setSystemTime(deviceNow * 1000);
    const backend = new FakeBackend();
    backend.replies.set("verify", { status: 200, body: sessionBody(deviceNow - skew) });
    const client = await signedIn(backend);
    const { data } = await client.auth.getSession();
    expect(data.session?.expires_at).toBe(deviceNow + 120);
    // A refreshed session too.
    vi.setSystemTime((deviceNow + 60) * 1000);
    backend.replies.set("token", { status: 200, body: { ...sessionBody(deviceNow + 60 - skew), access_token: "2" } });
    const refreshed = await client.auth.refreshSession();
    expect(refreshed.data.session?.expires_at).toBe(deviceNow + 180);
  });

  it("answers that are not sessions pass as they are", async () => {
    const backend = new FakeBackend();
    backend.replies.set("verify", { status: 400, body: { code: "otp_expired", message: "Token has expired" } });
    const { error } = await backend.client().auth.verifyOtp({ email: user.email, token: "1", type: "email" });
    expect(error?.message).toBe("Token has expired");
  });
});

describe("a refresh refused or unanswered", () => {
  const refusal = (code: string, status = 400): Reply => ({ status, body: { code, message: code } });
  it.for([
    {
      name: "renewed",
      reply: { status: 200, body: sessionBody(1_780_000_000) } as Reply,
      renewed: true,
      refused: false,
    },
    { name: "refresh token not found", reply: refusal("refresh_token_not_found"), renewed: false, refused: true },
    { name: "refresh token already used", reply: refusal("refresh_token_already_used"), renewed: false, refused: true },
    { name: "session not found", reply: refusal("session_not_found", 403), renewed: false, refused: true },
    { name: "no network", reply: "network" as Reply, renewed: false, refused: false },
    { name: "a server fault", reply: { status: 502, raw: "Bad Gateway" } as Reply, renewed: false, refused: false },
    { name: "too many requests", reply: refusal("over_request_rate_limit", 429), renewed: false, refused: false },
  ])("$name: refused $refused", async (c) => {
    // The library tries a lost answer again for up to half a minute, and says so on the console.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const backend = new FakeBackend();
    backend.replies.set("verify", { status: 200, body: sessionBody(Math.floor(Date.now() / 1000)) });
    const client = await signedIn(backend);
    backend.replies.set("token", c.reply);
    const refreshing = client.auth.refreshSession();
    await vi.advanceTimersByTimeAsync(31_000);
    const { error } = await refreshing;
    expect(error === null).toBe(c.renewed);
    expect(refreshRefused(error)).toBe(c.refused);
  });

  it("no stored session at all counts as refused", async () => {
    const { error } = await new FakeBackend().client().auth.refreshSession();
    expect(refreshRefused(error)).toBe(true);
  });
});
