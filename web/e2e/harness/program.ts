// A test-only script put into the real program's page by the whole-program tests: the main app
// signed in without a backend, with the real desktop bridge to the program around it (its
// window, tray, notifications and launch at login). Never part of dist-web.
import { startMainApp, type RunningApp } from "../../src/mainapp";

declare global {
  interface Window {
    harnessState?: Record<string, unknown>;
    program?: RunningApp & { saves: number };
  }
}

if (!window.program) {
  // What the session start does once the account has loaded.
  document.body.classList.remove("gated");
  document.getElementById("gate")!.hidden = true;
  document.getElementById("app")!.hidden = false;
  let saves = 0;
  const running = startMainApp(window.harnessState ?? {}, { save: () => void saves++ });
  window.program = {
    ...running,
    get saves() {
      return saves;
    },
  };
}
