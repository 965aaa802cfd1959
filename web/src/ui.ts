// Small helpers shared by the home and settings screens, the cards and the tray.

/** A remaining time as "0m", "45m", "1h", "1h 5m". */
export function formatLeft(ms: number): string {
  const m = Math.max(0, Math.ceil(ms / 60_000));
  if (m < 60) return m + "m";
  const rest = m % 60;
  return Math.floor(m / 60) + "h" + (rest ? " " + rest + "m" : "");
}

// The render pass formats the same few times every second. Making a formatter costs hundreds of
// times more than using one, and formatting several times more than a lookup: one formatter is
// made, in UTC, and given the local wall-clock time, and its texts are kept by that wall-clock
// minute. Both follow a change of the device's time zone, as the date's offset does; a formatter
// made in the local zone would keep the zone it was made in.
let wallClock: Intl.DateTimeFormat | null = null;
const byWallMinute = new Map<number, string>();
/** The farthest a Date reaches from the epoch, ms. */
const maxTime = 8.64e15;

/** The local time of day in the device's locale, 9:05 AM or 09:05. */
export function formatTime(ms: number): string {
  const wall = ms - new Date(ms).getTimezoneOffset() * 60_000;
  // A stored time outside the calendar's range would make the formatter throw, and with it the
  // whole render pass: it shows as nothing instead.
  if (!(Math.abs(wall) <= maxTime)) return "";
  const minute = Math.floor(wall / 60_000);
  let text = byWallMinute.get(minute);
  if (text === undefined) {
    wallClock ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit", timeZone: "UTC" });
    text = wallClock.format(wall);
    if (byWallMinute.size >= 64) byWallMinute.clear();
    byWallMinute.set(minute, text);
  }
  return text;
}

// The render pass runs every second: these write only what differs from what is there, so an
// unchanged second writes nothing.

export function setText(node: Element | null, text: string): void {
  if (node && node.textContent !== text) node.textContent = text;
}

export function setAttr(node: Element, name: string, value: string): void {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

export function setClass(node: Element | null, cls: string, on: boolean): void {
  if (node && node.classList.contains(cls) !== on) node.classList.toggle(cls, on);
}

/** An element property such as `hidden`, `checked` or `disabled`. */
export function setProp<T extends object, K extends keyof T>(node: T | null, key: K, value: T[K]): void {
  if (node && node[key] !== value) node[key] = value;
}

/** Fields that show the state again once the focus leaves them. */
const refillOnBlur = new WeakSet<HTMLInputElement>();

/**
 * Shows a value of the state in a field; a field with the focus shows it once the focus leaves
 * it, after its own change (when something was typed) has gone into the state. What a person
 * types is never overwritten.
 */
export function fillField(field: HTMLInputElement, value: () => string): void {
  const fill = () => {
    const v = value();
    if (field.value !== v) field.value = v;
  };
  if (field.ownerDocument.activeElement !== field) {
    fill();
    return;
  }
  if (refillOnBlur.has(field)) return;
  refillOnBlur.add(field);
  field.addEventListener(
    "blur",
    () => {
      refillOnBlur.delete(field);
      fill();
    },
    { once: true },
  );
}

/**
 * Gives the fields under `root` the type their `data-type` names. The engine's first time, date or
 * number field pulls in its calendar and locale data, about 3 MB that stay; the page's markup
 * leaves such fields plain until their screen first shows. A field keeps its value.
 */
export function typeFields(root: ParentNode): void {
  for (const field of root.querySelectorAll<HTMLInputElement>("input[data-type]")) {
    field.type = field.dataset.type ?? "text";
    delete field.dataset.type;
  }
}

/** An element maker for `doc`: tag, attributes, children; texts go in as text, never as markup. */
export function elementMaker(doc: Document) {
  return function el<K extends keyof HTMLElementTagNameMap>(
    tag: K,
    attrs: Record<string, string> = {},
    ...children: Array<Node | string>
  ): HTMLElementTagNameMap[K] {
    const e = doc.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    e.append(...children);
    return e;
  };
}

export type ElementMaker = ReturnType<typeof elementMaker>;
