"""Start-up, IPC and memory figures of the real program under Xvfb.

  exec -> DOMContentLoaded (median of 5), IPC round trip (median of 1,000 sequential calls of a
  granted query), total PSS of the program and WebKit's processes idle after load, and CPU
  while shown and idle.
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Home, Program, XServer, wait_until  # noqa: E402


def descendants(pid):
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        if parent == pid:
            children.append(int(entry))
    out = list(children)
    for c in children:
        out += descendants(c)
    return out


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def main():
    x = XServer(wm=False)
    results = {}
    try:
        # exec -> DOMContentLoaded
        dcl = []
        for _ in range(5):
            home = Home()
            t0 = time.time() * 1000
            p = Program(x, home, (), automation=True)
            d = p.driver()
            dcl.append(d.evaluate("performance.timing.domContentLoadedEventStart") - t0)
            p.stop()
            home.remove()
        results["exec_to_dcl_ms"] = statistics.median(dcl)
        print(f"exec -> DOMContentLoaded: median {statistics.median(dcl):.0f} ms of {sorted(round(v) for v in dcl)}")

        home = Home()
        p = Program(x, home, (), automation=True)
        d = p.driver()
        # The page's clock is coarse (about 1 ms): time 20 batches of 50 sequential calls.
        times = d.run("""
            (async () => {
              const t = [];
              for (let b = 0; b < 20; b++) {
                const s = performance.now();
                for (let i = 0; i < 50; i++) await __PELLIWIG__.invoke('plugin:window|is_visible', {label: 'main'});
                t.push((performance.now() - s) / 50);
              }
              return t;
            })().then(done);""", timeout=120)
        results["ipc_ms"] = statistics.median(times)
        print(f"IPC round trip: median {statistics.median(times):.3f} ms per call "
              f"(20 batches of 50 sequential calls; slowest batch {max(times):.3f} ms per call)")

        time.sleep(5)  # idle after load
        pids = [p.proc.pid] + descendants(p.proc.pid)
        total = 0
        for pid in pids:
            kb = pss_kb(pid)
            total += kb
            print(f"  PSS {name(pid):<22} {kb / 1024:7.1f} MB")
        results["pss_mb"] = total / 1024
        print(f"total PSS idle after load: {total / 1024:.1f} MB")

        before = sum(cpu_ticks(pid) for pid in pids)
        time.sleep(10)
        after = sum(cpu_ticks(pid) for pid in pids)
        hz = os.sysconf("SC_CLK_TCK")
        results["idle_cpu_percent"] = (after - before) / hz / 10 * 100
        print(f"CPU while shown and idle: {results['idle_cpu_percent']:.1f} % of one core")

        # What bobbing characters cost with software rendering: five 80 px shapes, each moved by
        # a stylesheet animation (a yardstick for the page's wuggles).
        d.run("""const s = document.createElement('style');
            s.textContent = '@keyframes bob{from{transform:translateY(0)}to{transform:translateY(-8px)}}'
              + '.bench-w{width:80px;height:80px;border-radius:40px;background:#3fb489;display:inline-block;'
              + 'margin:10px;animation:bob 1.2s ease-in-out infinite alternate}';
            document.head.append(s);
            for (let i = 0; i < 5; i++) { const e = document.createElement('div'); e.className = 'bench-w'; document.body.append(e); }
            done(1);""")
        time.sleep(2)
        before = sum(cpu_ticks(pid) for pid in pids)
        time.sleep(10)
        after = sum(cpu_ticks(pid) for pid in pids)
        results["animated_cpu_percent"] = (after - before) / hz / 10 * 100
        print(f"CPU with five animated 80 px shapes: {results['animated_cpu_percent']:.1f} % of one core")
        p.stop()
        home.remove()
    finally:
        x.stop()
    return results


if __name__ == "__main__":
    main()
