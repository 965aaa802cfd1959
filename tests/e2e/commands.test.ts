// The page's commands: refusals, window queries, size limits, launch at login, notifications,
// events, malformed messages, page files, quitting and the close rule with a tray icon.
import { existsSync, appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { DesktopServices, shownTrayIcon } from "./desktop-services";
import { ICONS, type Invoked, realBin, SCREEN, sleep, test, waitUntil } from "./harness";

const WIDTH = 460;
const HEIGHT = 780;
const main = { label: "main" };

describe("commands", () => {
  const refused = [
    ["plugin:window|close", "Command plugin:window|close not allowed by ACL"],
    ["plugin:window|minimize", "Command plugin:window|minimize not allowed by ACL"],
    ["plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"],
    ["plugin:window|set_skip_taskbar", "Command plugin:window|set_skip_taskbar not allowed by ACL"],
    ["plugin:app|exit", "Command plugin:app|exit not allowed by ACL"],
    ["plugin:nothing|here", "Command plugin:nothing|here not allowed by ACL"],
    ["Quit_app", "Command Quit_app not found"],
    ["quit_app ", "Command quit_app  not found"],
    ["exit", "Command exit not found"],
  ];
  test("refused and unknown commands get their exact texts", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const got: [string, Invoked][] = [];
    for (const [cmd] of refused) got.push([cmd, await d.invoke(cmd, main)]);
    expect(got).toEqual(refused.map(([cmd, text]) => [cmd, ["error", text]]));
    expect(p.running()).toBe(true);
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
  });

  test("granted window queries answer", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    expect(await d.invoke("plugin:window|is_visible", main)).toEqual(["ok", true]);
    expect(await d.invoke("plugin:window|is_minimized", main)).toEqual(["ok", false]);
    expect(await d.invoke("plugin:window|outer_size", main)).toEqual(["ok", { width: WIDTH, height: HEIGHT }]);
    const [status, monitor] = await d.invoke("plugin:window|current_monitor");
    expect(status).toBe("ok");
    expect((monitor as { workArea: { size: unknown } }).workArea.size).toEqual(SCREEN);
    // Hidden, not minimised, while a tray host shows an icon of the page's.
    await shownTrayIcon(desk.bus, d);
    expect(await d.invoke("plugin:window|hide", main)).toEqual(["ok", null]);
    expect(await waitUntil(async () => !(await desk.shown()), 5_000)).toBe(true);
    expect(await d.invoke("plugin:window|is_visible", main)).toEqual(["ok", false]);
    expect(await d.invoke("plugin:window|show", main)).toEqual(["ok", null]);
    expect(await waitUntil(() => desk.shown(), 5_000)).toBe(true);
  });

  test("the window keeps its minimum size", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    const size = async () => (await d.invoke("plugin:window|outer_size", main))[1] as { width: number; height: number };
    const small = { ...main, value: { Logical: { width: 100, height: 100 } } };
    expect(await d.invoke("plugin:window|set_size", small)).toEqual(["ok", null]);
    // The window changes size (from 460x780) and stops at its minimum, never below.
    await waitUntil(async () => (await size()).width !== WIDTH, 5_000);
    await sleep(300);
    expect(await size()).toEqual({ width: 340, height: 300 });
    const [win] = await desk.windows();
    expect([win.width, win.height]).toEqual([340, 300]);
    const big = { ...main, value: { Physical: { width: 500, height: 600 } } };
    expect(await d.invoke("plugin:window|set_size", big)).toEqual(["ok", null]);
    expect(await waitUntil(async () => (await size()).width === 500 && (await size()).height === 600, 5_000)).toBe(
      true,
    );
  });

  test("launch at login entry and notifications", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const entry = join(desk.dirs.config, "autostart", "Pelliwig.desktop");
    expect(await d.invoke("plugin:autostart|is_enabled")).toEqual(["ok", false]);
    expect(await d.invoke("plugin:autostart|enable")).toEqual(["ok", null]);
    expect(await d.invoke("plugin:autostart|is_enabled")).toEqual(["ok", true]);
    expect(readFileSync(entry, "utf8")).toContain(`Exec="${realBin()}" --background\n`);
    expect(await d.invoke("plugin:autostart|disable")).toEqual(["ok", null]);
    expect(existsSync(entry)).toBe(false);
    expect(await d.invoke("plugin:autostart|is_enabled")).toEqual(["ok", false]);
    expect(await d.invoke("plugin:autostart|disable")).toEqual(["ok", null]);
    // An entry switched off by the desktop counts as disabled.
    await d.invoke("plugin:autostart|enable");
    appendFileSync(entry, "Hidden=true\n");
    expect(await d.invoke("plugin:autostart|is_enabled")).toEqual(["ok", false]);

    // No notification server on the bus: alerts read as off, and asking changes nothing.
    expect(await d.evaluate("Notification.permission")).toBe("default");
    expect(await d.invoke("plugin:notification|is_permission_granted")).toEqual(["ok", false]);
    expect(await d.run("Notification.requestPermission().then(done);")).toBe("prompt");
    expect(await d.evaluate("Notification.permission")).toBe("default");
    await d.run("new Notification('Vozi says: Drink water', {body: '<b>a glass</b> & more'}); done(1);");
    expect(p.running()).toBe(true);
    // A real notification server on this desk's session bus: granted, and shown.
    desk.spawnHelper("/usr/lib/notification-daemon/notification-daemon");
    expect(
      await waitUntil(
        async () => (await d.invoke("plugin:notification|is_permission_granted"))[1] === true,
        15_000,
        200,
      ),
    ).toBe(true);
    expect(await d.run("Notification.requestPermission().then(done);")).toBe("granted");
    expect(await d.evaluate("Notification.permission")).toBe("granted");
    const notify = { options: { title: "Rarod says: Rest your eyes", body: "Look away <now>" } };
    const shown = await waitUntil(
      async () => JSON.stringify(await d.invoke("plugin:notification|notify", notify)) === '["ok",null]',
      15_000,
      300,
    );
    expect(shown).toBe(true);
    expect(p.running()).toBe(true);
  });

  test("setting a check item's state is no click", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const got = await d.run(`
      let clicks = 0;
      const id = __PELLIWIG__.transformCallback(() => clicks++);
      const invoke = __PELLIWIG__.invoke;
      const item = {kind: 'Check', options: {text: 'Vozi', checked: false}, handler: '__CHANNEL__:' + id};
      invoke('plugin:menu|new', item)
        .then(async ([rid]) => {
          await invoke('plugin:menu|set_checked', {rid, checked: true});
          const on = await invoke('plugin:menu|is_checked', {rid});
          await invoke('plugin:menu|set_checked', {rid, checked: false});
          return [on, await invoke('plugin:menu|is_checked', {rid})];
        })
        .then(states => setTimeout(() => done([...states, clicks]), 300), e => done(String(e)));`);
    expect(got).toEqual([true, false, 0]);
    expect(p.running()).toBe(true);
  });

  test("a tray icon registers with the watcher once however often its menu is swapped", async ({ desk }) => {
    await desk.start();
    const services = await DesktopServices.start(desk.bus);
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    await d.run(`
      const invoke = __PELLIWIG__.invoke;
      window.clicked = [];
      const menu = async (...texts) => {
        const items = [];
        for (const text of texts) {
          const id = __PELLIWIG__.transformCallback(() => window.clicked.push(text));
          const [rid] = await invoke('plugin:menu|new', {kind: 'MenuItem', options: {text}, handler: '__CHANNEL__:' + id});
          items.push([rid, 'MenuItem']);
        }
        return [(await invoke('plugin:menu|new', {kind: 'Menu', options: {items}}))[0], 'Menu'];
      };
      (async () => {
        const [rid] = await invoke('plugin:tray|new', {options: {id: 'pelliwig', tooltip: 't', menu: await menu('a')}});
        await invoke('plugin:tray|set_menu', {rid, menu: await menu('b', 'c')});
        await new Promise((ok) => setTimeout(ok, 1000));
        await invoke('plugin:tray|set_menu', {rid, menu: await menu('d', 'e')});
      })().then(done, (e) => done(String(e)));`);
    expect(await waitUntil(async () => (await services.menuText().catch(() => [])).join() === "d,e", 10_000)).toBe(
      true,
    );
    await sleep(1_000);
    expect(services.items).toHaveLength(1);
    await services.activate("e");
    expect(await waitUntil(() => d.evaluate("window.clicked.join()"), 5_000)).toBe("e");
    expect(p.running()).toBe(true);
  });

  test("events reach listening channels until a reload drops them", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const got = await d.run<{ event: string; payload: unknown }[]>(`
      const seen = [];
      const id = __PELLIWIG__.transformCallback(m => seen.push(m));
      __PELLIWIG__.invoke('plugin:event|listen', {event: 'wuggle', target: {kind: 'Any'}, handler: '__CHANNEL__:' + id})
        .then(() => __PELLIWIG__.invoke('plugin:event|emit', {event: 'wuggle', payload: {n: 1}}))
        .then(() => __PELLIWIG__.invoke('plugin:event|emit', {event: 'other', payload: 2}))
        .then(() => setTimeout(() => done(seen), 200), e => done(String(e)));`);
    expect(got).toHaveLength(1);
    expect(got[0].event).toBe("wuggle");
    expect(got[0].payload).toEqual({ n: 1 });
    // A tray icon of the page before a reload does not outlive it.
    expect((await d.invoke("plugin:tray|new", { options: { id: "pelliwig", tooltip: "x" } }))[0]).toBe("ok");
    await d.run("window.__before_reload = 1; location.reload(); done(1);");
    expect(
      await d.waitFor("document.readyState === 'complete' && !!window.__PELLIWIG__ && !window.__before_reload", 30_000),
      "page did not come back",
    ).toBe(true);
    expect(await d.invoke("plugin:tray|get_by_id", { id: "pelliwig" })).toEqual(["ok", null]);
    expect(await waitUntil(() => desk.shown(), 5_000)).toBe(true);
    await desk.xtool("close", "Pelliwig");
    expect(await p.wait(15_000)).toBe(0);
  });

  test("malformed messages get a clear error and change nothing", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const post = "window.webkit.messageHandlers.pelliwig.postMessage";
    const answers = await d.run<string[]>(`
      const tries = [42, "quit_app", null, [1, 2], {cmd: 7}, '{"cmd": ""}', {cmd: "quit_app"},
                     '{"cmd": "quit_app", "token": "guess"}'];
      Promise.all(tries.map(m => ${post}(m).then(a => JSON.parse(a).error, e => "rejected: " + e))).then(done);`);
    expect(answers).toEqual([
      ...Array(6).fill("malformed command message: expected {cmd, args}"),
      ...Array(2).fill("Command quit_app not allowed by ACL"),
    ]);
    expect((await d.invoke("plugin:window|set_size", { ...main, value: "big" }))[0]).toBe("error");
    expect(p.running()).toBe(true);
  });

  test("a granted command called with arguments of the wrong shape rejects, the program runs on", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    for (const args of [[1], 5, "x"]) {
      const [status, text] = await d.invoke("plugin:event|unlisten", args);
      expect(status, JSON.stringify(args)).toBe("error");
      expect(String(text)).toMatch(/^invalid arguments for plugin:event\|unlisten: ./);
      // The next call is still answered.
      expect(await d.invoke("plugin:event|unlisten", { event: "wuggle", eventId: 1 })).toEqual(["ok", null]);
    }
    // A handler that names no channel is refused alike by every command taking one; it is
    // never read as some channel (0, or the number it starts with).
    for (const handler of ["__CHANNEL__:x", "__CHANNEL__:12abc", "__CHANNEL__:-1", "__CHANNEL__:"]) {
      expect(await d.invoke("plugin:event|listen", { event: "wuggle", handler }), handler).toEqual([
        "error",
        "invalid arguments for plugin:event|listen: expected {event, handler}",
      ]);
      expect(await d.invoke("plugin:menu|new", { kind: "MenuItem", options: { text: "x" }, handler }), handler).toEqual(
        ["error", "invalid arguments for plugin:menu|new: handler is not a channel"],
      );
    }
    expect(p.running()).toBe(true);
  });

  test("page files are served with fallbacks and types", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const got = await d.run<unknown[][]>(`
      const get = async (u) => { const r = await fetch(u); const t = await r.text();
        return [r.status, r.headers.get('content-type'), t.includes('<html') || t.includes('<!doctype')]; };
      const script = document.querySelector('script[type=module]').getAttribute('src');
      Promise.all([get('/index.html?x=1#y'), get('/assets/missing.js'), get('/'),
                   get(script), get('/no/such/page/')]).then(done, e => done(String(e)));`);
    expect(got[0]).toEqual([200, "text/html", true]);
    expect(got[1]).toEqual([200, "text/html", true]);
    expect(got[2]).toEqual([200, "text/html", true]);
    expect(got[3].slice(0, 2)).toEqual([200, "text/javascript"]);
    expect(got[4]).toEqual([200, "text/html", true]);
  });

  test.for([
    { name: "without arguments", args: null },
    { name: "with arguments", args: { any: [1, 2, 3], label: "main" } },
  ])("quit_app $name exits 0", async ({ args }, { desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    await d.invokeNoWait("quit_app", args);
    expect(await p.wait(15_000)).toBe(0);
    expect(await waitUntil(async () => (await desk.windows()).length === 0, 5_000)).toBe(true);
  });

  test("a close request with a tray icon hides the window until the icon goes", async ({ desk }) => {
    await desk.start();
    // A tray host that shows the icon, so the hidden window can be brought back.
    const services = await DesktopServices.start(desk.bus);
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    const png = [...readFileSync(join(ICONS, "32x32.png"))];
    const [ok1, item] = (await d.invoke("plugin:menu|new", {
      kind: "Check",
      options: { text: "Vozi: Drink water", checked: true },
      handler: "__CHANNEL__:7",
    })) as [string, [number, string]];
    expect(ok1, String(item)).toBe("ok");
    const [ok2, sep] = (await d.invoke("plugin:menu|new", { kind: "Predefined", options: { item: "Separator" } })) as [
      string,
      [number, string],
    ];
    expect(ok2, String(sep)).toBe("ok");
    const [ok3, menu] = (await d.invoke("plugin:menu|new", {
      kind: "Menu",
      options: {
        items: [
          [item[0], "Check"],
          [sep[0], "Predefined"],
        ],
      },
    })) as [string, [number, string]];
    expect(ok3, String(menu)).toBe("ok");
    const [ok4, tray] = (await d.invoke("plugin:tray|new", {
      options: {
        id: "pelliwig",
        icon: png,
        iconAsTemplate: false,
        menu: [menu[0], "Menu"],
        showMenuOnLeftClick: true,
        tooltip: "Pelliwig",
      },
      handler: "__CHANNEL__:8",
    })) as [string, [number, string]];
    expect(ok4, String(tray)).toBe("ok");
    expect(tray[1]).toBe("pelliwig");
    expect(await d.invoke("plugin:tray|get_by_id", { id: "pelliwig" })).toEqual(["ok", tray[0]]);
    expect(await d.invoke("plugin:menu|is_checked", { rid: item[0] })).toEqual(["ok", true]);
    expect(await waitUntil(() => services.items.length > 0, 10_000), "the icon reached the tray host").toBe(true);
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    expect((await desk.xtool("close", "Pelliwig")).code).toBe(0);
    const hidden = await waitUntil(async () => !(await desk.shown()), 10_000);
    expect(
      hidden,
      `close should hide the window (${await desk.describe()}; is_visible ${await d.invoke("plugin:window|is_visible", main)})`,
    ).toBe(true);
    expect(await p.wait(1_000), "close with the tray icon must not end the program").toBeNull();
    // Once the page releases the icon, a close request ends the program.
    expect(await d.invoke("plugin:resources|close", { rid: tray[0] })).toEqual(["ok", null]);
    expect(await d.invoke("plugin:tray|get_by_id", { id: "pelliwig" })).toEqual(["ok", null]);
    expect(await d.invoke("plugin:window|show", main)).toEqual(["ok", null]);
    expect(await waitUntil(() => desk.shown(), 5_000)).toBe(true);
    expect((await desk.xtool("close", "Pelliwig")).code).toBe(0);
    expect(await p.wait(15_000)).toBe(0);
  });

  test("a close request without a tray icon exits 0", async ({ desk }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    await p.driver();
    expect(await waitUntil(() => desk.shown(), 15_000)).toBe(true);
    expect((await desk.xtool("close", "Pelliwig")).code).toBe(0);
    expect(await p.wait(15_000)).toBe(0);
  });
});
