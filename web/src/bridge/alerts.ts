// Alerts (system notifications) as the page sees them: the permission, its status sentence,
// the request and the sentence that says how to unblock them. Usable without a main app: the
// settings' Alerts row and the welcome tour ask too.

export type AlertPermission = "granted" | "denied" | "default" | "unsupported";

/** The page's notification object, as the shell's notification service puts it in place. */
export interface NotificationApi {
  readonly permission: string;
  requestPermission(): Promise<string>;
  new (title: string, options?: { title?: string; body?: string }): unknown;
}

/** True in a page on a Mac; the program here runs on Linux desktops, where it is false. */
export const isMac = typeof navigator !== "undefined" && /Macintosh|Mac OS X/.test(navigator.userAgent);

export const alertsChangeEvent = "alertschange";

export function pageNotifications(): NotificationApi | undefined {
  return (globalThis as { Notification?: NotificationApi }).Notification;
}

export function permissionState(api: NotificationApi | undefined = pageNotifications()): AlertPermission {
  if (!api) return "unsupported";
  return api.permission as AlertPermission;
}

export function alertsBlockedText(mac: boolean = isMac): string {
  return mac
    ? "Alerts are switched off for Pelliwig. Open System Settings on your Mac, then Notifications, then Pelliwig, and turn on Allow notifications."
    : "Alerts are switched off for Pelliwig. Open your desktop’s notification settings and turn on notifications for Pelliwig.";
}

export function alertsStatusText(api: NotificationApi | undefined = pageNotifications(), mac: boolean = isMac): string {
  switch (permissionState(api)) {
    case "granted":
      return "Alerts are on for this device.";
    case "denied":
      return alertsBlockedText(mac);
    case "unsupported":
      return "This browser can’t show alerts.";
    default:
      return "Alerts are off. Turn them on so the wuggles can nudge you when Pelliwig is in the background.";
  }
}

/** Asks for the permission, tells the page ("alertschange") and answers what follows. */
export async function requestAlerts(
  doc: Document = document,
  api: NotificationApi | undefined = pageNotifications(),
): Promise<AlertPermission> {
  try {
    await api!.requestPermission();
  } catch {
    // no notification object, or the request failed: the permission stays as it was
  }
  doc.dispatchEvent(new (doc.defaultView?.Event ?? Event)(alertsChangeEvent));
  return permissionState(api);
}
