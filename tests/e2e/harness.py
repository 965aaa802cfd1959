"""Runs the real program under Xvfb and drives its page through WebKitWebDriver.

Every test gets its own home (XDG directories), so runs never share a lock, a socket or
storage; each test process gets its own X server. The D-Bus session comes from the
dbus-run-session that ctest wraps every test in.
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

BIN = os.environ.get("PELLIWIG_BIN", "")
XTOOL = os.environ.get("PELLIWIG_XTOOL", "")
ARTIFACTS = os.environ.get("PELLIWIG_ARTIFACTS", tempfile.gettempdir())
TITLE = "Pelliwig"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


class XServer:
    """A private Xvfb, with an optional window manager."""

    def __init__(self, wm=False):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()
        self.wm = None
        if wm:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: self.xtool("active")[0] in (0, 2) and self._wm_ready(), 5)

    def _wm_ready(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                             capture_output=True, text=True).stdout
        return "window id" in out

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def xtool(self, *args):
        r = subprocess.run([XTOOL, *args], env=self.env(), capture_output=True, text=True)
        return r.returncode, r.stdout

    def windows(self, title=TITLE):
        """[(mapped, x, y, w, h)] of the windows with this title."""
        out = []
        for line in self.xtool("list")[1].splitlines():
            parts = line.split(" ", 6)
            if len(parts) == 7 and parts[6] == title:
                out.append((parts[1] == "1", *map(int, parts[2:6])))
        return out

    def shown(self, title=TITLE):
        return any(w[0] for w in self.windows(title))

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        self.xtool("shot", path)
        return path

    def stop(self):
        for p in (self.wm, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


class Home:
    """A private home: data, config, cache and runtime directories."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="pelliwig-e2e-")
        self.dirs = {k: os.path.join(self.root, k) for k in ("data", "config", "cache", "run")}
        for d in self.dirs.values():
            os.makedirs(d, mode=0o700)

    def env(self):
        return {
            "HOME": self.root,
            "XDG_DATA_HOME": self.dirs["data"],
            "XDG_CONFIG_HOME": self.dirs["config"],
            "XDG_CACHE_HOME": self.dirs["cache"],
            "XDG_RUNTIME_DIR": self.dirs["run"],
        }

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """One launch of the program."""

    def __init__(self, x, home, args=(), automation=False, extra_env=None):
        env = x.env()
        env.update(home.env())
        env.update({"NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        env.pop("WAYLAND_DISPLAY", None)  # always our private X server
        self.inspector_port = None
        if automation:
            self.inspector_port = free_port()
            env["PELLIWIG_AUTOMATION"] = "1"
            env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        if extra_env:
            env.update(extra_env)
        self.started = time.monotonic()
        self.proc = subprocess.Popen([BIN, *args], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self._driver = None

    def wait(self, timeout=15):
        """The exit code, or None when it is still running after `timeout` seconds."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self.stderr = self.proc.stderr.read().decode(errors="replace")
        return code

    def running(self):
        return self.proc.poll() is None

    def driver(self):
        if not self._driver:
            self._driver = Driver(self.inspector_port)
        return self._driver

    def stop(self):
        if self._driver:
            self._driver.close()
            self._driver = None
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Driver:
    """A WebDriver session attached to the running program's web view."""

    def __init__(self, inspector_port):
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", f"--target=127.0.0.1:{inspector_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        end = time.monotonic() + 20
        last = None
        while time.monotonic() < end:
            try:
                answer = self._request("POST", "/session",
                                       {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {}}}})
                if "sessionId" in answer.get("value", {}):
                    self.session = answer["value"]["sessionId"]
                    break
                last = answer
            except (OSError, urllib.error.URLError) as e:
                last = e
            time.sleep(0.2)
        if not self.session:
            self.close()
            raise RuntimeError(f"no WebDriver session: {last}")
        self.wait_for("document.readyState === 'complete'")

    def _request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            return json.loads(e.read())

    def run(self, body, *args, timeout=60):
        """Runs `body` as an async script; it calls done(value). Returns value."""
        script = "const done = arguments[arguments.length - 1];\n" + body
        answer = self._request("POST", f"/session/{self.session}/execute/async",
                               {"script": script, "args": list(args)}, timeout)
        value = answer.get("value")
        if isinstance(value, dict) and "error" in value and "stacktrace" in value:
            raise RuntimeError(f"script failed: {value}")
        return value

    def element(self, css):
        answer = self._request("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})
        return answer["value"]

    def actions(self, actions):
        return self._request("POST", f"/session/{self.session}/actions", {"actions": actions})

    def evaluate(self, expression):
        return self.run(f"done({expression});")

    def wait_for(self, expression, timeout=15):
        return wait_until(lambda: self.evaluate(expression), timeout, 0.1)

    def invoke(self, cmd, args=None, send_args=True):
        """('ok', value) or ('error', text) of a page call through the bridge."""
        call = "__PELLIWIG__.invoke(arguments[0], arguments[1])" if send_args else "__PELLIWIG__.invoke(arguments[0])"
        return tuple(self.run(
            f"{call}.then(v => done(['ok', v]), e => done(['error', e]));", cmd, args))

    def run_ending(self, body, *args):
        """Runs a script that ends the program; its answer may be lost with the program."""
        try:
            self.run(body, *args, timeout=15)
        except (RuntimeError, OSError):
            pass

    def invoke_nowait(self, cmd, args=None):
        """Sends a call without waiting for its answer (for calls that end the program)."""
        self.run_ending("__PELLIWIG__.invoke(arguments[0], arguments[1]).catch(() => {}); done(true);", cmd, args)

    def close(self):
        if self.proc.poll() is None:
            try:
                if self.session:
                    self._request("DELETE", f"/session/{self.session}", timeout=5)
            except Exception:
                pass
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class ProgramTest(unittest.TestCase):
    """Base: a private X server per test class, a private home per test."""

    wm = False

    @classmethod
    def setUpClass(cls):
        if not BIN or not XTOOL:
            raise unittest.SkipTest("PELLIWIG_BIN and PELLIWIG_XTOOL must be set")
        cls.x = XServer(wm=cls.wm)

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        self.home = Home()
        self.programs = []
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        for p in self.programs:
            p.stop()
        self.home.remove()

    def launch(self, *args, automation=False, home=None, extra_env=None):
        p = Program(self.x, home or self.home, args, automation, extra_env)
        self.programs.append(p)
        return p
