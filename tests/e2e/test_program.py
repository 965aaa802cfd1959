"""The real program under Xvfb: start-up, hand-over, commands, storage, hidden timers."""
import os
import signal
import subprocess
import socket
import time
import unittest

from harness import ProgramTest, wait_until

WIDTH, HEIGHT = 460, 780


class StartUp(ProgramTest):
    def test_shown_without_background_centred_and_sized(self):
        p = self.launch(automation=True)
        self.assertTrue(wait_until(self.x.shown, 10), "window did not come up")
        wait_until(lambda: self.x.windows()[0][1:] == (410, 122, WIDTH, HEIGHT), 3)
        # Paint the minimal page so the screenshot shows the window's extent.
        p.driver().run("document.body.style.cssText = 'margin:0;height:100vh;background:#fde;"
                       "font:32px sans-serif;border:4px solid #3fb489;box-sizing:border-box'; done(1);")
        mapped, x, y, w, h = self.x.windows()[0]
        self.assertEqual((w, h), (WIDTH, HEIGHT))
        self.assertEqual((x, y), ((1280 - WIDTH) // 2, (1024 - HEIGHT) // 2))
        time.sleep(0.5)
        self.x.screenshot("startup-shown")
        self.assertTrue(p.running())

    def test_background_keeps_window_hidden_while_page_runs(self):
        p = self.launch("--background", automation=True)
        d = p.driver()
        # The embedded page loaded under our origin, and its module script is there to run.
        self.assertEqual(d.evaluate("[location.href, document.title, document.readyState]"),
                         ["pelliwig://localhost/index.html", "Pelliwig", "complete"])
        self.assertEqual(d.run("import(document.querySelector('script[type=module]').src)"
                               ".then(() => done(true), e => done(String(e)));"), True)
        self.assertEqual(d.evaluate("document.visibilityState"), "hidden")
        self.assertFalse(self.x.shown())
        self.assertTrue(self.x.windows(), "the hidden window should exist")

    def test_background_argument_must_match_exactly(self):
        cases = [
            (["--background"], False),
            (["x", "--background", "y"], False),
            ([b"\xff\xfe", "--background"], False),
            (["--background", b"\xc3("], False),
            (["--Background"], True),
            (["--background=1"], True),
            (["-background"], True),
            (["--backgroundx"], True),
            ([b"--background\xff"], True),
        ]
        for args, shown in cases:
            with self.subTest(args=args):
                p = self.launch(*args)
                if shown:
                    self.assertTrue(wait_until(self.x.shown, 10), f"{args} should show")
                else:
                    wait_until(lambda: self.x.windows(), 10)
                    time.sleep(1.0)
                    self.assertTrue(self.x.windows(), "window should exist")
                    self.assertFalse(self.x.shown(), f"{args} should stay hidden")
                p.stop()
                wait_until(lambda: not self.x.windows(), 5)

    def test_startup_failures_exit_101_without_a_window(self):
        blocked = os.path.join(self.home.root, "not-a-dir")
        with open(blocked, "w") as f:
            f.write("x")
        cases = [
            ({"XDG_RUNTIME_DIR": blocked}, "error while starting Pelliwig: single-instance: "),
            ({"DISPLAY": ""}, "error while starting Pelliwig: cannot open a display"),
        ]
        for env, message in cases:
            with self.subTest(message=message):
                p = self.launch(extra_env=env)
                self.assertEqual(p.wait(15), 101)
                self.assertTrue(p.stderr.startswith(message), p.stderr)
                self.assertEqual(self.x.windows(), [])

    def test_stale_lock_and_socket_of_a_crashed_instance_do_not_block(self):
        run = self.home.dirs["run"]
        # Files as a crashed instance leaves them: a lock nobody holds, a dead socket.
        open(os.path.join(run, "app.pelliwig.desktop-sim"), "w").close()
        s = socket.socket(socket.AF_UNIX)
        s.bind(os.path.join(run, "app.pelliwig.desktop-siw"))
        s.close()
        p = self.launch()
        self.assertTrue(wait_until(self.x.shown, 10))
        # A crash (SIGKILL) of a running instance does not block the next start either.
        os.kill(p.proc.pid, signal.SIGKILL)
        p.proc.wait()
        wait_until(lambda: not self.x.windows(), 5)
        again = self.launch()
        self.assertTrue(wait_until(self.x.shown, 10))
        self.assertTrue(again.running())


class HandOver(ProgramTest):
    wm = True

    def test_second_launch_brings_the_first_up_and_exits_0(self):
        for second_args in ([], ["--background"], ["--unknown", b"\xff", "a b", ""]):
            with self.subTest(args=second_args):
                first = self.launch("--background")
                wait_until(lambda: self.x.windows(), 10)
                time.sleep(0.5)
                self.assertFalse(self.x.shown())
                second = self.launch(*second_args)
                self.assertEqual(second.wait(10), 0)
                self.assertTrue(wait_until(self.x.shown, 5), "first window not brought up")
                self.assertEqual(len(self.x.windows()), 1, "second launch made a window")
                self.assertTrue(first.running())
                first.stop()
                wait_until(lambda: not self.x.windows(), 5)

    def test_foreign_or_broken_hand_over_messages_are_ignored(self):
        import struct
        first = self.launch("--background")
        path = os.path.join(self.home.dirs["run"], "app.pelliwig.desktop-siw")
        self.assertTrue(wait_until(lambda: os.path.exists(path), 10))
        time.sleep(0.5)

        def send(data, read_ack=True):
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(3)
                s.connect(path)
                s.sendall(data)
                if read_ack:
                    try:
                        return s.recv(1)
                    except OSError:
                        return b""
                return None

        payload = b"\0/tmp\0pelliwig"
        self.assertEqual(send(struct.pack("<II", 1544, len(payload)) + payload), b"")   # other kind
        self.assertEqual(send(struct.pack("<II", 1543, 1 << 30)), b"")                  # too long
        self.assertEqual(send(struct.pack("<II", 1543, 3) + b"abc"), b"")                # no leading NUL
        send(b"\x07\x06", read_ack=False)                                               # cut short
        time.sleep(0.5)
        self.assertFalse(self.x.shown())
        self.assertTrue(first.running())
        self.assertEqual(send(struct.pack("<II", 1543, len(payload)) + payload), b"\x01")
        self.assertTrue(wait_until(self.x.shown, 5))

    def test_second_launch_restores_a_minimised_window(self):
        first = self.launch()
        self.assertTrue(wait_until(self.x.shown, 10))
        time.sleep(0.5)
        self.x.xtool("iconify", "Pelliwig")
        self.assertTrue(wait_until(lambda: not self.x.shown(), 5), "window did not minimise")
        self.assertEqual(self.launch().wait(10), 0)
        self.assertTrue(wait_until(self.x.shown, 5))
        self.assertTrue(wait_until(lambda: self.x.xtool("active")[1].strip() == "Pelliwig", 5),
                        "window did not get the focus")
        self.x.screenshot("handover-restored")


class DragRegions(ProgramTest):
    wm = True

    def test_double_press_on_a_drag_region_toggles_maximise_and_children_do_not(self):
        p = self.launch(automation=True)
        d = p.driver()
        self.assertTrue(wait_until(self.x.shown, 10))
        d.run("""
            document.body.innerHTML = '<div id="bar" data-pelliwig-drag-region style="height:80px;background:#3fb489">'
              + '<span id="child" style="display:inline-block;width:60px;height:40px;background:#fff">x</span></div>';
            done(1);""")

        def double_press(element_id):
            el = d.element("#" + element_id)
            key = next(iter(el))
            move = {"type": "pointerMove", "origin": {key: el[key]}, "x": 0, "y": 0}
            press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
            d.actions([{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                        "actions": [move, *press, *press]}])

        def maximized():
            return d.invoke("plugin:window|is_maximized", {"label": "main"}) == ("ok", True)

        double_press("child")
        time.sleep(1)
        self.assertFalse(maximized(), "a press on a child must not count")
        double_press("bar")
        self.assertTrue(wait_until(maximized, 5), "double press did not maximise")
        double_press("bar")
        self.assertTrue(wait_until(lambda: not maximized(), 5), "second double press did not restore")


class Commands(ProgramTest):
    def test_refused_and_unknown_commands_get_exact_texts(self):
        p = self.launch(automation=True)
        d = p.driver()
        cases = [
            ("plugin:window|close", "Command plugin:window|close not allowed by ACL"),
            ("plugin:window|minimize", "Command plugin:window|minimize not allowed by ACL"),
            ("plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"),
            ("plugin:window|set_skip_taskbar", "Command plugin:window|set_skip_taskbar not allowed by ACL"),
            ("plugin:app|exit", "Command plugin:app|exit not allowed by ACL"),
            ("plugin:nothing|here", "Command plugin:nothing|here not allowed by ACL"),
            ("Quit_app", "Command Quit_app not found"),
            ("quit_app ", "Command quit_app  not found"),
            ("exit", "Command exit not found"),
        ]
        for cmd, text in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(d.invoke(cmd, {"label": "main"}), ("error", text))
        self.assertTrue(p.running())
        self.assertTrue(self.x.shown())

    def test_granted_window_queries_answer(self):
        p = self.launch(automation=True)
        d = p.driver()
        self.assertEqual(d.invoke("plugin:window|is_visible", {"label": "main"}), ("ok", True))
        self.assertEqual(d.invoke("plugin:window|is_minimized", {"label": "main"}), ("ok", False))
        self.assertEqual(d.invoke("plugin:window|outer_size", {"label": "main"}),
                         ("ok", {"width": WIDTH, "height": HEIGHT}))
        status, monitor = d.invoke("plugin:window|current_monitor", send_args=False)
        self.assertEqual(status, "ok")
        self.assertEqual(monitor["workArea"]["size"], {"width": 1280, "height": 1024})
        self.assertEqual(d.invoke("plugin:window|hide", {"label": "main"}), ("ok", None))
        self.assertTrue(wait_until(lambda: not self.x.shown(), 5))
        self.assertEqual(d.invoke("plugin:window|is_visible", {"label": "main"}), ("ok", False))
        self.assertEqual(d.invoke("plugin:window|show", {"label": "main"}), ("ok", None))
        self.assertTrue(wait_until(self.x.shown, 5))

    def test_window_keeps_its_minimum_size(self):
        p = self.launch(automation=True)
        d = p.driver()
        self.assertTrue(wait_until(self.x.shown, 10))
        self.assertEqual(d.invoke("plugin:window|set_size", {"label": "main", "value": {"Logical": {"width": 100, "height": 100}}}), ("ok", None))
        time.sleep(0.5)
        self.assertEqual(d.invoke("plugin:window|outer_size", {"label": "main"}), ("ok", {"width": 340, "height": 300}))
        self.assertEqual(d.invoke("plugin:window|set_size", {"label": "main", "value": {"Physical": {"width": 500, "height": 600}}}), ("ok", None))
        self.assertTrue(wait_until(lambda: d.invoke("plugin:window|outer_size", {"label": "main"}) == ("ok", {"width": 500, "height": 600}), 3))

    def test_launch_at_login_entry_and_notification_permission(self):
        p = self.launch(automation=True)
        d = p.driver()
        entry = os.path.join(self.home.dirs["config"], "autostart", "Pelliwig.desktop")
        self.assertEqual(d.invoke("plugin:autostart|is_enabled"), ("ok", False))
        self.assertEqual(d.invoke("plugin:autostart|enable"), ("ok", None))
        self.assertEqual(d.invoke("plugin:autostart|is_enabled"), ("ok", True))
        with open(entry) as f:
            text = f.read()
        self.assertIn(f'Exec="{os.path.realpath(p.proc.args[0])}" --background\n', text)
        self.assertEqual(d.invoke("plugin:autostart|disable"), ("ok", None))
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(d.invoke("plugin:autostart|is_enabled"), ("ok", False))
        self.assertEqual(d.invoke("plugin:autostart|disable"), ("ok", None))
        # An entry switched off by the desktop counts as disabled.
        d.invoke("plugin:autostart|enable")
        with open(entry, "a") as f:
            f.write("Hidden=true\n")
        self.assertEqual(d.invoke("plugin:autostart|is_enabled"), ("ok", False))

        self.assertEqual(d.evaluate("Notification.permission"), "granted")
        self.assertEqual(d.invoke("plugin:notification|is_permission_granted"), ("ok", True))
        self.assertEqual(d.run("Notification.requestPermission().then(done);"), "granted")
        d.run("new Notification('Vozi says: Drink water', {body: '<b>a glass</b> & more'}); done(1);")
        self.assertTrue(p.running())
        # Shown by a real notification server on this session bus.
        daemon = subprocess.Popen(["/usr/lib/notification-daemon/notification-daemon"], env=self.x.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            answer = wait_until(lambda: d.invoke("plugin:notification|notify", {"options": {"title": "Rarod says: Rest your eyes", "body": "Look away <now>"}}) == ("ok", None), 10, 0.3)
            self.assertTrue(answer)
        finally:
            daemon.terminate()
            daemon.wait()

    def test_events_reach_listening_channels_until_a_reload_drops_them(self):
        p = self.launch(automation=True)
        d = p.driver()
        got = d.run("""
            const seen = [];
            const id = __PELLIWIG__.transformCallback(m => seen.push(m));
            __PELLIWIG__.invoke('plugin:event|listen', {event: 'wuggle', target: {kind: 'Any'}, handler: '__CHANNEL__:' + id})
              .then(() => __PELLIWIG__.invoke('plugin:event|emit', {event: 'wuggle', payload: {n: 1}}))
              .then(() => __PELLIWIG__.invoke('plugin:event|emit', {event: 'other', payload: 2}))
              .then(() => setTimeout(() => done(seen), 200), e => done(String(e)));""")
        self.assertEqual(len(got), 1, got)
        self.assertEqual(got[0]["event"], "wuggle")
        self.assertEqual(got[0]["payload"], {"n": 1})
        # A tray icon of the page before a reload does not outlive it.
        d.invoke("plugin:tray|new", {"options": {"id": "pelliwig", "tooltip": "x"}})
        d.run("location.reload(); done(1);")
        time.sleep(1.0)
        d.wait_for("document.readyState === 'complete' && !!window.__PELLIWIG__")
        self.assertEqual(d.invoke("plugin:tray|get_by_id", {"id": "pelliwig"}), ("ok", None))
        self.assertTrue(wait_until(self.x.shown, 5))
        self.x.xtool("close", "Pelliwig")
        self.assertEqual(p.wait(10), 0)

    def test_malformed_messages_get_a_clear_error_and_change_nothing(self):
        p = self.launch(automation=True)
        d = p.driver()
        post = "window.webkit.messageHandlers.pelliwig.postMessage"
        answers = d.run(f"""
            const tries = [42, "quit_app", null, [1, 2], {{cmd: 7}}, '{{"cmd": ""}}', {{cmd: "quit_app"}},
                           '{{"cmd": "quit_app", "token": "guess"}}'];
            Promise.all(tries.map(m => {post}(m).then(a => JSON.parse(a).error, e => "rejected: " + e)))
                .then(done);""")
        for a in answers[:6]:
            self.assertEqual(a, "malformed command message: expected {cmd, args}")
        for a in answers[6:]:
            self.assertEqual(a, "Command quit_app refused: not from the program's own page")
        self.assertEqual(d.invoke("plugin:window|set_size", {"label": "main", "value": "big"})[0], "error")
        self.assertTrue(p.running())

    def test_page_files_served_with_fallbacks_and_types(self):
        p = self.launch(automation=True)
        d = p.driver()
        got = d.run("""
            const get = async (u) => { const r = await fetch(u); const t = await r.text();
              return [r.status, r.headers.get('content-type'), t.includes('<html') || t.includes('<!doctype')]; };
            const script = document.querySelector('script[type=module]').getAttribute('src');
            Promise.all([get('/index.html?x=1#y'), get('/assets/missing.js'), get('/'),
                         get(script), get('/no/such/page/')]).then(done, e => done(String(e)));""")
        self.assertEqual(got[0], [200, "text/html", True])
        self.assertEqual(got[1], [200, "text/html", True])
        self.assertEqual(got[2], [200, "text/html", True])
        self.assertEqual(got[3][:2], [200, "text/javascript"])
        self.assertEqual(got[4], [200, "text/html", True])

    def test_quit_app_with_and_without_arguments_exits_0(self):
        for args in (None, {"any": [1, 2, 3], "label": "main"}):
            with self.subTest(args=args):
                p = self.launch(automation=True)
                d = p.driver()
                d.invoke_nowait("quit_app", args)
                self.assertEqual(p.wait(10), 0)
                wait_until(lambda: not self.x.windows(), 5)

    def test_close_request_with_tray_icon_hides_until_the_icon_goes(self):
        p = self.launch(automation=True)
        d = p.driver()
        icons = os.path.join(os.path.dirname(__file__), "..", "..", "icons")
        with open(os.path.join(icons, "32x32.png"), "rb") as f:
            png = list(f.read())
        ok, item = d.invoke("plugin:menu|new", {"kind": "Check", "options": {"text": "Vozi: Drink water", "checked": True}, "handler": "__CHANNEL__:7"})
        self.assertEqual(ok, "ok", item)
        ok, sep = d.invoke("plugin:menu|new", {"kind": "Predefined", "options": {"item": "Separator"}})
        self.assertEqual(ok, "ok", sep)
        ok, menu = d.invoke("plugin:menu|new", {"kind": "Menu", "options": {"items": [[item[0], "Check"], [sep[0], "Predefined"]]}})
        self.assertEqual(ok, "ok", menu)
        ok, tray = d.invoke("plugin:tray|new", {"options": {"id": "pelliwig", "icon": png, "iconAsTemplate": False, "menu": [menu[0], "Menu"], "showMenuOnLeftClick": True, "tooltip": "Pelliwig"}, "handler": "__CHANNEL__:8"})
        self.assertEqual(ok, "ok", tray)
        self.assertEqual(tray[1], "pelliwig")
        self.assertEqual(d.invoke("plugin:tray|get_by_id", {"id": "pelliwig"}), ("ok", tray[0]))
        self.assertEqual(d.invoke("plugin:menu|is_checked", {"rid": item[0]}), ("ok", True))
        self.assertTrue(wait_until(self.x.shown, 10))
        self.x.xtool("close", "Pelliwig")
        self.assertTrue(wait_until(lambda: not self.x.shown(), 5), "close should hide the window")
        self.assertIsNone(p.wait(1), "close with the tray icon must not end the program")
        # Once the page releases the icon, a close request ends the program.
        self.assertEqual(d.invoke("plugin:resources|close", {"rid": tray[0]}), ("ok", None))
        self.assertEqual(d.invoke("plugin:tray|get_by_id", {"id": "pelliwig"}), ("ok", None))
        self.assertEqual(d.invoke("plugin:window|show", {"label": "main"}), ("ok", None))
        self.assertTrue(wait_until(self.x.shown, 5))
        self.x.xtool("close", "Pelliwig")
        self.assertEqual(p.wait(10), 0)

    def test_close_request_without_tray_icon_exits_0(self):
        p = self.launch()
        self.assertTrue(wait_until(self.x.shown, 10))
        time.sleep(0.3)
        self.assertEqual(self.x.xtool("close", "Pelliwig")[0], 0)
        self.assertEqual(p.wait(10), 0)


class Storage(ProgramTest):
    def test_local_storage_survives_restart_and_quit_right_after_write(self):
        for round_ in range(3):
            with self.subTest(round=round_):
                p = self.launch(automation=True)
                d = p.driver()
                before = d.evaluate("localStorage.getItem('pelliwig-e2e')")
                self.assertEqual(before, None if round_ == 0 else f"value-{round_ - 1}")
                # The write and the quit in one task: nothing in between lets storage settle.
                d.run_ending(f"""
                    localStorage.setItem('pelliwig-e2e', 'value-{round_}');
                    __PELLIWIG__.invoke('quit_app').catch(() => {{}});
                    done(true);""")
                self.assertEqual(p.wait(10), 0)
        p = self.launch(automation=True)
        self.assertEqual(p.driver().evaluate("localStorage.getItem('pelliwig-e2e')"), "value-2")


class HiddenTimers(ProgramTest):
    def test_one_second_tick_keeps_firing_while_hidden(self):
        p = self.launch(automation=True)
        d = p.driver()
        d.run("""
            window.__ticks = 0; window.__changes = [];
            document.addEventListener('visibilitychange', () => __changes.push(document.visibilityState));
            setInterval(() => { if (document.visibilityState === 'hidden') __ticks++; }, 1000);
            done(true);""")
        self.assertEqual(d.invoke("plugin:window|hide", {"label": "main"}), ("ok", None))
        self.assertTrue(d.wait_for("document.visibilityState === 'hidden'", 5))
        d.run("window.__ticks = 0; done(true);")
        time.sleep(30)
        ticks, changes, state = d.run("done([__ticks, __changes, document.visibilityState]);")
        self.assertEqual(state, "hidden")
        self.assertIn("hidden", changes)
        self.assertGreaterEqual(ticks, 28, f"only {ticks} ticks in 30 s while hidden")


if __name__ == "__main__":
    unittest.main()
