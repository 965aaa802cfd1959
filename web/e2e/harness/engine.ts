// A test-only entry: the main app on the page's own markup and stylesheet, signed in without a
// backend: the desktop bridge is stood in, and the real account sync writes to a stand-in
// backend that records each write. Never part of dist-web.
import "../../src/style.css";
import { startMainApp } from "../../src/mainapp";
import { quietBridge, type DesktopBridge } from "../../src/bridge-types";
import { CloudSync } from "../../src/account/cloudsync";
import type { BackendClient } from "../../src/account/client";
import { startMotion } from "../../src/motionview";
import type { SavedState } from "../../src/state";

declare global {
  interface Window {
    harnessState?: Record<string, unknown>;
    harness: {
      S: SavedState;
      notes: Array<[string, string]>;
      popUps: number;
      writes: number[];
      saves: number;
      tick(): void;
      render(): void;
      isShowing(): boolean;
      show(key: string, preview: boolean): void;
      pause(): void;
    };
  }
}

const notes: Array<[string, string]> = [];
const writes: number[] = [];
let popUps = 0;
let saves = 0;

const bridge = (): DesktopBridge => ({
  ...quietBridge(),
  notify: async (title, body) => void notes.push([title, body]),
  popUp: async () => void popUps++,
});

// The tables and procedures as the account sync calls them; each write is recorded. (The client
// library itself stays out of the harness: unbundled, it would slow the page's load in the dev
// server.)
const answered = () => Promise.resolve({ data: null, error: null, status: 201 });
const written = () => (writes.push(Date.now()), answered());
// The account holds nothing yet: a read before a merging write finds no rows.
type Rows = Promise<{ data: never[]; error: null }> &
  Record<"eq" | "gte" | "in", () => Rows> & {
    maybeSingle: typeof answered;
  };
const noRows: Rows = Object.assign(Promise.resolve({ data: [], error: null }), {
  eq: () => noRows,
  gte: () => noRows,
  in: () => noRows,
  maybeSingle: answered,
});
const backend = {
  schema: () => ({
    // The account's merges are writes too; join and the planner's calls are not.
    rpc: (name: string) => (name.startsWith("merge_") ? written() : answered()),
    from: () => ({ select: () => noRows, upsert: written, delete: () => ({ eq: () => ({ in: written }) }) }),
  }),
} as unknown as BackendClient;
const account = CloudSync(backend, { id: "harness" }, { storage: null });

startMotion(document);

// What the session start does once the account has loaded.
document.body.classList.remove("gated");
document.getElementById("gate")!.hidden = true;
document.getElementById("app")!.hidden = false;

const { api, app } = startMainApp(window.harnessState ?? {}, {
  save: (state) => {
    saves++;
    account.save(state);
  },
  parts: { bridge },
});

window.harness = {
  S: api.S,
  notes,
  get popUps() {
    return popUps;
  },
  writes,
  get saves() {
    return saves;
  },
  tick: () => app.engine.engineTick(),
  render: () => app.render(),
  isShowing: () => api.isShowing(),
  show: (key, preview) => api.show(key, preview),
  pause: () => app.engine.pause(),
};
