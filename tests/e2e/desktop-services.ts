// The desktop services a tray and notifications need, as small ones of our own on a desk's
// private D-Bus session: a StatusNotifierItem watcher (which also says a host is there) and a
// notification server that records what it is sent. The tray menu is read back over D-Bus
// (com.canonical.dbusmenu) and its items activated as a panel would.
import dbus from "dbus-next";
import { waitUntil } from "./desk.ts";

const { Message, Variant } = dbus;
type Msg = InstanceType<typeof Message>;

export interface Shown {
  app: string;
  summary: string;
  body: string;
}

export interface MenuEntry {
  id: number;
  label: string;
  /** "separator" or "standard" */
  type: string;
  /** null for an item without a check mark */
  checked: boolean | null;
}

export class DesktopServices {
  notifications: Shown[] = [];
  /** Registered items: [bus name, object path]. */
  items: Array<[string, string]> = [];
  /** Set to stop answering notifications (a hung server). */
  hung = false;
  private constructor(readonly bus: dbus.MessageBus) {}

  static async start(
    address: string,
    what: { watcher?: boolean; notifications?: boolean } = { watcher: true, notifications: true },
  ): Promise<DesktopServices> {
    const bus = dbus.sessionBus({ busAddress: address });
    const s = new DesktopServices(bus);
    bus.addMethodHandler((msg: Msg) => s.handle(msg));
    if (what.watcher) await bus.requestName("org.kde.StatusNotifierWatcher", 0);
    if (what.notifications) await bus.requestName("org.freedesktop.Notifications", 0);
    return s;
  }

  private reply(msg: Msg, signature = "", body: unknown[] = []): boolean {
    this.bus.send(Message.newMethodReturn(msg, signature, body));
    return true;
  }

  private handle(msg: Msg): boolean {
    if (msg.path === "/StatusNotifierWatcher") {
      if (msg.member === "RegisterStatusNotifierItem") {
        const arg = String(msg.body[0]);
        this.items.push(arg.startsWith("/") ? [msg.sender, arg] : [arg, "/StatusNotifierItem"]);
        this.bus.send(
          Message.newSignal(
            "/StatusNotifierWatcher",
            "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered",
            "s",
            [arg],
          ),
        );
        return this.reply(msg);
      }
      if (msg.member === "RegisterStatusNotifierHost") return this.reply(msg);
      const props: Record<string, InstanceType<typeof Variant>> = {
        RegisteredStatusNotifierItems: new Variant(
          "as",
          this.items.map(([n, p]) => n + p),
        ),
        IsStatusNotifierHostRegistered: new Variant("b", true),
        ProtocolVersion: new Variant("i", 0),
      };
      if (msg.member === "Get") return this.reply(msg, "v", [props[String(msg.body[1])]]);
      if (msg.member === "GetAll") return this.reply(msg, "a{sv}", [props]);
      return false;
    }
    if (msg.path === "/org/freedesktop/Notifications") {
      if (msg.member === "Notify") {
        if (this.hung) return true; // never answered
        const [app, , , summary, body] = msg.body as [string, number, string, string, string];
        this.notifications.push({ app, summary, body });
        return this.reply(msg, "u", [this.notifications.length]);
      }
      if (msg.member === "GetCapabilities") return this.reply(msg, "as", [["body"]]);
      if (msg.member === "GetServerInformation") return this.reply(msg, "ssss", ["desk", "pelliwig-tests", "1", "1.2"]);
      if (msg.member === "CloseNotification") return this.reply(msg);
      return false;
    }
    return false;
  }

  private async call(
    dest: string,
    path: string,
    iface: string,
    member: string,
    signature = "",
    body: unknown[] = [],
  ): Promise<unknown[]> {
    const answer = await this.bus.call(
      new Message({ destination: dest, path, interface: iface, member, signature, body }),
    );
    if (!answer) throw new Error(`${member}: no answer`);
    if (answer.errorName) throw new Error(`${member}: ${answer.errorName} ${String(answer.body?.[0] ?? "")}`);
    return answer.body;
  }

  /** A property of the (first) registered tray item. */
  async itemProperty(name: string): Promise<unknown> {
    const [dest, path] = this.items[0];
    const [v] = await this.call(dest, path, "org.freedesktop.DBus.Properties", "Get", "ss", [
      "org.kde.StatusNotifierItem",
      name,
    ]);
    return (v as InstanceType<typeof Variant>).value;
  }

  private async menuPath(): Promise<[string, string]> {
    return [this.items[0][0], String(await this.itemProperty("Menu"))];
  }

  /** The tray menu's top-level entries, as a panel reads them. */
  async menu(): Promise<MenuEntry[]> {
    const [dest, path] = await this.menuPath();
    const [, layout] = await this.call(dest, path, "com.canonical.dbusmenu", "GetLayout", "iias", [0, -1, []]);
    const children = (
      layout as [number, Record<string, InstanceType<typeof Variant>>, InstanceType<typeof Variant>[]]
    )[2];
    return children
      .map((c) => c.value as [number, Record<string, InstanceType<typeof Variant>>, unknown[]])
      .filter(([, p]) => p.visible?.value !== false)
      .map(([id, p]) => ({
        id,
        label: String(p.label?.value ?? "").replaceAll("_", ""),
        type: String(p.type?.value ?? "standard"),
        checked: p["toggle-type"]?.value === "checkmark" ? p["toggle-state"]?.value === 1 : null,
      }));
  }

  /** Activates the entry with this label, as a click in the panel's menu does. */
  async activate(label: string): Promise<void> {
    const entry = (await this.menu()).find((e) => e.label === label);
    if (!entry) throw new Error(`no menu entry "${label}" in ${JSON.stringify(await this.menu())}`);
    await this.event(entry.id);
  }

  /** A click on the menu item with this id, as the panel sends it (the id may be one read earlier). */
  async event(id: number): Promise<void> {
    const [dest, path] = await this.menuPath();
    await this.call(dest, path, "com.canonical.dbusmenu", "Event", "isvu", [id, "clicked", new Variant("i", 0), 0]);
  }

  /** The menu as text lines: "---", "[x] label", "label". */
  async menuText(): Promise<string[]> {
    return (await this.menu()).map((e) =>
      e.type === "separator" ? "---" : (e.checked === null ? "" : e.checked ? "[x] " : "[ ] ") + e.label,
    );
  }

  stop(): void {
    this.bus.disconnect();
  }
}

/** Anything that makes page calls, as a driver does. */
interface Invoker {
  invoke(cmd: string, args?: unknown): Promise<["ok" | "error", unknown]>;
}

/**
 * A tray host on the desk's bus and a tray icon of the page's that it shows: with it, hiding the
 * window hides it rather than minimising it (there is a way back).
 */
export async function shownTrayIcon(bus: string, d: Invoker): Promise<DesktopServices> {
  const services = await DesktopServices.start(bus);
  const [, made] = await d.invoke("plugin:menu|new", { kind: "Menu", options: { items: [] } });
  const menu = [(made as number[])[0], "Menu"];
  const [status, answer] = await d.invoke("plugin:tray|new", { options: { id: "pelliwig", tooltip: "x", menu } });
  if (status !== "ok") throw new Error(`no tray icon: ${String(answer)}`);
  if (!(await waitUntil(() => services.items.length > 0, 10_000))) throw new Error("the tray icon never registered");
  return services;
}
