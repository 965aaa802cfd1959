// Web push helpers: the device label sent with a subscription, base64url without padding (the
// form of push keys), and whether this page can receive pushes at all.

/** First matching rule wins: [what the user-agent contains, the text]. */
const deviceRules: ReadonlyArray<[RegExp, string]> = [
  [/iPhone|iPad|iPod/, "iPhone or iPad"],
  [/Android/, "Android"],
  [/Macintosh/, "Mac"],
  [/Windows/, "Windows"],
];
const browserRules: ReadonlyArray<[RegExp, string]> = [
  [/Edg\//, "Edge"],
  [/Firefox/, "Firefox"],
  [/Chrome|CriOS/, "Chrome"],
  [/Safari/, "Safari"],
];

const firstMatch = (rules: ReadonlyArray<[RegExp, string]>, ua: string, none: string): string =>
  rules.find(([re]) => re.test(ua))?.[1] ?? none;

/** "Chrome on Windows", "browser on Linux", ... */
export function deviceLabel(userAgent: string): string {
  return firstMatch(browserRules, userAgent, "browser") + " on " + firstMatch(deviceRules, userAgent, "Linux");
}

/** Base64url of RFC 4648, without padding. */
export function base64urlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The bytes of base64url text, padded or not; throws on text that is not Base64. */
export function base64urlDecode(text: string): Uint8Array {
  const b64 = text.replace(/-/g, "+").replace(/_/g, "/");
  const binary = atob(b64 + "=".repeat((4 - (b64.length % 4)) % 4));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

/** What `pushSupported` looks at: the page's window. */
export interface PushHost {
  navigator: { serviceWorker?: unknown };
  PushManager?: unknown;
  Notification?: unknown;
}

/** A service-worker container, the Push API and a notification object. */
export function pushSupported(win: PushHost): boolean {
  return (
    !!win.navigator.serviceWorker &&
    "PushManager" in win &&
    !!win.PushManager &&
    "Notification" in win &&
    !!win.Notification
  );
}
