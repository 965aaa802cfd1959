// A folder on a private tmpfs filled to the last byte, as a full disk leaves it.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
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

/** A small tmpfs on `dir` with room, to fill and free while the program runs; null where this user may not mount. */
export function smallDisk(dir: string): { fill(): void; free(): void; undo(): void } | null {
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", dir], { stdio: "ignore" });
  } catch {
    return null;
  }
  const fillFile = join(dir, "fill");
  return {
    fill() {
      try {
        execFileSync("dd", ["if=/dev/zero", `of=${fillFile}`, "bs=4k", "count=512"], { stdio: "ignore" });
      } catch {
        // dd stops at the full disk
      }
    },
    free: () => rmSync(fillFile, { force: true }),
    undo: () => execFileSync("umount", ["-l", dir]),
  };
}
