// Reading values of unknown shape (stored copies, account rows, anything parsed from JSON).

/** A JSON object: not null, not a list. */
export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** The object, or an empty one for anything else. */
export const asRecord = (v: unknown): Record<string, unknown> => (isRecord(v) ? v : {});
