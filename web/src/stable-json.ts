// JSON text with object members in ascending key order (plain code-unit comparison) at every
// depth, so two values with the same content give the same text whatever order their members
// were added in. Lists keep their order. Written out by hand because an object's own enumeration
// puts integer-like keys ("2", "10") first in numeric order, whatever order they were set in.

function write(value: unknown): string | undefined {
  if (typeof value === "object" && value !== null && typeof (value as { toJSON?: unknown }).toJSON === "function") {
    value = (value as { toJSON(): unknown }).toJSON();
  }
  if (Array.isArray(value)) return "[" + value.map((v) => write(v) ?? "null").join(",") + "]";
  if (typeof value === "object" && value !== null) {
    const members: string[] = [];
    for (const key of Object.keys(value).sort()) {
      const text = write((value as Record<string, unknown>)[key]);
      if (text !== undefined) members.push(JSON.stringify(key) + ":" + text);
    }
    return "{" + members.join(",") + "}";
  }
  return JSON.stringify(value);
}

/** Only ever compared with another text made the same way; never stored or sent. */
export function stableJson(value: unknown): string {
  return write(value) ?? "undefined";
}

/** Whether two values have the same content, whatever order their members were added in. */
export const sameJson = (a: unknown, b: unknown): boolean => stableJson(a) === stableJson(b);
