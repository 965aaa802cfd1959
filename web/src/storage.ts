// The device's local storage: every key the page uses, and the reads and writes of the device
// copy and of the pre-account copy. Storage may be missing, full or refuse access; every
// operation swallows that, so the page carries on as if the write had worked.

/** The part of the Web Storage interface the page uses. */
export type KeyValueStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** The device copy of a user's state: a `SavedState` plus `_dirty` and `_base` (the account sync's). */
export const deviceCopyKey = (userId: string): string => "pelliwig-v2:" + userId;
/** The copy kept by the version without accounts. */
export const legacyKey = "pelliwig-v1";
/** Where the pre-account copy goes once imported; never read again. */
export const legacyImportedKey = legacyKey + "-imported";
/** "1" once this user said no to bringing the pre-account copy into the account, on this device. */
export const legacyDeclinedKey = (userId: string): string => legacyKey + "-declined:" + userId;
/** "1" once the welcome tour was finished or skipped on this device. */
export const tourKey = (userId: string): string => "pelliwig-tour:" + userId;
/** "1" once launch at login was switched on for this device. */
export const autostartKey = "pelliwig-autostart-set";

/**
 * A mark left as the sign-in code is sent and read back as it is typed in: storage that lost it
 * (an unwritable data folder, a full disk) would lose the sign-in too.
 */
export const signInMarkKey = "pelliwig-signin-mark";

/** The page's local storage, or null where the engine has none or refuses access to it. */
export function deviceStorage(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readJson(key: string, store: KeyValueStore | null): unknown {
  try {
    const text = store?.getItem(key);
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

/** The parsed device copy, whatever its shape; null when missing, unreadable or not JSON. */
export function readLocal(userId: string, store = deviceStorage()): unknown {
  return readJson(deviceCopyKey(userId), store);
}

/** Stores the value as JSON under the user's key; a failed write leaves the old entry alone. */
export function writeLocal(userId: string, value: unknown, store = deviceStorage()): void {
  try {
    const text = JSON.stringify(value);
    if (text !== undefined) store?.setItem(deviceCopyKey(userId), text);
  } catch {
    // Full or unavailable storage: the live state and the account write go on regardless.
  }
}

/** The pre-account copy when it is a JSON object, else null. */
export function readLegacy(store = deviceStorage()): Record<string, unknown> | null {
  const value = readJson(legacyKey, store);
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

/** Moves the pre-account copy to its "-imported" key; copies first, so a failure loses nothing. */
export function retireLegacy(store = deviceStorage()): void {
  try {
    const text = store?.getItem(legacyKey);
    if (!store || !text) return;
    store.setItem(legacyImportedKey, text);
    store.removeItem(legacyKey);
  } catch {
    // Left for the next start.
  }
}

/** Whether this user said no to bringing the pre-account copy in, on this device. */
export function legacyDeclined(userId: string, store = deviceStorage()): boolean {
  try {
    return store?.getItem(legacyDeclinedKey(userId)) === "1";
  } catch {
    return false;
  }
}

/** Remembers this user's no; the pre-account copy itself stays where it is. */
export function declineLegacy(userId: string, store = deviceStorage()): void {
  try {
    store?.setItem(legacyDeclinedKey(userId), "1");
  } catch {
    // Asked again at the next start.
  }
}

/** Leaves the sign-in mark. */
export function leaveSignInMark(store = deviceStorage()): void {
  try {
    store?.setItem(signInMarkKey, "1");
  } catch {
    // Seen as lost when read back.
  }
}

/** Whether the sign-in mark is still there. */
export function signInMarkKept(store = deviceStorage()): boolean {
  try {
    return store?.getItem(signInMarkKey) === "1";
  } catch {
    return false;
  }
}

export function clearSignInMark(store = deviceStorage()): void {
  try {
    store?.removeItem(signInMarkKey);
  } catch {
    // Nothing to clear.
  }
}

/**
 * What reached the disk under a key of the page's storage: its text, or null when nothing did.
 * The engine answers reads from memory, which keeps a write the disk never took (a full disk).
 */
export type DiskReader = (key: string) => Promise<string | null>;

/** The engine writes storage out about half a second after a change; more leeway on a busy machine. */
export const diskWriteWait = 3_000;
const diskLookEvery = 250;

/**
 * Whether the text the page holds under `key` is the one on the disk, once the engine had time to
 * write it out. A key the page does not hold has nothing to keep; with `want`, that text has to be
 * on the disk whatever the page holds (the engine drops from memory too a write it could not
 * keep). A reader that fails is a no.
 */
export async function reachedDisk(
  key: string,
  read: DiskReader,
  store: KeyValueStore | null = deviceStorage(),
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((ok) => setTimeout(ok, ms)),
  want?: string,
): Promise<boolean> {
  for (let waited = 0; ; waited += diskLookEvery) {
    let held: string | null;
    try {
      held = want ?? store?.getItem(key) ?? null;
    } catch {
      return false;
    }
    if (held === null) return true;
    const onDisk = await read(key).catch(() => undefined);
    if (onDisk === held) return true;
    if (waited >= diskWriteWait) return false;
    await sleep(diskLookEvery);
  }
}

/** Writes the text held under `key` once more: the engine takes no write of the same text. */
export function writeAgain(key: string, store = deviceStorage()): void {
  try {
    const text = store?.getItem(key);
    if (!store || text == null) return;
    store.removeItem(key);
    store.setItem(key, text);
  } catch {
    // Tried again later.
  }
}
