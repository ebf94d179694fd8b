#!/usr/bin/python3
"""Geolocation: from a GeoClue fix to the page's watch callback, on the desktop backend.

    bench/run_geolocation.py [BUILD_DIR]     (default: build; builds nothing)

A private system bus holds the GeoClue stand-in (python3-dbusmock with
tests/integration/geoclue_template.py); velum runs bench/geolocation/bundle
headless on the desktop backend (location permission recorded as granted) with
that bus as its system bus. The driver moves the stand-in N times (default
300, env N), one fix after another, and times each from its SetLocation call
to the watch callback's line in velum's --log file: the stand-in's signal, the
D-Bus client's GetAll, the plugin, the bridge, the page's module, and the
callback's log line travelling back over the bridge, so the figure is an upper
bound of the time to the callback. (The page's own clock cannot time it: its
performance.timeOrigin runs off the wall clock by up to a millisecond.)
Re-enters itself under xvfb-run without a display.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.0005)
    raise SystemExit("run_geolocation: timed out waiting for %s" % what)


def log_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def main():
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    velum = os.path.join(build, "velum")
    if not os.access(velum, os.X_OK):
        raise SystemExit("run_geolocation: %s is missing; build it first (ninja -C %s velum)" % (velum, build))
    n = int(os.environ.get("N", "300"))

    work = tempfile.mkdtemp(prefix="velum-geo-bench-")
    procs = []
    try:
        with open(os.path.join(work, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG % work)
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(work, "bus.conf"), "--nofork",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True)
        procs.append(bus)
        address = bus.stdout.readline().strip()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
        procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                       os.path.join(ROOT, "tests", "integration", "geoclue_template.py")],
                                      env=env, stdout=subprocess.DEVNULL))

        import dbus  # python3-dbus comes with python3-dbusmock
        connection = dbus.bus.BusConnection(address)
        wait_for(lambda: connection.name_has_owner("org.freedesktop.GeoClue2"), 20, "the GeoClue stand-in")
        mock = dbus.Interface(connection.get_object("org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager"),
                              "org.freedesktop.DBus.Mock")

        data = os.path.join(work, "data")
        os.makedirs(os.path.join(data, "Library"))
        with open(os.path.join(data, "Library", "Permissions.json"), "w") as f:
            json.dump({"location": "whenInUse"}, f)
        log = os.path.join(work, "velum.log")
        procs.append(subprocess.Popen([velum, "run", os.path.join(ROOT, "bench", "geolocation", "bundle"), "--headless",
                                       "--data-dir", data, "--log", log, "--quit-after", "600"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: "geobench: ready" in log_lines(log), 60, "the page")
        # The watch's GeoClue client is started once the stand-in lists it as active.
        wait_for(lambda: any(bool(c[2]) for c in mock.ClientStates()), 20, "the watch's GeoClue client")

        seen = []
        for i in range(1, n + 1):
            latitude = 40 + i / 1000.0
            t0 = time.monotonic()
            mock.SetLocation(latitude, 10.0, 5.0, -1.7976931348623157e308, -1.0, -1.0)
            line = "geobench: got %s" % repr(latitude).rstrip("0").rstrip(".")
            wait_for(lambda: line in log_lines(log), 30, "fix %d" % i)
            seen.append((time.monotonic() - t0) * 1000)
        errors = [l for l in log_lines(log) if l.startswith("geobench: error")]
        if errors:
            raise SystemExit("run_geolocation: the page reported %r" % errors[:3])
        seen.sort()
        print("fixes %d  min %.2f ms  median %.2f ms  p90 %.2f ms  max %.2f ms  (target: median <= 20 ms)"
              % (n, seen[0], statistics.median(seen), seen[int(0.9 * (n - 1))], seen[-1]))
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
