// Serves the test-only harness page through Vite's dev server on a free loopback port: the
// page's own markup with the harness entry in place of the page's script. Nothing of it is
// built into dist-web. The browser tests and bench/engine-tick.mjs both start it from here.
import { createServer, type Plugin } from "vite";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import type { AddressInfo } from "node:net";

const root = fileURLToPath(new URL("../..", import.meta.url));

function harnessPage(): Plugin {
  return {
    name: "pelliwig-engine-harness",
    configureServer(server) {
      server.middlewares.use(async (req, res, next) => {
        if (req.url?.split("?")[0] !== "/harness.html") return next();
        const page = readFileSync(join(root, "index.html"), "utf8").replace(
          /<script type="module" src="[^"]*"><\/script>/,
          '<script type="module" src="/e2e/harness/engine.ts"></script>',
        );
        const html = await server.transformIndexHtml("/harness.html", page);
        res.setHeader("content-type", "text/html; charset=utf-8");
        res.end(html);
      });
    },
  };
}

export interface HarnessServer {
  url: string;
  close(): Promise<void>;
}

export async function serveHarness(): Promise<HarnessServer> {
  const server = await createServer({
    configFile: join(root, "vite.config.ts"),
    root,
    logLevel: "error",
    clearScreen: false,
    server: { host: "127.0.0.1", port: 0, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
    plugins: [harnessPage()],
  });
  await server.listen();
  const addr = server.httpServer?.address() as AddressInfo | null;
  if (!addr) throw new Error("the harness server has no address");
  return { url: `http://127.0.0.1:${addr.port}/harness.html`, close: () => server.close() };
}
