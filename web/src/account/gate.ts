// The sign-in gate: the e-mail step asks the backend for a one-time code, the code step checks
// it; sign-in and sign-up are one road. A successful check is reported by the client as a new
// session, which the session start picks up. The busy step belongs to the session start.

import type { PageElements } from "../ids";
import {
  clearSignInMark,
  deviceStorage,
  type DiskReader,
  leaveSignInMark,
  reachedDisk,
  signInMarkKept,
  signInMarkKey,
  type KeyValueStore,
  writeAgain,
} from "../storage";
import type { BackendClient } from "./client";

export const gateTexts = {
  badEmail: "Please check your email address.",
  noSignUps: "Pelliwig isn’t open for new sign-ups just yet. If you already have an account, check the email address.",
  sendFailed: "Something went wrong sending your email. Please try again in a minute.",
  shortCode: "Enter the code from the email.",
  badCode: "That code didn’t work. Check it, or send a new one.",
  notSaved: "Pelliwig can’t save your sign-in on this computer. Check that the disk isn’t full, then try again.",
} as const;

export type GateStep = "email" | "code" | "busy";

/** The address as it is sent: no blanks around it, lower case. */
export function cleanEmail(raw: string): string {
  return raw.trim().toLowerCase();
}

/** Something, an at sign, then a run holding a dot with something on each side; no blanks, one at sign. */
const emailShape = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

export function isEmailShaped(address: string): boolean {
  return emailShape.test(address);
}

/** The digits of what was typed in the code field. */
export function codeDigits(raw: string): string {
  return raw.replace(/[^0-9]/g, "");
}

/** The message for a refused code request. */
export function sendErrorText(error: { message?: unknown }): string {
  const message = String(error.message ?? "").toLowerCase();
  return /signup|sign up|not allowed/.test(message) ? gateTexts.noSignUps : gateTexts.sendFailed;
}

export type GateElements = Pick<
  PageElements,
  | "gate"
  | "app"
  | "gateEmail"
  | "gateCode"
  | "gateBusy"
  | "emailForm"
  | "emailIn"
  | "emailGo"
  | "emailErr"
  | "codeForm"
  | "codeTo"
  | "codeIn"
  | "codeGo"
  | "codeErr"
  | "codeBack"
>;

export interface Gate {
  show(step: GateStep): void;
}

export interface GateOptions {
  /** The address the sign-in e-mail's link opens. */
  signInLinkUrl: string;
  log?: Pick<Console, "warn">;
  /** Where the client keeps the session. */
  storage?: KeyValueStore | null;
  /** Reads what of that storage reached the disk; none outside the program. */
  disk?: DiskReader | null;
  sleep?: (ms: number) => Promise<void>;
}

/** Shows one step of the gate; also before the gate is attached, so the first frame has it. */
export function showGateStep(
  el: Pick<GateElements, "gate" | "app" | "gateEmail" | "gateCode" | "gateBusy" | "emailIn">,
  step: GateStep,
): void {
  el.gate.ownerDocument.body.classList.add("gated");
  el.gate.hidden = false;
  el.app.hidden = true;
  el.gateEmail.hidden = step !== "email";
  el.gateCode.hidden = step !== "code";
  el.gateBusy.hidden = step !== "busy";
  // The first keystrokes are the address.
  if (step === "email") el.emailIn.focus();
}

export function attachGate(el: GateElements, client: BackendClient, options: GateOptions): Gate {
  const log = options.log ?? console;
  const store = options.storage === undefined ? deviceStorage() : options.storage;
  let pendingEmail = "";

  const show = (step: GateStep) => showGateStep(el, step);

  el.emailForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void sendCode();
  });
  el.codeForm.addEventListener("submit", (e) => {
    e.preventDefault();
    void checkCode();
  });
  el.codeBack.addEventListener("click", () => {
    el.codeErr.textContent = "";
    // A code belongs to the address it was sent to.
    el.codeIn.value = "";
    show("email");
  });

  async function sendCode(): Promise<void> {
    const email = cleanEmail(el.emailIn.value);
    if (!isEmailShaped(email)) {
      el.emailErr.textContent = gateTexts.badEmail;
      return;
    }
    el.emailErr.textContent = "";
    el.emailGo.disabled = true;
    let error: { message?: unknown } | null;
    try {
      ({ error } = await client.auth.signInWithOtp({
        email,
        options: { emailRedirectTo: options.signInLinkUrl, shouldCreateUser: true, data: { app: "pelliwig_app" } },
      }));
    } catch (e) {
      error = e instanceof Error ? e : { message: String(e) };
    }
    el.emailGo.disabled = false;
    if (error) {
      el.emailErr.textContent = sendErrorText(error);
      log.warn(error);
      return;
    }
    pendingEmail = email;
    leaveSignInMark(store);
    el.codeTo.textContent = email;
    // The new code is typed into an empty field, not after the last one.
    el.codeIn.value = "";
    show("code");
    el.codeIn.focus();
  }

  /**
   * Whether this computer keeps what is written: the mark left as the code was sent is read back,
   * from the disk where the program can tell. Where it is missing the mark is written again, so
   * the first press after space was freed goes on.
   */
  async function signInKept(): Promise<boolean> {
    const { disk } = options;
    const kept = signInMarkKept(store);
    if (kept && (!disk || (await disk(signInMarkKey).catch(() => null)) === "1")) return true;
    if (kept) writeAgain(signInMarkKey, store);
    else leaveSignInMark(store);
    return disk ? reachedDisk(signInMarkKey, disk, store, options.sleep, "1") : false;
  }

  async function checkCode(): Promise<void> {
    const token = codeDigits(el.codeIn.value);
    if (token.length < 6) {
      el.codeErr.textContent = gateTexts.shortCode;
      return;
    }
    // Storage that dropped the mark would drop the session too, and every start would end back
    // here with no word. Said before the code is used, so it still works once there is room.
    el.codeGo.disabled = true;
    if (!(await signInKept())) {
      el.codeGo.disabled = false;
      el.codeErr.textContent = gateTexts.notSaved;
      return;
    }
    let failed: boolean;
    try {
      const { error } = await client.auth.verifyOtp({ email: pendingEmail, token, type: "email" });
      failed = error !== null;
    } catch {
      failed = true;
    }
    el.codeGo.disabled = false;
    if (failed) el.codeErr.textContent = gateTexts.badCode;
    else clearSignInMark(store);
    // On success the client reports the new session; the session start takes it from there.
  }

  return { show };
}
