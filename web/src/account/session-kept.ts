// The session the client library keeps has to reach the disk, not only the engine's memory: a
// data folder that filled up after the program started takes no write, the engine answers from
// memory all the same, and the next start would be back at the e-mail step without a word. Each
// session the client reports is read back from the disk; one that is not there is said, and
// written again every little while (or on "Try again") until the disk takes it.

import type { PageElements } from "../ids";
import { deviceStorage, type DiskReader, type KeyValueStore, reachedDisk, writeAgain } from "../storage";
import type { BackendClient } from "./client";
import { gateTexts } from "./gate";

/** How often a session the disk did not take is written again. */
export const sessionRewriteEvery = 15_000;

export interface SessionKeptOptions {
  /** Where the client library keeps the session. */
  key: string;
  disk: DiskReader;
  el: Pick<PageElements, "diskNote" | "diskText" | "diskBtn">;
  store?: KeyValueStore | null;
  win?: Pick<Window, "setTimeout" | "clearTimeout">;
  sleep?: (ms: number) => Promise<void>;
}

export interface SessionKept {
  /** Reads the session back from the disk, writing it again first when asked; true once there. */
  check(rewrite?: boolean): Promise<boolean>;
}

export function keepSessionOnDisk(client: BackendClient, o: SessionKeptOptions): SessionKept {
  const store = o.store === undefined ? deviceStorage() : o.store;
  const win = o.win ?? window;
  const { el } = o;
  let retry: ReturnType<Window["setTimeout"]> | undefined;
  let running: Promise<boolean> | null = null;
  let again: boolean | null = null;

  function stopRetry(): void {
    if (retry !== undefined) win.clearTimeout(retry);
    retry = undefined;
  }

  async function look(rewrite: boolean): Promise<boolean> {
    stopRetry();
    if (rewrite) writeAgain(o.key, store);
    const kept = await reachedDisk(o.key, o.disk, store, o.sleep);
    el.diskNote.hidden = kept;
    if (!kept) {
      el.diskText.textContent = gateTexts.notSaved;
      retry = win.setTimeout(() => void check(true), sessionRewriteEvery);
    }
    return kept;
  }

  /** One look at a time; a request during one runs once it is over. */
  function check(rewrite = false): Promise<boolean> {
    if (running) {
      again = (again ?? false) || rewrite;
      return running;
    }
    running = look(rewrite).finally(() => {
      running = null;
      if (again !== null) {
        const r = again;
        again = null;
        void check(r);
      }
    });
    return running;
  }

  el.diskBtn.addEventListener("click", () => void check(true));
  // Every session the client stores (sign-in, refresh) is looked for; never inside the report.
  client.auth.onAuthStateChange((_event, session) => {
    if (session) win.setTimeout(() => void check(), 0);
  });

  return { check };
}
