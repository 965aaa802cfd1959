// A folder on a private tmpfs filled to the last byte, as a full disk leaves it.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

/** Mounts a full tmpfs on `dir`; answers how to undo it, or null where this user may not mount. */
export function fullDisk(dir: string): (() => void) | null {
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", dir], { stdio: "ignore" });
  } catch {
    return null;
  }
  try {
    execFileSync("dd", ["if=/dev/zero", `of=${join(dir, "fill")}`, "bs=4k", "count=64"], { stdio: "ignore" });
  } catch {
    // dd stops at the full disk
  }
  return () => execFileSync("umount", ["-l", dir]);
}
