// Installing the page as an app. In a browser that offers it, the notice above the home page
// does; the desktop program declares no web-app manifest, so no offer ever comes and the notice
// stays hidden, and the tour's install step says the program is already installed.

/** What the tour's install step shows. */
export interface InstallInfo {
  text: string;
  button: boolean;
}

/** The desktop program is the installed app. */
export function installInfo(): InstallInfo {
  return { text: "Pelliwig is installed on this device. Nice!", button: false };
}

/** Nothing to install in the desktop program. */
export async function promptInstall(): Promise<boolean> {
  return false;
}

/** The browser's install-prompt event ("beforeinstallprompt"). */
interface InstallPromptEvent extends Event {
  prompt(): Promise<unknown>;
  userChoice: Promise<unknown>;
}

export interface InstallElements {
  install: HTMLElement;
  installText: HTMLElement;
  installBtn: HTMLElement;
}

export type InstallWindow = Pick<Window, "addEventListener" | "matchMedia" | "navigator">;

/** True when the page already runs as an installed app. */
export function isStandalone(win: InstallWindow): boolean {
  let media = false;
  try {
    media = win.matchMedia("(display-mode: standalone)").matches;
  } catch {
    // an engine without display-mode queries is no installed app
  }
  // Safari on iPhone and iPad says so on its navigator.
  return media || (win.navigator as { standalone?: boolean }).standalone === true;
}

export const installTexts = {
  offer: "Install Pelliwig as an app so it has its own window and is easy to keep open.",
  button: "Install as app",
} as const;

/**
 * Registers the two install listeners on the window, at load and before anyone signs in.
 * `elements` answers the notice's elements, or null when the page has no notice.
 */
export function attachInstall(win: InstallWindow, elements: () => InstallElements | null): { renderInstall(): void } {
  let installEvent: InstallPromptEvent | null = null;

  function renderInstall(): void {
    const el = elements();
    if (!el || isStandalone(win) || !installEvent) return;
    const offer = installEvent;
    el.install.hidden = false;
    el.installText.textContent = installTexts.offer;
    el.installBtn.hidden = false;
    el.installBtn.textContent = installTexts.button;
    el.installBtn.onclick = async () => {
      try {
        await offer.prompt();
        await offer.userChoice;
      } catch {
        // a failed prompt or choice hides the notice all the same
      }
      if (installEvent === offer) installEvent = null;
      el.install.hidden = true;
    };
  }

  win.addEventListener("beforeinstallprompt", (e) => {
    e.preventDefault();
    installEvent = e as InstallPromptEvent;
    renderInstall();
  });
  win.addEventListener("appinstalled", () => {
    installEvent = null;
    const el = elements();
    if (el) el.install.hidden = true;
  });
  return { renderInstall };
}
