// Driving the sign-in gate of the real program as a person would: typing into its fields and
// pressing its buttons through WebDriver, with the code from the private backend's outbox.
import type { Driver } from "./desk.ts";
import type { PrivateBackend } from "./backend.ts";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

async function elementId(d: Driver, css: string): Promise<string> {
  const found = await d.element(css);
  const id = found?.[ELEMENT];
  if (!id) throw new Error(`no element ${css}: ${JSON.stringify(found)}`);
  return id;
}

export async function click(d: Driver, css: string): Promise<void> {
  const id = await elementId(d, css);
  const r = await d.request("POST", `/session/${d.session}/element/${id}/click`, {});
  if (r.value) throw new Error(`click ${css}: ${JSON.stringify(r.value)}`);
}

/** A click with the mouse at the middle of an element, as a person makes it (WebDriver's element click takes another road). */
export async function mouseClick(d: Driver, css: string): Promise<void> {
  const id = await elementId(d, css);
  const r = await d.actions([
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: { [ELEMENT]: id }, x: 0, y: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
      ],
    },
  ]);
  if (r.value) throw new Error(`click ${css}: ${JSON.stringify(r.value)}`);
}

export async function typeInto(d: Driver, css: string, text: string): Promise<void> {
  const id = await elementId(d, css);
  await d.request("POST", `/session/${d.session}/element/${id}/clear`, {});
  const r = await d.request("POST", `/session/${d.session}/element/${id}/value`, { text });
  if (r.value) throw new Error(`type into ${css}: ${JSON.stringify(r.value)}`);
}

/** Which of the gate's steps and the app region are showing. */
export function shownParts(d: Driver): Promise<string[]> {
  return d.evaluate(
    "['gateEmail','gateCode','gateBusy','app'].filter(id => !document.getElementById(id).closest('[hidden]'))",
  );
}

export async function waitShown(d: Driver, part: string, timeoutMs = 30_000): Promise<void> {
  const ok = await d.waitFor(`!document.getElementById(${JSON.stringify(part)}).closest('[hidden]')`, timeoutMs);
  if (!ok) throw new Error(`#${part} did not show; showing: ${(await shownParts(d)).join(", ")}`);
}

/** Two frames later, what changed is on screen. */
export function painted(d: Driver): Promise<unknown> {
  return d.run("requestAnimationFrame(() => requestAnimationFrame(() => done(1)));");
}

/** Whether the welcome tour is open over the app. */
export function tourOpen(d: Driver): Promise<boolean> {
  return d.evaluate("!document.getElementById('tour').hidden");
}

/**
 * Skips the welcome tour when it is open. Its sheet slides in, and on a busy machine Skip may not
 * take a click yet when the tour first shows, so the click is tried again for a while.
 */
export async function skipTour(d: Driver): Promise<void> {
  if (!(await tourOpen(d))) return;
  let last: unknown;
  for (const until = Date.now() + 10_000; Date.now() < until; ) {
    try {
      return await click(d, "#tourSkip");
    } catch (e) {
      last = e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  throw last;
}

/**
 * From the e-mail step to the running app; `onStep` sees each step (for screenshots). A user new
 * to this device gets the welcome tour over the app: it is skipped unless `keepTour`.
 */
export async function signIn(
  d: Driver,
  backend: PrivateBackend,
  email: string,
  onStep: (step: "email" | "code") => Promise<void> = async () => {},
  opts: { keepTour?: boolean } = {},
): Promise<void> {
  await waitShown(d, "gateEmail");
  await typeInto(d, "#emailIn", email);
  await onStep("email");
  await click(d, "#emailGo");
  await waitShown(d, "gateCode");
  await typeInto(d, "#codeIn", await backend.code(email));
  await onStep("code");
  await click(d, "#codeGo");
  await waitShown(d, "app");
  // The session start opens the tour in the same task that shows the app.
  if (!opts.keepTour) await skipTour(d);
}

/** The stored session's access token and user id. */
export async function storedSession(d: Driver): Promise<{ token: string; userId: string }> {
  const s = await d.evaluate<{ token: string; userId: string } | null>(`(() => {
    const key = Object.keys(localStorage).find(k => /^sb-.*-auth-token$/.test(k));
    const v = key && JSON.parse(localStorage.getItem(key));
    return v ? { token: v.access_token, userId: v.user.id } : null;
  })()`);
  if (!s) throw new Error("no stored session");
  return s;
}
