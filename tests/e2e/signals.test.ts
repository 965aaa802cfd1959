// A session logging out, Ctrl+C or a closed terminal end the program as Quit does.
import { readdirSync } from "node:fs";
import { describe, expect } from "vitest";
import { test } from "./harness";
import { runApp } from "./program";

const trayFolders = (dir: string) => readdirSync(dir).filter((f) => f.startsWith("pelliwig-tray-"));

describe("quit signals", () => {
  test.for(["SIGTERM", "SIGINT", "SIGHUP"] as const)(
    "%s: storage flushed, the tray's files removed, exit code 0",
    async (signal, { desk }) => {
      const { p, d } = await runApp(desk);
      expect(trayFolders(desk.dirs.run)).toHaveLength(1);
      await d.run("localStorage.setItem('pelliwig-e2e', 'before the signal'); done(true);");
      p.proc.kill(signal);
      expect(await p.wait(15_000), p.stderr).toBe(0);
      expect(trayFolders(desk.dirs.run)).toEqual([]);
      const again = await desk.launch([], { automation: true });
      expect(await (await again.driver()).evaluate("localStorage.getItem('pelliwig-e2e')")).toBe("before the signal");
    },
  );
});
