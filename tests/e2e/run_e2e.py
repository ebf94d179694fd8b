#!/usr/bin/env python3
"""End-to-end tests for velum: run the real binary on small bundles and read its log.

Pages under tests/e2e/bundles report their checks through the Logger plugin
as "e2e: ..." lines; this script starts the binary on a private virtual display
(--headless), then compares the lines the shell wrote to its --log file.

    python3 tests/e2e/run_e2e.py --velum build/velum --source .

Cases run one after another (each run starts its own Xvfb and web processes).
The last line printed is "N passed, M failed"; the exit status is non-zero when
anything failed.
"""
import argparse
import hashlib
import json
import os
import runpy
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

# Long enough for a loaded machine to start the web process and finish a page's
# checks; the pages give up on their own after about 4 s.
QUIT_AFTER = 8
# Extra time past --quit-after before a run counts as hung.
HANG_GRACE = 60


class Failure(Exception):
    pass


class ExpectedFailure(Exception):
    """A known fault being fixed elsewhere: reported, not counted as passed."""


def headless_env():
    """The environment without any outer display, so only the binary's own Xvfb can be used."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def kill_group(proc):
    """Stops a run and whatever it started (Xvfb, web processes) if it is still alive."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


class AppRun:
    """One start of the binary with its own log file and data directory."""

    def __init__(self, velum, args, env=None):
        self.dir = tempfile.mkdtemp(prefix="velum-e2e-")
        self.log_path = os.path.join(self.dir, "velum.log")
        self.data_dir = os.path.join(self.dir, "data")
        self.stdout_path = os.path.join(self.dir, "stdout")
        self.stderr_path = os.path.join(self.dir, "stderr")
        self.argv = [velum] + list(args)
        self.env = headless_env() if env is None else env
        self.proc = None
        self.returncode = None

    def app_args(self):
        return ["--log", self.log_path, "--data-dir", self.data_dir]

    def start(self, extra):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            # Own session: on a hang the whole group (Xvfb included) can be stopped by its id.
            self.proc = subprocess.Popen(self.argv + list(extra), stdout=out, stderr=err, env=self.env,
                                         stdin=subprocess.DEVNULL, start_new_session=True)
        return self

    def wait(self, timeout):
        try:
            self.returncode = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_group(self.proc)
            raise Failure("%s still running after %s s: %s" % (self.argv[0], timeout, " ".join(self.argv[1:])))
        return self.returncode

    def stop(self):
        if self.proc is not None:
            kill_group(self.proc)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    @property
    def log(self):
        return read_lines(self.log_path)

    @property
    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @property
    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_line(self, line, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if line in self.log:
                return
            if self.proc.poll() is not None:
                raise Failure("the app exited (status %s) before logging %r%s"
                              % (self.proc.returncode, line, self.describe()))
            time.sleep(0.05)
        raise Failure("no %r in the log after %s s%s" % (line, timeout, self.describe()))

    def describe(self):
        """The page's own report lines, to show next to a failure."""
        tagged = [l for l in self.log if l.startswith(("e2e:", "demo:", "ERROR", "velum:", "velum-sim:"))]
        return "\n    log: " + ("\n         ".join(tagged) if tagged else "(no e2e lines)")


class Suite:
    def __init__(self, velum, source):
        self.velum = velum
        self.source = source
        self.bundle_runs = {}
        self.bundle_copies = {}
        self.scenarios = {}
        self.temp_dirs = []

    def bundle(self, name):
        return os.path.join(self.source, "tests", "e2e", "bundles", name)

    def tempdir(self):
        d = tempfile.mkdtemp(prefix="velum-e2e-")
        self.temp_dirs.append(d)
        return d

    def copy_bundle(self, name, prepare=None, source=None):
        """A private copy of a bundle (symlinks resolved) that `prepare(copy)` may add files to; made once.
        `source` is the bundle's folder when it is not tests/e2e/bundles/NAME."""
        if name not in self.bundle_copies:
            copy = os.path.join(self.tempdir(), name)
            shutil.copytree(source or self.bundle(name), copy)
            if prepare:
                prepare(copy)
            self.bundle_copies[name] = copy
        return self.bundle_copies[name]

    def scenario(self, content):
        """The --device/--scenario arguments for a simulated device; one file per distinct scenario,
        so cases that share a scenario share the run as well."""
        text = json.dumps(content, ensure_ascii=False, sort_keys=True)
        if text not in self.scenarios:
            path = os.path.join(self.tempdir(), "scenario.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            self.scenarios[text] = path
        return ["--device", "sim", "--scenario", self.scenarios[text]]

    def run_bundle(self, path, quit_after=QUIT_AFTER, extra=(), env_extra=None):
        """Runs a bundle headless until --quit-after ends it; several cases may read one run."""
        key = (path, quit_after, tuple(extra), tuple(sorted((env_extra or {}).items())))
        if key not in self.bundle_runs:
            env = None
            if env_extra:
                env = headless_env()
                env.update(env_extra)
            run = AppRun(self.velum, ["run", path, "--headless", "--quit-after", str(quit_after)] + list(extra), env)
            self.bundle_runs[key] = run
            run.start(run.app_args())
            run.wait(quit_after + HANG_GRACE)
        return self.bundle_runs[key]

    def cleanup(self):
        for run in self.bundle_runs.values():
            run.cleanup()
        for d in self.temp_dirs:
            shutil.rmtree(d, ignore_errors=True)


# ---------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------

def expect_once(run, line):
    n = run.log.count(line)
    if n != 1:
        raise Failure("expected %r exactly once in the log, found it %d times%s" % (line, n, run.describe()))


def expect_page_ok(run, ok_line, prefix="e2e: "):
    """The page's ok line exactly once, and no failure report for the same check."""
    expect_once(run, ok_line)
    name = ok_line[len(prefix):].split(" ")[0]
    bad = [l for l in run.log if l.startswith(prefix + name + " FAIL") or l.startswith(prefix + "page error")]
    if bad:
        raise Failure("the page reported: %s%s" % ("; ".join(bad), run.describe()))


def expect_usage_error(suite, args, needles, code):
    run = AppRun(suite.velum, args)
    try:
        run.start([])
        rc = run.wait(30)
        err = run.stderr
    finally:
        run.cleanup()
    shown = "velum %s" % " ".join(args)
    if rc != code:
        raise Failure("%s: exit status %s, expected %s; stderr: %r" % (shown, rc, code, err))
    lines = [l for l in err.splitlines() if l.strip()]
    if len(lines) != 1:
        raise Failure("%s: expected a one-line reason on stderr, got %r" % (shown, err))
    for needle in needles:
        if needle not in lines[0]:
            raise Failure("%s: the reason %r does not name %r" % (shown, lines[0], needle))


# ---------------------------------------------------------------------------
# PNG reading, just enough to tell a real screenshot from a blank one
# ---------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png(path):
    """Returns (width, height, bytes per pixel, decompressed filtered scanlines)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        raise Failure("%s does not start with the PNG signature (first bytes %r)" % (path, data[:8]))
    pos = len(PNG_SIGNATURE)
    header = None
    idat = []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            raise Failure("PNG chunk %r is cut short" % kind)
        if struct.unpack(">I", crc)[0] != zlib.crc32(kind + body) & 0xFFFFFFFF:
            raise Failure("PNG chunk %r has a bad CRC" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None or not idat:
        raise Failure("PNG without IHDR or IDAT")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise Failure("unexpected PNG format: depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    pixels = zlib.decompress(b"".join(idat))
    if width == 0 or height == 0 or len(pixels) != height * (1 + width * channels):
        raise Failure("PNG %dx%d decompresses to %d bytes" % (width, height, len(pixels)))
    return width, height, channels, pixels


def first_row(width, channels, pixels):
    """Unfilters the top scanline (its 'previous row' is all zero)."""
    kind, raw = pixels[0], pixels[1:1 + width * channels]
    row = bytearray(raw)
    for i in range(len(row)):
        left = row[i - channels] if i >= channels else 0
        if kind in (1, 4):    # Sub; Paeth with an empty row above predicts from the left
            row[i] = (row[i] + left) & 0xFF
        elif kind == 3:       # Average of left and (zero) up
            row[i] = (row[i] + left // 2) & 0xFF
        elif kind not in (0, 2):
            raise Failure("unknown PNG filter type %d" % kind)
    return row


def png_pixels(path, last_row=None):
    """Returns (width, height, channels, rows): the scanlines down to `last_row` (all without it) unfiltered
    (PNG filter types 0-4). Python is slow at this: read only the rows you look at."""
    width, height, channels, data = read_png(path)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height if last_row is None else min(height, last_row + 1)):
        kind = data[y * (stride + 1)]
        row = bytearray(data[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
            elif kind != 0:
                raise Failure("unknown PNG filter type %d" % kind)
        rows.append(row)
        previous = row
    return width, height, channels, rows


def pixel_at(shot, x, y):
    """The (red, green, blue) at (x, y) of a screenshot read by png_pixels."""
    width, height, channels, rows = shot
    return tuple(rows[y][x * channels:x * channels + 3])


def near(colour, wanted, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


# ---------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------

def case_command_answered(suite):
    expect_page_ok(suite.run_bundle(suite.bundle("bridge")), "e2e: echo ok")


def case_keep_callback_stream(suite):
    expect_page_ok(suite.run_bundle(suite.bundle("bridge")), "e2e: ticks ok 5")


def case_binary_both_ways(suite):
    run = suite.run_bundle(suite.bundle("bridge"))
    expect_page_ok(run, "e2e: binary ok")
    expect_page_ok(run, "e2e: multipart ok")


def case_background_result(suite):
    expect_page_ok(suite.run_bundle(suite.bundle("bridge")), "e2e: background ok")


def case_reply_and_plain_channels(suite):
    run = suite.run_bundle(suite.bundle("channels"))
    for line in ("e2e: reply channel ok", "e2e: error ok", "e2e: plain echo ok", "e2e: plain ticks ok",
                 "e2e: plain error ok"):
        expect_page_ok(run, line)
    answered = [l for l in run.log if l.startswith("e2e: silent")]
    if answered:
        raise Failure("the unanswered command was answered: %s%s" % ("; ".join(answered), run.describe()))


def case_globalization_in_two_locales(suite):
    expected = {
        ("fr_FR", "Europe/Paris"): ["e2e: locale fr-FR", "e2e: date 15/03/2026 14:45",
                                    "e2e: currency 1\u202f234,50\u00a0\u20ac"],
        ("en_US", "America/New_York"): ["e2e: locale en-US", "e2e: date 3/15/26, 9:45\u202fAM",
                                        "e2e: currency $1,234.50"],
    }
    for (locale, zone), lines in expected.items():
        scenario = os.path.join(suite.tempdir(), "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"locale": locale, "timeZone": zone}, f)
        run = suite.run_bundle(suite.bundle("globalization"), extra=("--device", "sim", "--scenario", scenario))
        for line in lines:
            expect_once(run, line)
        expect_page_ok(run, "e2e: unknown currency ok")


def case_batch_path(suite):
    expect_page_ok(suite.run_bundle(suite.bundle("batch")), "e2e: batch ok 20")


def case_missing_plugin_and_action(suite):
    run = suite.run_bundle(suite.bundle("errors"))
    expect_once(run, "ERROR: Plugin 'Nowhere' not found, or is not a VLMPlugin. Check your plugin mapping in config.xml.")
    expect_once(run, "ERROR: Method 'fly:' not defined in Plugin 'BridgeDemo'")
    expect_page_ok(run, "e2e: after-fail ok")


def case_document_events_from_signals(suite):
    run = AppRun(suite.velum, ["run", suite.bundle("events"), "--headless", "--quit-after", "300"])
    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: ready", 30)
        os.kill(run.proc.pid, signal.SIGUSR1)
        # Each signal is sent once the previous one's events are in, so their order is the shell's.
        run.wait_for_line("e2e: event pause", 10)
        os.kill(run.proc.pid, signal.SIGUSR2)
        run.wait_for_line("e2e: event active", 10)
        os.kill(run.proc.pid, signal.SIGTERM)
        rc = run.wait(30)
        events = [l for l in run.log if l.startswith("e2e: event ")]
        expected = ["e2e: event resign", "e2e: event pause", "e2e: event resume", "e2e: event active"]
        if events != expected:
            raise Failure("events arrived as %r, expected %r" % (events, expected))
        if rc != 0:
            tail = run.stderr.strip().splitlines()[-3:]
            raise Failure("exit status %s after SIGTERM, expected 0; stderr ends: %r" % (rc, tail))
    finally:
        run.cleanup()


def velum_sim(suite, args, timeout=30):
    """Runs `velum sim ARGS`; answers (exit status, stdout, stderr)."""
    done = subprocess.run([suite.velum, "sim"] + list(args), capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, env=headless_env())
    return done.returncode, done.stdout, done.stderr


def expect_sim(suite, args, code=0):
    rc, out, err = velum_sim(suite, args)
    if rc != code:
        raise Failure("velum sim %s: exit status %s, expected %s; stdout %r, stderr %r"
                      % (" ".join(args), rc, code, out, err))
    return out, err


def case_sim_control(suite):
    run = AppRun(suite.velum, ["run", suite.bundle("events"), "--headless", "--device", "sim", "--quit-after", "300"])
    data = ["--data-dir", run.data_dir]
    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: ready", 30)
        socket_line = "velum-sim: control socket " + os.path.join(run.data_dir, "sim", "control")
        expect_once(run, socket_line)

        out, _ = expect_sim(suite, data + ["state"])
        state = json.loads(out)
        if state.get("applicationState") != "active" or not str(state.get("url", "")).endswith("index.html") \
                or "VLMHandleOpenURL" not in state.get("plugins", []):
            raise Failure("state after launch: %r" % state)

        expect_sim(suite, data + ["background"])
        run.wait_for_line("e2e: event pause", 10)
        if json.loads(expect_sim(suite, data + ["state"])[0])["applicationState"] != "background":
            raise Failure("state after `background` is not background")
        expect_sim(suite, data + ["foreground"])
        run.wait_for_line("e2e: event active", 10)
        events = [l for l in run.log if l.startswith("e2e: event ")]
        expected = ["e2e: event resign", "e2e: event pause", "e2e: event resume", "e2e: event active"]
        if events != expected:
            raise Failure("events arrived as %r, expected %r" % (events, expected))

        expect_sim(suite, data + ["open-url", "e2eapp://open?from=sim"])
        run.wait_for_line("e2e: open e2eapp://open?from=sim", 10)
        expect_sim(suite, data + ["memory-warning"])

        # Refusals: a URL that is not one (the app says no: 1), a verb nobody knows (usage: 2).
        _, err = expect_sim(suite, data + ["open-url", "not a url"], 1)
        if "not an absolute URL" not in err:
            raise Failure("refused open-url: stderr %r" % err)
        expect_sim(suite, data + ["fly"], 2)

        os.kill(run.proc.pid, signal.SIGTERM)
        run.wait(30)
        # Nobody listens any more: exit 1 and a one-line reason.
        _, err = expect_sim(suite, data + ["state"], 1)
        if "no app is running" not in err or len(err.strip().splitlines()) != 1:
            raise Failure("with no app running: stderr %r" % err)
    finally:
        run.cleanup()


# ---- splash cover and status strip ----

SPLASH_PICTURE = (0xC0, 0x30, 0x90)   # tests/e2e/bundles/splash/Default.png
SPLASH_PAGE = (0x20, 0xA0, 0x40)      # the page's background
SPLASH_STRIP = (0x33, 0x66, 0xCC)     # the colour the page gives the strip
SPLASH_LAST_ROW = 100                  # the lowest row the checks look at


def case_splash_and_status_strip(suite):
    """The cover over the page at start and gone after its fade; the status strip over the page (overlay)
    and above it (inset), stepped by taps on the strip. Screenshots are kept in $VELUM_E2E_SHOTS when set."""
    keep = os.environ.get("VELUM_E2E_SHOTS")
    shots = keep or suite.tempdir()
    os.makedirs(shots, exist_ok=True)
    run = AppRun(suite.velum, ["run", suite.bundle("splash"), "--headless", "--device", "sim", "--quit-after", "120"])
    data = ["--data-dir", run.data_dir]

    def shot(name):
        path = os.path.join(shots, "splash-%s.png" % name)
        expect_sim(suite, data + ["screenshot", path])
        return png_pixels(path, SPLASH_LAST_ROW)

    def until(name, holds, what, timeout=10):
        """Screenshots until `holds(pixels)`; the last one stays as NAME."""
        deadline = time.monotonic() + timeout
        while True:
            # A picture taken while the cover is being taken away can come
            # out empty once; only a window that stays unreadable fails.
            try:
                pixels = shot(name)
            except Failure:
                if time.monotonic() > deadline:
                    raise
                pixels = None
            if pixels is not None and holds(pixels):
                return pixels
            if time.monotonic() > deadline:
                raise Failure("%s: not seen within %s s (splash-%s.png)%s" % (what, timeout, name, run.describe()))
            time.sleep(0.2)

    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: ready", 30)
        run.wait_for_line("e2e: status bar visible true", 10)
        # The page has loaded, and the cover stays 3 s more before it fades.
        start = shot("1-start")
        width = start[0]
        left = (width // 8, SPLASH_LAST_ROW)        # above the picture's band and the spinner in the middle
        top = (4, 10)                               # in the strip, left of its clock
        if not near(pixel_at(start, *left), SPLASH_PICTURE):
            raise Failure("at start the window shows %r at %r, not the launch picture %r (splash-1-start.png)"
                          % (pixel_at(start, *left), left, SPLASH_PICTURE))

        after = until("2-after-fade", lambda p: near(pixel_at(p, *left), SPLASH_PAGE), "the page after the fade")
        # Overlay: the page reaches under the strip, which has no background of its own.
        if not near(pixel_at(after, *top), SPLASH_PAGE):
            raise Failure("overlay: the strip's corner shows %r, not the page %r" % (pixel_at(after, *top), SPLASH_PAGE))

        expect_sim(suite, data + ["status-bar-tap"])
        run.wait_for_line("e2e: tap 1 inset", 10)
        inset = until("3-inset", lambda p: near(pixel_at(p, *top), SPLASH_STRIP), "the inset strip's colour")
        if not near(pixel_at(inset, *left), SPLASH_PAGE):
            raise Failure("inset: the page is gone below the strip: %r" % (pixel_at(inset, *left),))
        bad = [l for l in run.stderr.splitlines() if 'the colour "#FFF" is not "#RRGGBB"' in l]
        if len(bad) != 1:
            raise Failure("the four-digit colour was not refused with one log line%s" % run.describe())

        # Shown again from the page, then hidden: it fades at once (a hide the page asks for waits only its fade).
        expect_sim(suite, data + ["status-bar-tap"])
        run.wait_for_line("e2e: tap 2 cover shown", 10)
        until("4-shown-again", lambda p: near(pixel_at(p, *left), SPLASH_PICTURE), "the cover shown again")
        expect_sim(suite, data + ["status-bar-tap"])
        run.wait_for_line("e2e: tap 3 cover hidden", 10)
        until("5-hidden-again", lambda p: near(pixel_at(p, *left), SPLASH_PAGE), "the page after the second hide", 5)

        # A fourth tap finds no step left.
        expect_sim(suite, data + ["status-bar-tap"])
        run.wait_for_line("e2e: tap 4 nothing left", 10)
    finally:
        run.cleanup()


def case_app_scheme_without_filter(suite):
    # Served through the app scheme with no navigation filter listed: the
    # start page is the app's own content and loads.
    def serve_through_scheme(copy):
        path = os.path.join(copy, "config.xml")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("</widget>", '    <preference name="scheme" value="app"/>\n</widget>'))
    bundle = suite.copy_bundle("events-app-scheme", serve_through_scheme, source=suite.bundle("events"))
    run = suite.run_bundle(bundle)
    expect_once(run, "e2e: ready")


def case_storage_through_the_bridge(suite):
    bundle = suite.bundle("storage")
    run = suite.run_bundle(bundle, extra=["--device", "sim", "--scenario", os.path.join(bundle, "scenario.json")])
    for line in ["e2e: secret ok", "e2e: typed ok", "e2e: biometry ok"]:
        expect_page_ok(run, line)
    secret = "pass-e2e-"
    leaked = [l for l in run.log if secret in l]
    if leaked:
        raise Failure("the secret reached the log: %r" % leaked)
    # The typed value was written to the sandbox's defaults before it was answered.
    prefs = os.path.join(run.data_dir, "Library", "Preferences", "standard.json")
    if '"count": 41' not in open(prefs, encoding="utf-8").read():
        raise Failure("%s does not hold the stored value" % prefs)


def case_command_line(suite):
    # Usage errors: status 2 and one line naming what was wrong.
    for args, needles in [
        (["run", "--quit-after", "abc"], ["--quit-after", "abc"]),
        (["run", "--quit-after", "-1"], ["--quit-after"]),
        (["run", "--bogus"], ["--bogus"]),
        (["run", "--log"], ["--log"]),
        (["run", "--device", "phone"], ["--device", "phone"]),
        (["run", "--scenario", "day.json"], ["--scenario"]),
        (["run", "one", "two"], ["one", "two"]),
        (["run", "--action"], ["--action"]),
        (["install"], ["install"]),
        (["uninstall", "a", "b"], ["a", "b"]),
        (["launch"], ["launch"]),
        ([], []),
    ]:
        expect_usage_error(suite, args, needles, 2)

    scratch = suite.tempdir()
    missing = os.path.join(scratch, "no-such-bundle")
    expect_usage_error(suite, ["run", missing, "--headless", "--quit-after", "1"], [missing], 1)
    no_www = os.path.join(scratch, "no-www")
    os.mkdir(no_www)
    shutil.copy(os.path.join(suite.bundle("events"), "config.xml"), no_www)
    expect_usage_error(suite, ["run", no_www, "--headless", "--quit-after", "1"], [no_www], 1)

    # No display at all and no --headless: refuse and point at --headless.
    run = AppRun(suite.velum, ["run", suite.bundle("events"), "--quit-after", "2"])
    try:
        run.start(run.app_args())
        rc = run.wait(30)
        err = run.stderr
    finally:
        run.cleanup()
    if rc == 0 or "--headless" not in err:
        raise Failure("without a display: exit status %s, stderr %r; expected a failure naming --headless" % (rc, err))


def case_screenshot(suite):
    # A first run: empty data folder and empty caches, as on a fresh machine.
    shot = os.path.join(suite.tempdir(), "shot.png")
    cache = suite.tempdir()
    run = suite.run_bundle(os.path.join(suite.source, "examples", "demo"), 5, ["--screenshot", shot],
                           env_extra={"XDG_CACHE_HOME": cache})
    expect_once(run, "velum: screenshot written to " + shot)
    errors = [l for l in run.stderr.splitlines() if l.startswith("ERROR:")]
    if errors:
        raise Failure("a clean start printed %r" % errors)
    if not os.path.isfile(shot):
        raise Failure("the log says the screenshot was written, but %s does not exist" % shot)
    width, height, channels, pixels = read_png(shot)
    if len(set(pixels)) > 8:
        return
    row = first_row(width, channels, pixels)
    raise Failure("the %dx%d first-run screenshot is a single colour (first pixel %s)"
                  % (width, height, bytes(row[:channels]).hex()))


def case_demo_bundle(suite):
    run = suite.run_bundle(os.path.join(suite.source, "examples", "demo"))
    for line in ["demo: echo ok", "demo: ticks ok", "demo: binary ok"]:
        expect_page_ok(run, line, prefix="demo: ")


# Plays the person at the demo's "Navigation and dialogs" card: ask the
# question, try the refused link, then follow the link to the second page.
DEMO_DRIVER = """
document.addEventListener('deviceready', () => setTimeout(() => {
  document.getElementById('dialog-ask').click();
  document.getElementById('nav-refused').click();
  setTimeout(() => document.querySelector('#card-nav a[href="about.html"]').click(), 600);
}, 300));
"""


def case_demo_navigation_and_dialogs(suite):
    def prepare(copy):
        with open(os.path.join(copy, "www", "drive.js"), "w", encoding="utf-8") as f:
            f.write(DEMO_DRIVER)
        index = os.path.join(copy, "www", "index.html")
        with open(index, encoding="utf-8") as f:
            page = f.read()
        with open(index, "w", encoding="utf-8") as f:
            f.write(page.replace("</body>", '<script src="drive.js"></script>\n</body>'))
    demo = suite.copy_bundle("demo", prepare, os.path.join(suite.source, "examples", "demo"))
    run = suite.run_bundle(demo, extra=suite.scenario({"dialogs": [{"button": "Cancel"}]}))
    expect_once(run, 'velum-sim: dialog "Velum Demo" "Do you like what you see?" -> "Cancel"')
    expect_once(run, "demo: confirm answered false")
    expect_once(run, "ERROR Internal navigation rejected - <allow-navigation> not set for url='http://refused.invalid/'")
    expect_once(run, "ERROR External navigation rejected - <allow-intent> not set for url='http://refused.invalid/'")
    # The second page is served by the app's scheme and talks to the bridge.
    expect_page_ok(run, "demo: about ok", prefix="demo: ")


# --- local content scheme ---------------------------------------------------

OUTSIDE_TEXT = "outside the bundle \u2713\n"


def scheme_run(suite):
    """The scheme bundle, told where a file outside it lives (www/outside.js)."""
    def prepare(copy):
        outside = os.path.join(os.path.dirname(copy), "outside.txt")
        with open(outside, "w", encoding="utf-8") as f:
            f.write(OUTSIDE_TEXT)
        with open(os.path.join(copy, "www", "outside.js"), "w", encoding="utf-8") as f:
            f.write("window.E2E_OUTSIDE = %s;\n" % json.dumps({"file": outside, "text": OUTSIDE_TEXT, "bundle": copy}))
    return suite.run_bundle(suite.copy_bundle("scheme", prepare))


def case_scheme_responses(suite):
    run = scheme_run(suite)
    for check in ["origin", "start-page", "missing", "content-type"]:
        expect_page_ok(run, "e2e: %s ok" % check)


def case_scheme_media(suite):
    expect_page_ok(scheme_run(suite), "e2e: media ok")


def case_scheme_app_file(suite):
    expect_page_ok(scheme_run(suite), "e2e: app-file ok")


def case_scheme_dotdot(suite):
    expect_page_ok(scheme_run(suite), "e2e: dotdot ok")


def case_scheme_xhr(suite):
    expect_page_ok(scheme_run(suite), "e2e: xhr ok")


def case_scheme_takeover(suite):
    expect_page_ok(scheme_run(suite), "e2e: takeover ok")


# --- navigation policy ------------------------------------------------------

def navigation_run(suite):
    # mailto has an application; https (allowed as an intent too) has none.
    return suite.run_bundle(suite.bundle("navigation"), extra=suite.scenario({"openableSchemes": ["mailto"]}))


def case_navigation_policy(suite):
    run = navigation_run(suite)
    internal = "ERROR Internal navigation rejected - <allow-navigation> not set for url='%s'"
    external = "ERROR External navigation rejected - <allow-intent> not set for url='%s'"
    expect_once(run, "e2e: index loaded")
    # Handed to another application, and the page stays.
    expect_once(run, "velum-sim: opened mailto:someone@example.org?subject=e2e")
    # Refused: a link logs both texts, a script navigation only the first.
    expect_once(run, internal % "http://refused.invalid/link")
    expect_once(run, external % "http://refused.invalid/link")
    expect_once(run, internal % "http://refused.invalid/script")
    if external % "http://refused.invalid/script" in run.log:
        raise Failure("a script navigation was logged as an external one%s" % run.describe())
    # An intent no application takes: not opened, not refused, the page stays.
    stray = [l for l in run.log if "intent.example" in l]
    if stray:
        raise Failure("unexpected lines for the unopenable intent: %r%s" % (stray, run.describe()))
    expect_page_ok(run, "e2e: stayed ok")
    # Allowed: the app's own page, with its query and fragment.
    expect_once(run, "e2e: second loaded /second.html?from=index#top")


def case_channel_after_navigation(suite):
    expect_page_ok(navigation_run(suite), "e2e: channel after navigation ok")


# --- page dialogs and new windows ------------------------------------------

DIALOG_ANSWERS = [
    {"button": "OK"},
    {"button": "OK"},
    {"button": "Cancel"},
    {"button": "OK", "text": "Ada L\u00f6velace"},
    {"button": "Cancel", "text": "typed, then cancelled"},
]


def dialogs_run(suite):
    return suite.run_bundle(suite.bundle("dialogs"), extra=suite.scenario({"dialogs": DIALOG_ANSWERS}))


def case_dialogs(suite):
    run = dialogs_run(suite)
    shown = [l for l in run.log if l.startswith("velum-sim: dialog ")]
    expected = ['velum-sim: dialog "E2E Dialogs" "%s" -> "%s"' % pair for pair in [
        ("First dialog", "OK"), ("Keep going?", "OK"), ("Really?", "Cancel"),
        ("Your name?", "OK"), ("Your city?", "Cancel")]]
    if shown != expected:
        raise Failure("dialogs shown:\n      %s\n    expected:\n      %s%s"
                      % ("\n      ".join(shown), "\n      ".join(expected), run.describe()))
    for check in ["alert", "confirm OK", "confirm Cancel", "prompt OK", "prompt Cancel"]:
        expect_page_ok(run, "e2e: %s ok" % check)


def case_new_window(suite):
    run = dialogs_run(suite)
    expect_page_ok(run, "e2e: window opened ok")
    expect_once(run, "e2e: popup loaded with opener")
    expect_once(run, "e2e: popup closing")
    expect_page_ok(run, "e2e: window closed ok")
    expect_page_ok(run, "e2e: opener after window ok")
    # The window's page must be gone, not just hidden: its heartbeat stops.
    log = run.log
    after = [l for l in log[log.index("e2e: popup closing"):] if l.startswith("e2e: popup alive ")]
    if len(after) > 5:
        raise Failure("the closed window's page kept running: %d heartbeats after window.close(), the last %r"
                      % (len(after), after[-1]))


# --- cookies ----------------------------------------------------------------

def case_cookies(suite):
    # A zone with a half-hour offset and no daylight saving shows the expiry format fully.
    run = suite.run_bundle(suite.bundle("cookies"), env_extra={"TZ": "Asia/Kolkata"})
    for check in ["set", "read all", "filter", "bad arguments"]:
        expect_page_ok(run, "e2e: %s ok" % check)
    synced = run.log.count("Cookies synced")
    if synced != 3:
        raise Failure("expected \"Cookies synced\" once for each of the 3 cookies, found it %d times%s"
                      % (synced, run.describe()))


# --- files ------------------------------------------------------------------

FILES_STEPS = ["fs", "create", "exclusive", "write", "text", "dataurl", "arraybuffer", "append", "truncate",
               "list", "copy", "move", "resolve", "remove", "image", "errors", "photo", "opener", "blob", "cleanup"]
FILES_PHOTO = "sunrise.png"
FILES_APP = "org.velum.E2EViewer"


def photo_identifier(relative_path):
    """The simulated library's identifier of a picture: SHA-256 of its path in the folder, 8-4-4-4-12."""
    h = hashlib.sha256(relative_path.encode("utf-8")).hexdigest()[:32].upper()
    return "-".join([h[:8], h[8:12], h[12:16], h[16:20], h[20:32]])


def files_run(suite):
    photos = os.path.join(suite.source, "tests", "fixtures", "photos")
    with open(os.path.join(photos, FILES_PHOTO), "rb") as f:
        data = f.read()
    checksum = 0
    for b in data:
        checksum = (checksum * 31 + b) & 0xFFFFFFFF
    photo = {"url": "assets-library://asset/asset.PNG?id=%s&ext=PNG" % photo_identifier(FILES_PHOTO),
             "size": len(data), "sum": checksum}

    def prepare(copy):
        with open(os.path.join(copy, "www", "photo.js"), "w", encoding="utf-8") as f:
            f.write("window.E2E_PHOTO = %s;\n" % json.dumps(photo))
    bundle = suite.copy_bundle("files", prepare)
    return suite.run_bundle(bundle, extra=suite.scenario({"photos": photos, "opener": {"choose": FILES_APP}}))


def case_files(suite):
    run = files_run(suite)
    for name in FILES_STEPS:
        expect_page_ok(run, "e2e: files %s ok" % name)


def case_file_opener(suite):
    run = files_run(suite)
    expect_page_ok(run, "e2e: files opener ok")
    png = os.path.join(os.path.realpath(run.data_dir), "Documents", "e2e-files", "pixel.png")
    expect_once(run, "velum-sim: preview " + png)
    expect_once(run, "velum-sim: open with " + FILES_APP)


# --- native HTTP ------------------------------------------------------------

HTTP_STEPS = ["get", "post json", "404", "xhr multipart"]


def http_server_port(suite):
    """A plain HTTP server on 127.0.0.1 in this process (the integration tests' echo server), started once."""
    if not hasattr(suite, "http_port"):
        server = runpy.run_path(os.path.join(suite.source, "tests", "integration", "http_server.py"))
        # Its threads are daemons: the server ends with the harness.
        suite.http_port = server["serve"]()
    return suite.http_port


def http_run(suite):
    """The http bundle, told where the server listens (www/server.js)."""
    port = http_server_port(suite)

    def prepare(copy):
        with open(os.path.join(copy, "www", "server.js"), "w", encoding="utf-8") as f:
            f.write("window.E2E_SERVER = %s;\n" % json.dumps({"base": "http://127.0.0.1:%d" % port}))
    return suite.run_bundle(suite.copy_bundle("http", prepare))


def case_http(suite):
    run = http_run(suite)
    for step in HTTP_STEPS:
        expect_page_ok(run, "e2e: http %s ok" % step)


# --- in-app browser and browser sheet ----------------------------------------

def page_server_port(suite, folder):
    """A static HTTP server on 127.0.0.1 for the pages in `folder`, started once per folder."""
    servers = suite.__dict__.setdefault("page_servers", {})
    if folder not in servers:
        import functools
        import threading
        from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

        class Quiet(SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass
        server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers[folder] = server.server_address[1]
    return servers[folder]


BROWSER_CHECKS = [
    "iab open loadstart loadstop", "iab executeScript 1+1", "iab insertCSS file", "iab executeScript file",
    "iab message from the page, no bridge", "iab back and forward by the toolbar", "iab exit by the toolbar",
    "iab beforeload get then loadAfterBeforeload", "iab loaderror", "sheet onLoad and onClose",
]


def case_browser(suite):
    port = page_server_port(suite, os.path.join(suite.bundle("browser"), "pages"))

    # A port nobody listens on, for the load error.
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]

    def prepare(copy):
        with open(os.path.join(copy, "www", "server.js"), "w", encoding="utf-8") as f:
            f.write("window.E2E_SERVER = %s;\n" % json.dumps(
                {"base": "http://127.0.0.1:%d" % port, "closed": "http://127.0.0.1:%d/nothing" % closed}))
    bundle = suite.copy_bundle("browser", prepare)
    run = AppRun(suite.velum, ["run", bundle, "--headless", "--device", "sim", "--quit-after", "120"])
    data = ["--data-dir", run.data_dir]
    try:
        run.start(run.app_args())
        # Nothing to tap before a browser is shown.
        run.wait_for_line("e2e: iab open loadstart loadstop ok", 40)
        # The user's taps: back to the first page, forward again, then close.
        run.wait_for_line("e2e: iab ready for back", 40)
        expect_sim(suite, data + ["browser", "back"])
        run.wait_for_line("e2e: iab ready for forward", 40)
        expect_sim(suite, data + ["browser", "forward"])
        run.wait_for_line("e2e: iab ready for close", 40)
        expect_sim(suite, data + ["browser", "close"])
        run.wait_for_line("e2e: sheet ready for close", 40)
        expect_sim(suite, data + ["browser", "close"])
        run.wait_for_line("e2e: done", 20)
        _, err = expect_sim(suite, data + ["browser", "close"], 1)
        if "no browser window" not in err:
            raise Failure("close with no browser shown: stderr %r" % err)
        for name in BROWSER_CHECKS:
            expect_page_ok(run, "e2e: %s ok" % name)
        if "e2e: iab page reached the bridge" in run.log:
            raise Failure("a page in the in-app browser ran a command through the app's bridge")
    finally:
        run.cleanup()


# --- web process ends -------------------------------------------------------

def descendants(pid):
    """Every process below pid, read from /proc (the web process may sit under a sandbox helper)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(pid):
    found = []
    for child in descendants(pid):
        try:
            with open("/proc/%d/cmdline" % child, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(argv0) == b"WebKitWebProcess":
            found.append(child)
    return found


def case_reload_after_web_process_killed(suite):
    run = AppRun(suite.velum, ["run", suite.bundle("reload"), "--headless", "--quit-after", "300"])
    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: bridge on load 1 ok", 30)
        victims = web_processes(run.proc.pid)
        if len(victims) != 1:
            raise Failure("expected one WebKitWebProcess under the shell (pid %d), found %r" % (run.proc.pid, victims))
        os.kill(victims[0], signal.SIGKILL)
        run.wait_for_line("e2e: loaded 2", 20)
        run.wait_for_line("e2e: bridge on load 2 ok", 10)
        if victims[0] in web_processes(run.proc.pid):
            raise Failure("the killed web process %d is still there" % victims[0])
        expect_once(run, "e2e: loaded 1")
        expect_once(run, "e2e: loaded 2")
        os.kill(run.proc.pid, signal.SIGTERM)
        rc = run.wait(30)
        if rc != 0:
            raise Failure("exit status %s after SIGTERM, expected 0" % rc)
    finally:
        run.cleanup()


# --- a developer's day: create, watch, package --------------------------------

NEW_APP_ID = "org.example.hello"
NEW_APP_NAME = "Hello Velum"
NEW_APP_READY = "app: deviceready"


def create_app(suite, args=()):
    """`velum create` of a new app in a fresh folder; answers its path."""
    folder = os.path.join(suite.tempdir(), "hello")
    done = subprocess.run([suite.velum, "create", folder, "--id", NEW_APP_ID, "--name", NEW_APP_NAME] + list(args),
                          capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL, env=headless_env())
    if done.returncode != 0:
        raise Failure("velum create: exit status %s, stderr %r" % (done.returncode, done.stderr))
    return folder


def expect_screenshot_not_blank(path):
    width, height, channels, pixels = read_png(path)
    if len(set(pixels)) <= 8:
        raise Failure("the %dx%d screenshot %s is a single colour" % (width, height, path))


def edit(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def case_create(suite):
    app = create_app(suite)
    with open(os.path.join(app, "config.xml"), encoding="utf-8") as f:
        config = f.read()
    for needle in ['id="%s"' % NEW_APP_ID, "<name>%s</name>" % NEW_APP_NAME, 'href="app://localhost/*"',
                   'value="VLMLogger"']:
        if needle not in config:
            raise Failure("the new config.xml lacks %r" % needle)
    for name in ["Info.plist", "README.md", "www/index.html", "www/velum.js", "www/test.html", "www/test.js"]:
        if not os.path.isfile(os.path.join(app, name)):
            raise Failure("velum create wrote no %s" % name)
    # Its test page passes as written.
    rc, out, err, _ = velum_test(suite, [app])
    if rc != 0 or [passed for passed, _, _ in tap_cases(out)] != [True, True]:
        raise Failure("velum test of the new app: status %s\nstdout: %s\nstderr tail: %s" % (rc, out, err[-1500:]))

    # Runs at once; without --watch an edit changes nothing.
    shot = os.path.join(suite.tempdir(), "hello.png")
    run = AppRun(suite.velum, ["run", app, "--headless", "--screenshot", shot, "--quit-after", "300"])
    try:
        run.start(run.app_args())
        run.wait_for_line("velum: screenshot written to " + shot, 60)
        expect_once(run, NEW_APP_READY)
        expect_screenshot_not_blank(shot)
        edit(os.path.join(app, "www", "index.html"), "<!-- edited -->\n")
        time.sleep(1.5)
        reloads = [l for l in run.log if "reloaded after change" in l]
        if reloads or run.log.count(NEW_APP_READY) != 1:
            raise Failure("without --watch the page reloaded: %r" % reloads)
        os.kill(run.proc.pid, signal.SIGTERM)
        run.wait(30)
    finally:
        run.cleanup()

    # Refusals: status 2 and one line naming the folder or the identifier.
    empty = os.path.join(suite.tempdir(), "empty")
    os.mkdir(empty)
    for args, needles in [
        (["create", app], [app, "not empty"]),
        (["create", os.path.join(empty, "a"), "--id", "hello"], ["'hello'", "reverse-DNS"]),
        (["create", os.path.join(empty, "b"), "--id", "org.1example.app"], ["org.1example.app"]),
        (["create", os.path.join(empty, "c"), "--id", "org..app"], ["org..app"]),
        (["create", os.path.join(empty, "d"), "--id", "org.example.my app"], ["org.example.my app"]),
        (["create"], ["folder"]),
        (["create", "x", "--id"], ["--id"]),
        (["package", app], ["--deb"]),
        (["package", "--deb"], ["bundle"]),
    ]:
        expect_usage_error(suite, args, needles, 2)
    if os.listdir(empty):
        raise Failure("a refused create left %r behind" % os.listdir(empty))
    # An empty folder is fine, and the identifier defaults from its name.
    done = subprocess.run([suite.velum, "create", empty], capture_output=True, text=True, timeout=30)
    if done.returncode != 0 or 'id="org.example.empty"' not in open(os.path.join(empty, "config.xml")).read():
        raise Failure("create into an empty folder: status %s, stderr %r" % (done.returncode, done.stderr))


def case_watch(suite):
    app = create_app(suite)
    index = os.path.join(app, "www", "index.html")
    reloaded = "velum: reloaded after change to "
    run = AppRun(suite.velum, ["run", app, "--headless", "--watch", "--quit-after", "300"])
    try:
        run.start(run.app_args())
        run.wait_for_line(NEW_APP_READY, 60)

        # One save: one reload, naming the file, and the page loads again.
        started = time.monotonic()
        edit(index, "<!-- one save -->\n")
        run.wait_for_line(reloaded + index, 10)
        while run.log.count(NEW_APP_READY) < 2 and time.monotonic() - started < 10:
            time.sleep(0.02)
        print("      page loaded again %.0f ms after the save" % ((time.monotonic() - started) * 1000), flush=True)
        if run.log.count(NEW_APP_READY) != 2:
            raise Failure("after one save the page loaded %d times%s" % (run.log.count(NEW_APP_READY), run.describe()))

        # A file in a folder made after the start is watched too.
        os.mkdir(os.path.join(app, "www", "css"))
        time.sleep(0.3)
        style = os.path.join(app, "www", "css", "app.css")
        edit(style, "body { color: red; }\n")
        run.wait_for_line(reloaded + style, 10)

        # A burst of 20 saves: a few reloads at most.
        before = len([l for l in run.log if l.startswith(reloaded)])
        for i in range(20):
            edit(index, "<!-- save %d -->\n" % i)
            time.sleep(0.01)
        time.sleep(1.5)
        burst = len([l for l in run.log if l.startswith(reloaded)]) - before
        print("      20 saves gave %d reload(s)" % burst, flush=True)
        if not 1 <= burst <= 3:
            raise Failure("20 saves gave %d reloads, expected 1 to 3%s" % (burst, run.describe()))

        # config.xml is read at launch: the log says a restart is needed, the page is not reloaded for it.
        before = len([l for l in run.log if l.startswith(reloaded)])
        edit(os.path.join(app, "config.xml"), "<!-- changed -->\n")
        run.wait_for_line("velum: restart velum to apply the change to " + os.path.join(app, "config.xml"), 10)
        if len([l for l in run.log if l.startswith(reloaded)]) != before:
            raise Failure("a config.xml change reloaded the page")
        os.kill(run.proc.pid, signal.SIGTERM)
        if run.wait(30) != 0:
            raise Failure("exit status %s after SIGTERM" % run.returncode)
    finally:
        run.cleanup()


def tool(argv, cwd=None, timeout=300):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, cwd=cwd, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise Failure("%s: exit status %s\n%s%s" % (" ".join(argv), done.returncode, done.stdout, done.stderr))
    return done.stdout


def expect_lintian_clean(deb):
    # lintian exits non-zero for errors; "E:" lines are what counts, warnings are allowed.
    done = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True, text=True, timeout=300)
    errors = [l for l in (done.stdout + done.stderr).splitlines() if l.startswith("E:")]
    if errors:
        raise Failure("lintian %s:\n      %s" % (os.path.basename(deb), "\n      ".join(errors)))


def expect_contents(deb, paths):
    listed = set()
    for line in tool(["dpkg-deb", "--contents", deb]).splitlines():
        path = line.split()[5] if len(line.split()) > 5 else ""
        listed.add(path[1:] if path.startswith(".") else path)
    missing = [p for p in paths if p not in listed]
    if missing:
        raise Failure("%s lacks %r" % (os.path.basename(deb), missing))


def case_packages(suite):
    out = suite.tempdir()
    build = os.path.dirname(suite.velum)
    tool(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")], cwd=out)
    shell_debs = [f for f in os.listdir(out) if f.startswith("velum_") and f.endswith(".deb")]
    if len(shell_debs) != 1:
        raise Failure("cpack wrote %r" % os.listdir(out))
    shell_deb = os.path.join(out, shell_debs[0])
    expect_contents(shell_deb, ["/usr/bin/velum", "/usr/share/velum/velum.js",
                                "/usr/share/velum/templates/app/config.xml", "/usr/share/doc/velum/copyright"])

    app = create_app(suite)
    written = tool([suite.velum, "package", app, "--deb", "--output", out]).strip()
    app_deb = os.path.join(out, "hello-velum_0.1.0_all.deb")
    if written != app_deb or not os.path.isfile(app_deb):
        raise Failure("velum package printed %r, expected %r" % (written, app_deb))
    expect_contents(app_deb, ["/usr/bin/hello-velum", "/usr/share/%s/config.xml" % NEW_APP_ID,
                              "/usr/share/%s/www/index.html" % NEW_APP_ID, "/usr/share/%s/www/velum.js" % NEW_APP_ID,
                              "/usr/share/applications/%s.desktop" % NEW_APP_ID,
                              "/usr/share/pixmaps/%s.svg" % NEW_APP_ID, "/usr/share/doc/hello-velum/copyright"])
    fields = tool(["dpkg-deb", "--field", app_deb, "Package", "Version", "Depends", "Architecture"])
    for needle in ["Package: hello-velum", "Version: 0.1.0", "Depends: velum", "Architecture: all"]:
        if needle not in fields:
            raise Failure("the app package's control lacks %r:\n%s" % (needle, fields))
    expect_lintian_clean(shell_deb)
    expect_lintian_clean(app_deb)

    # Unpacked into a scratch root, the app runs from there.
    root = os.path.join(out, "root")
    tool(["dpkg", "-x", app_deb, root])
    with open(os.path.join(root, "usr", "bin", "hello-velum"), encoding="utf-8") as f:
        if "velum run /usr/share/%s" % NEW_APP_ID not in f.read():
            raise Failure("the launcher does not run the installed bundle")
    shot = os.path.join(out, "installed.png")
    run = suite.run_bundle(os.path.join(root, "usr", "share", NEW_APP_ID), 5, ["--screenshot", shot])
    expect_once(run, NEW_APP_READY)
    expect_once(run, "velum: screenshot written to " + shot)
    expect_screenshot_not_blank(shot)

# ---------------------------------------------------------------------------
# Push notifications on the simulated device
# ---------------------------------------------------------------------------

PUSH_NOTIFICATION = "e2e: push notification "
PUSH_REGISTRATION = "e2e: push registration "


def push_events(run, prefix):
    """The JSON of every page line that starts with `prefix`, in order."""
    return [json.loads(l[len(prefix):]) for l in run.log if l.startswith(prefix)]


def wait_for_events(run, prefix, count, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        events = push_events(run, prefix)
        if len(events) >= count:
            return events
        if run.proc.poll() is not None:
            break
        time.sleep(0.05)
    raise Failure("expected %d %r lines, found %d%s" % (count, prefix, len(push_events(run, prefix)), run.describe()))


def payload_file(suite, payload):
    path = os.path.join(suite.tempdir(), "payload.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(payload, f)
    return path


def push_app(suite, scenario):
    run = AppRun(suite.velum, ["run", suite.bundle("push"), "--headless", "--quit-after", "300"]
                 + suite.scenario(scenario))
    run.start(run.app_args())
    run.wait_for_line("e2e: ready", 30)
    return run, ["--data-dir", run.data_dir]


def expect_fields(what, got, want):
    wrong = {k: (got.get(k), v) for k, v in want.items() if got.get(k) != v}
    if wrong:
        raise Failure("%s: (got, expected) %r in %r" % (what, wrong, got))

# Camera on the simulated device
# ---------------------------------------------------------------------------

CAMERA_LINE = "e2e: camera "


def camera_answers(run):
    """{step: answer} of the page's "e2e: camera STEP JSON" and "e2e: camera STEP FAIL TEXT" lines
    (a step's name may hold spaces; the answer is what follows the first space it parses after)."""
    answers = {}
    for line in run.log:
        if not line.startswith(CAMERA_LINE):
            continue
        rest = line[len(CAMERA_LINE):]
        if " FAIL " in rest:
            name, _, text = rest.partition(" FAIL ")
            answers[name] = ("FAIL", text)
            continue
        for i, c in enumerate(rest):
            if c != " ":
                continue
            try:
                answers[rest[:i]] = json.loads(rest[i + 1:])
                break
            except ValueError:
                pass
    return answers


def case_camera(suite):
    picture = os.path.join(suite.source, "tests", "fixtures", "camera", "gradient-exif.jpg")
    library_item = os.path.join(suite.source, "tests", "fixtures", "photos", "sunrise.png")
    run = AppRun(suite.velum, ["run", suite.bundle("camera"), "--headless", "--quit-after", "300"]
                 + suite.scenario({"camera": picture, "libraryPicks": [library_item],
                                   "permissions": {"camera": "notDetermined", "photos": "authorized"},
                                   "dialogs": [{"button": "Allow"}]}))
    data = ["--data-dir", run.data_dir]
    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: first round done", 60)
        # The camera was asked for once, with the shell's dialog.
        run.wait_for_line('velum-sim: dialog "\u201ce2e camera\u201d Would Like to Access the Camera" '
                          '"The page asks to take pictures with your camera." -> "Allow"', 5)
        answers = camera_answers(run)
        # Base64 JPEG, scaled to fit 32x32 (64x48 -> 32x24) and shown by the page.
        expect_fields("base64", answers.get("base64", {}), {"prefix": "/9j/", "size": "32x24"})
        # A PNG in the app's private temporary folder, shown by the page through the app scheme.
        shown = answers.get("file", {})
        folder = os.path.join(run.data_dir, "tmp", "camera")
        expect_fields("file", shown, {"url": "file://" + folder + "/vlm_photo_001.png", "size": "64x48"})
        if oct(os.stat(folder).st_mode & 0o777) != "0o700":
            raise Failure("the temporary folder is not private: %o" % os.stat(folder).st_mode)
        # The library item picked is answered by its library URL.
        library = answers.get("library", {}).get("url", "")
        if not library.startswith("assets-library://asset/asset.PNG?id=") or not library.endswith("&ext=PNG"):
            raise Failure("library pick: %r" % answers.get("library"))
        expect_fields("refusals", answers, {
            "library cancelled": ("FAIL", "no image selected"),
            "bad quality and size": ("FAIL", "The target size is too large (at most 16384 pixels a side and "
                                             "64 megapixels)")})

        # Denied now: the next capture is refused without a dialog; cleanup empties the folder.
        expect_sim(suite, data + ["privacy", "deny", "camera"])
        expect_sim(suite, data + ["background"])
        expect_sim(suite, data + ["foreground"])
        run.wait_for_line("e2e: camera cleanup null", 15)
        expect_fields("denied", camera_answers(run), {"denied": ("FAIL", "has no access to camera")})
        if os.listdir(folder):
            raise Failure("cleanup left %r" % os.listdir(folder))
    finally:
        run.cleanup()



# ---------------------------------------------------------------------------
# Movies through the capture view on the simulated device
# ---------------------------------------------------------------------------

CAPTURE_VIEW_OPEN = "velum-sim: capture view (movie)"


def wait_for_count(run, line, count, timeout=15):
    """Waits until `line` is in the log `count` times."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if run.log.count(line) >= count:
            return
        if run.proc.poll() is not None:
            break
        time.sleep(0.05)
    raise Failure("expected %r %d times, found %d%s" % (line, count, run.log.count(line), run.describe()))


def movie_url(run, name, timeout=15):
    """The file URL of the page's "e2e: capture NAME inactive URL" line."""
    prefix = "e2e: capture %s inactive " % name
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for line in run.log:
            if line.startswith(prefix):
                return line[len(prefix):]
        time.sleep(0.05)
    raise Failure("no %r line after %s s%s" % (prefix, timeout, run.describe()))


def expect_sim_soon(suite, args, timeout=15):
    """`velum sim ARGS`, repeated while the capture view refuses it because it shows no picture yet."""
    deadline = time.monotonic() + timeout
    while True:
        rc, out, err = velum_sim(suite, args)
        if rc == 0:
            return out
        if time.monotonic() > deadline or ("no picture yet" not in err and "not drawn yet" not in err):
            raise Failure("velum sim %s: exit status %s; stdout %r, stderr %r" % (" ".join(args), rc, out, err))
        time.sleep(0.05)


def discovered_movie(path):
    """(seconds, [stream names]) of a movie file as gst-discoverer-1.0 reads it, e.g. (1.5, ["VP8", "Opus"])."""
    done = subprocess.run(["gst-discoverer-1.0", path], capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    duration = [l.split("Duration:")[1].strip() for l in done.stdout.splitlines() if "Duration:" in l]
    if done.returncode != 0 or not duration:
        raise Failure("gst-discoverer-1.0 cannot read %s: %s %s" % (path, done.stdout, done.stderr))
    hours, minutes, seconds = duration[0].split(":")
    streams = [l.split(": ", 1)[1].strip() for l in done.stdout.splitlines()
               if l.strip().startswith(("video #", "audio #"))]
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds), streams


def expect_movie(what, url, folder, seconds, streams, tolerance):
    if not url.startswith("file://"):
        raise Failure("%s: not a file URL: %r" % (what, url))
    path = url[len("file://"):]
    if os.path.dirname(path) != folder or not path.endswith(".webm"):
        raise Failure("%s: %s is not a .webm file in %s" % (what, path, folder))
    if not os.path.isfile(path) or os.path.getsize(path) == 0:
        raise Failure("%s: %s is missing or empty" % (what, path))
    length, found = discovered_movie(path)
    if found != streams or abs(length - seconds) > tolerance:
        raise Failure("%s: %s holds %r for %.2f s; expected %r for %.2f s" % (what, path, found, length, streams,
                                                                               seconds))


def expect_recording_screenshot(shot):
    """The capture view while it records: the test picture's white ball above, the shutter's white ring around
    its red inner disc in the middle of the bottom bar."""
    pixels = png_pixels(shot)
    width, height = pixels[0], pixels[1]
    column = [pixel_at(pixels, width // 2, y) for y in range(height - 120, height)]
    if not any(near(c, (255, 0, 0)) for c in column) or not any(near(c, (255, 255, 255)) for c in column):
        raise Failure("no red disc in a white ring at the bottom of the %dx%d capture view %s" % (width, height, shot))
    preview = [pixel_at(pixels, x, y) for y in range(0, height - 120, 4) for x in range(0, width, 4)]
    if not any(near(c, (255, 255, 255)) for c in preview) or not any(near(c, (0, 0, 0)) for c in preview):
        raise Failure("the preview of the capture view %s does not show the test picture" % shot)


def case_capture_movies(suite):
    run = AppRun(suite.velum, ["run", suite.bundle("capture"), "--headless", "--quit-after", "300"]
                 + suite.scenario({"permissions": {"microphone": "notDetermined"},
                                   "dialogs": [{"button": "Allow"}]}))
    data = ["--data-dir", run.data_dir]
    folder = os.path.join(run.data_dir, "Library", "NoCloud")
    try:
        run.start(run.app_args())
        # A 1.5 s movie with sound: the microphone is asked for once, the first press starts it and the
        # recorder stops by itself.
        run.wait_for_line(CAPTURE_VIEW_OPEN, 60)
        run.wait_for_line('velum-sim: dialog "\u201ce2e capture\u201d Would Like to Access the Microphone" '
                          '"The page asks to record sound with its movies." -> "Allow"', 5)
        expect_sim_soon(suite, data + ["shutter"])
        run.wait_for_line("e2e: capture limit recording", 15)
        shot = os.path.join(run.dir, "recording.png")
        expect_sim_soon(suite, data + ["screenshot", shot])
        expect_recording_screenshot(shot)
        limited = movie_url(run, "limit")

        # Without sound, stopped by a second press about a second later.
        wait_for_count(run, CAPTURE_VIEW_OPEN, 2)
        expect_sim_soon(suite, data + ["shutter"])
        run.wait_for_line("e2e: capture pressed recording", 15)
        started = time.monotonic()
        time.sleep(1.0)  # the length of the movie
        expect_sim(suite, data + ["shutter"])
        pressed_for = time.monotonic() - started
        pressed = movie_url(run, "pressed")

        # Cancelled while recording: the page hears nothing more and the file goes away.
        wait_for_count(run, CAPTURE_VIEW_OPEN, 3)
        expect_sim_soon(suite, data + ["shutter"])
        run.wait_for_line("e2e: capture cancelled recording", 15)
        expect_sim(suite, data + ["capture-cancel"])
        deadline = time.monotonic() + 10
        while len(os.listdir(folder)) > 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        expect_movie("time limit", limited, folder, 1.5, ["VP8", "Opus"], 0.3)
        expect_movie("second press", pressed, folder, pressed_for, ["VP8"], 0.5)
        left = sorted(os.listdir(folder))
        if left != sorted(os.path.basename(u) for u in (limited, pressed)):
            raise Failure("the cancelled movie was not removed: %r" % left)
        late = [l for l in run.log if l.startswith("e2e: capture cancelled") and l != "e2e: capture cancelled recording"]
        if late:
            raise Failure("the cancelled movie was answered: %r" % late)
        # No capture view is open now: the buttons are refused.
        expect_sim(suite, data + ["shutter"], 1)
    finally:
        run.cleanup()



def case_push_states(suite):
    run, data = push_app(suite, {"permissions": {"notifications": "authorized"}})
    try:
        registration = wait_for_events(run, PUSH_REGISTRATION, 1)[0]
        token = registration.get("registrationId", "")
        if registration.get("registrationType") != "APNS" or len(token) != 64 or token.strip("0123456789abcdef"):
            raise Failure("registration %r" % registration)
        run.wait_for_line('e2e: push permission {"isEnabled":true}', 10)

        # Active: delivered at once as a foreground notification, nothing shown by the device.
        alert = {"aps": {"alert": {"title": "T", "body": "B", "subtitle": "S"}, "badge": 3}, "notId": 7}
        expect_sim(suite, data + ["push", payload_file(suite, alert)])
        first = wait_for_events(run, PUSH_NOTIFICATION, 1)[0]
        expect_fields("foreground push", first, {"title": "T", "message": "B", "count": 3})
        expect_fields("foreground push data", first["additionalData"],
                      {"subtitle": "S", "notId": 7, "foreground": True, "coldstart": False})
        if any(l.startswith("velum-sim: notification ") for l in run.log):
            raise Failure("the device showed a notification the active app took itself")

        # Background: the device shows it with its category's buttons; the page hears of it on activation.
        expect_sim(suite, data + ["background"])
        shaded = {"aps": {"alert": "in the shade", "category": "invite"}, "notId": "8"}
        expect_sim(suite, data + ["push", payload_file(suite, shaded)])
        run.wait_for_line('velum-sim: notification "" "in the shade" "Accept" "Decline"', 10)
        time.sleep(0.7)
        if len(push_events(run, PUSH_NOTIFICATION)) != 1:
            raise Failure("a background notification reached the page before the app became active")
        expect_sim(suite, data + ["foreground"])
        second = wait_for_events(run, PUSH_NOTIFICATION, 2)[1]
        expect_fields("background push", second, {"message": "in the shade"})
        expect_fields("background push data", second["additionalData"],
                      {"foreground": False, "coldstart": False, "notId": "8", "category": "invite"})

        # Silent in the background: delivered at once; finish ends it once, 0.1 s later.
        expect_sim(suite, data + ["background"])
        silent = {"aps": {"content-available": "1"}, "notId": 9, "data": "x"}
        expect_sim(suite, data + ["push", payload_file(suite, silent)])
        third = wait_for_events(run, PUSH_NOTIFICATION, 3)[2]
        expect_fields("silent push data", third["additionalData"],
                      {"content-available": "1", "foreground": False, "data": "x"})
        run.wait_for_line("e2e: push finished 9", 10)
        run.wait_for_line("velum-sim: background fetch newData", 10)
        expect_sim(suite, data + ["foreground"])

        # A tap on a button while active: at once, with its action.
        expect_sim(suite, data + ["tap", payload_file(suite, shaded), "--action", "accept"])
        fourth = wait_for_events(run, PUSH_NOTIFICATION, 4)[3]
        expect_fields("tap while active", fourth["additionalData"],
                      {"actionCallback": "accept", "foreground": False, "coldstart": False})
        # A button the category does not have is refused.
        _, err = expect_sim(suite, data + ["tap", payload_file(suite, shaded), "--action", "nope"], 1)
        if "no action" not in err:
            raise Failure("tap on an unknown button: %r" % err)

        # Every activation registers again (the same token); a token change is a new one.
        before = len(push_events(run, PUSH_REGISTRATION))
        if any(r["registrationId"] != token for r in push_events(run, PUSH_REGISTRATION)):
            raise Failure("the token changed by itself: %r" % push_events(run, PUSH_REGISTRATION))
        expect_sim(suite, data + ["push-token"])
        if wait_for_events(run, PUSH_REGISTRATION, before + 1)[before]["registrationId"] == token:
            raise Failure("push-token kept the token %r" % token)

        # Bad input is refused by the device, never delivered.
        for bad, needle in [("[1, 2]", "not a JSON object"), ("{oops", "not JSON")]:
            path = os.path.join(suite.tempdir(), "bad.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(bad)
            _, err = expect_sim(suite, data + ["push", path], 1)
            if needle not in err:
                raise Failure("push of %r: %r" % (bad, err))

        # The permission store: a denial shows on the next activation.
        out, _ = expect_sim(suite, data + ["privacy", "deny", "notifications"])
        if out.strip() != "denied":
            raise Failure("privacy deny answered %r" % out)
        expect_sim(suite, data + ["privacy", "grant", "teleport"], 1)  # a name the store does not know
        expect_sim(suite, data + ["background"])
        expect_sim(suite, data + ["foreground"])
        run.wait_for_line('e2e: push permission {"isEnabled":false}', 10)

        # One fetch result for the notification put in the shade, one for the silent push's finish.
        if len(push_events(run, PUSH_NOTIFICATION)) != 4 or run.log.count("e2e: push finished 9") != 1 \
                or run.log.count("velum-sim: background fetch newData") != 2:
            raise Failure("notifications or completions arrived more than once%s" % run.describe())
        bad = [l for l in run.log if l.startswith(("e2e: page error", "e2e: push error", "ERROR"))]
        if bad:
            raise Failure("the page or the shell reported: %r" % bad)
    finally:
        run.cleanup()


def case_push_cold_start(suite):
    payload = {"aps": {"alert": {"title": "Wake", "body": "up"}, "category": "invite"}, "notId": 11}
    run, data = push_app(suite, {"permissions": {"notifications": "notDetermined"},
                                 "dialogs": [{"button": "Allow"}],
                                 "launchNotification": {"payload": payload}})
    try:
        # Not determined: asked once with the shell's dialog, then registered.
        run.wait_for_line('velum-sim: dialog "\u201ce2e push\u201d Would Like to Send You Notifications" '
                          '"Notifications may include alerts, sounds and icon badges." -> "Allow"', 10)
        wait_for_events(run, PUSH_REGISTRATION, 1)
        cold = wait_for_events(run, PUSH_NOTIFICATION, 1)[0]
        expect_fields("cold start", cold, {"title": "Wake", "message": "up"})
        expect_fields("cold start data", cold["additionalData"],
                      {"coldstart": True, "foreground": False, "notId": 11})
        if "actionCallback" in cold["additionalData"]:
            raise Failure("a tap that opened the app carries its action: %r" % cold)
        prefs = json.load(open(os.path.join(run.data_dir, "Library", "Permissions.json"), encoding="utf-8"))
        if prefs.get("notifications") != "authorized":
            raise Failure("the permission store holds %r" % prefs)
        run.wait_for_line("velum-sim: notification response completed", 10)
    finally:
        run.cleanup()



# --- geolocation on the simulated device ---------------------------------------

GEO_WATCH = "e2e: watch position "


def geo_lines(run, prefix):
    """The JSON after `prefix` of every page line that starts with it, in order."""
    return [json.loads(l[len(prefix):]) for l in run.log if l.startswith(prefix)]


def expect_coords(what, position, want):
    coords = position.get("coords", {})
    wrong = {k: (coords.get(k), v) for k, v in want.items() if coords.get(k) != v}
    if wrong:
        raise Failure("%s: (got, expected) %r in %r" % (what, wrong, position))


def case_geolocation(suite):
    run = AppRun(suite.velum, ["run", suite.bundle("geolocation"), "--headless", "--quit-after", "300"]
                 + suite.scenario({"permissions": {"location": "notDetermined"},
                                   "dialogs": [{"button": "Allow While Using App"}],
                                   "position": {"latitude": 48.8584, "longitude": 2.2945, "accuracy": 12}}))
    data = ["--data-dir", run.data_dir]
    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: ready", 30)
        # Not determined: asked once; the request and the watch share the first fix.
        run.wait_for_line('velum-sim: dialog "Allow \u201ce2e geolocation\u201d to use your location?" '
                          '"To show where you are." -> "Allow While Using App"', 10)
        once = wait_for_events(run, "e2e: once position ", 1)[0]
        expect_coords("first fix", once, {"latitude": 48.8584, "longitude": 2.2945, "accuracy": 12,
                                          "altitude": None, "heading": None, "speed": None})
        if abs(once["timestamp"] - time.time() * 1000) > 120000:
            raise Failure("the fix's timestamp is not in milliseconds of now: %r" % once)
        wait_for_events(run, GEO_WATCH, 1)
        prefs = json.load(open(os.path.join(run.data_dir, "Library", "Permissions.json"), encoding="utf-8"))
        if prefs.get("location") != "whenInUse":
            raise Failure("the permission store holds %r" % prefs)

        # The device moves: the watch hears it, with every value given.
        expect_sim(suite, data + ["location", "51.5007", "-0.1246", "8", "35", "90", "1.5"])
        moved = wait_for_events(run, GEO_WATCH, 2)[1]
        expect_coords("moved", moved, {"latitude": 51.5007, "longitude": -0.1246, "accuracy": 8, "altitude": 35,
                                       "altitudeAccuracy": 8, "heading": 90, "speed": 1.5})
        # Places that do not exist are refused and reach nobody.
        for bad, needle in [(["91", "0"], "latitude"), (["0", "-180.5"], "longitude"), (["0", "0", "-1"], "accuracy"),
                            (["north", "0"], "number")]:
            _, err = expect_sim(suite, data + ["location"] + bad, 2 if bad[0] == "north" else 1)
            if needle not in err:
                raise Failure("location %r: %r" % (bad, err))
        # A failure reaches the watch, which lives on for the next fix.
        expect_sim(suite, data + ["location-error", "unavailable"])
        error = wait_for_events(run, "e2e: watch error ", 1)[0]
        if error.get("code") != 2 or not error.get("known"):
            raise Failure("watch error %r" % error)
        expect_sim(suite, data + ["location", "-33.8568", "151.2153"])
        expect_coords("after the error", wait_for_events(run, GEO_WATCH, 3)[2],
                      {"latitude": -33.8568, "longitude": 151.2153, "accuracy": 5})
        expect_sim(suite, data + ["location-error", "lost"], 1)
        if len(geo_lines(run, GEO_WATCH)) != 3 or len(geo_lines(run, "e2e: once position ")) != 1:
            raise Failure("answers arrived more than once%s" % run.describe())
    finally:
        run.cleanup()

    # A denied permission: both the request and the watch get code 1.
    denied = suite.run_bundle(suite.bundle("geolocation"), extra=suite.scenario(
        {"permissions": {"location": "denied"}, "position": {"latitude": 1, "longitude": 2}}))
    expect_once(denied, 'e2e: once error {"code":1,"message":"","known":true}')
    # Every refused start tells every watch, so the watch may hear it twice.
    if 'e2e: watch error {"code":1,"message":"","known":true}' not in denied.log:
        raise Failure("the watch was not told of the denial%s" % denied.describe())
    bad = [l for l in denied.log if l.startswith(("e2e: page error", "velum-sim: dialog"))]
    if bad:
        raise Failure("denied run: %r" % bad)

# --- quick actions and force touch ---------------------------------------------

def case_quick_actions(suite):
    bundle = suite.bundle("quickactions")
    app_args = ["run", bundle, "--headless", "--device", "sim", "--quit-after", "300"]
    # Installed for a user of its own, and run with its default data
    # directory: the desktop entry follows the quick actions the page sets.
    env = headless_env()
    env["XDG_DATA_HOME"] = suite.tempdir()
    entry = os.path.join(env["XDG_DATA_HOME"], "applications", "org.velum.app.desktop")
    run = AppRun(suite.velum, app_args, env)
    run.data_dir = os.path.join(env["XDG_DATA_HOME"], "velum", "org.velum.app")
    data = ["--data-dir", run.data_dir]
    pressed = 'e2e: pressed {"type":"%s","title":"%s","subtitle":"%s"}'
    installed = subprocess.run([suite.velum, "install", bundle], capture_output=True, text=True, env=env, timeout=60)
    if installed.returncode != 0 or installed.stdout.strip() != entry:
        raise Failure("velum install: %s %r %r" % (installed.returncode, installed.stdout, installed.stderr))
    try:
        # Picked at a cold start: held until the page is ready. The app had set
        # no quick actions yet, so the title and subtitle are missing.
        run.start(run.app_args() + ["--action", "compose"])
        run.wait_for_line("e2e: configured", 30)
        run.wait_for_line(pressed % ("compose", "(null)", "(null)"), 10)
        expect_once(run, "e2e: available true")
        run.wait_for_line("velum: updated the quick actions of " + entry, 10)
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        if "Actions=compose;search;" not in text or "[Desktop Action search]\nName=Search\n" not in text:
            raise Failure("the installed entry did not follow the quick actions:\n" + text)

        # Picked from the simulated launcher: the title and subtitle the page set.
        expect_sim(suite, data + ["quick-action", "search"])
        run.wait_for_line(pressed % ("search", "Search", 'All \\"notes\\"'), 10)

        # A second run of the same data directory hands its action and URL over and ends.
        second = AppRun(suite.velum, app_args)
        try:
            second.start(run.app_args() + ["--action", "compose", "e2eqa://item/7"])
            if second.wait(30) != 0:
                raise Failure("the second run ended with %s: %s" % (second.returncode, second.stderr))
        finally:
            second.cleanup()
        run.wait_for_line(pressed % ("compose", "New note", "(null)"), 10)
        run.wait_for_line("e2e: open e2eqa://item/7", 10)
        run.wait_for_line("velum: handed over to the app already running with " + run.data_dir, 10)

        # Firm presses reach the watcher, a light one does not. (Once a second
        # at most is the unit test's: two `velum sim` runs may be a second apart.)
        expect_sim(suite, data + ["force-touch", "10", "20", "0.5"])
        expect_sim(suite, data + ["force-touch", "10", "20", "0.9"])
        run.wait_for_line("e2e: force 90 10 20", 10)
        _, err = expect_sim(suite, data + ["force-touch", "1", "1", "1.5"], 1)
        if "between 0 and 1" not in err:
            raise Failure("pressure 1.5: stderr %r" % err)
        forces = [l for l in run.log if l.startswith("e2e: force ")]
        if forces != ["e2e: force 90 10 20"]:
            raise Failure("force events %r, expected one" % forces)
        bad = [l for l in run.log if "FAIL" in l or "page error" in l]
        if bad:
            raise Failure("the page reported %r" % bad)
    finally:
        run.cleanup()


# --- velum test: page tests on the simulated device ---------------------------

def velum_test(suite, args, timeout=180):
    """Runs `velum test ARGS` to its end; returns (status, stdout, stderr, seconds)."""
    run = AppRun(suite.velum, ["test"] + list(args))
    try:
        t0 = time.monotonic()
        run.start([])
        rc = run.wait(timeout)
        return rc, run.stdout, run.stderr, time.monotonic() - t0
    finally:
        run.cleanup()


def tap_cases(stdout):
    """[(passed, number, description)] of the TAP lines, checking the numbering."""
    cases = []
    for line in stdout.splitlines():
        for prefix, passed in (("ok ", True), ("not ok ", False)):
            if line.startswith(prefix):
                number, _, description = line[len(prefix):].partition(" - ")
                cases.append((passed, int(number), description))
    if [n for _, n, _ in cases] != list(range(1, len(cases) + 1)):
        raise Failure("TAP cases are not numbered 1..N: %r" % stdout)
    return cases


def read_junit(path):
    import xml.etree.ElementTree as ET
    suite = ET.parse(path).getroot().find("testsuite")
    return {case.get("name"): case.find("failure") for case in suite.findall("testcase")}, suite


def case_page_tests_demo(suite):
    junit = os.path.join(suite.tempdir(), "demo.xml")
    rc, out, err, _ = velum_test(suite, [os.path.join(suite.source, "examples", "demo"), "--junit", junit])
    cases = tap_cases(out)
    failed = [d for passed, _, d in cases if not passed]
    if rc != 0 or failed or len(cases) < 6:
        raise Failure("velum test examples/demo: status %s, failed %r\nstdout: %s\nstderr tail: %s"
                      % (rc, failed, out, err[-2000:]))
    if not out.startswith("TAP version 13\n") or out.splitlines()[-1] != "1..%d" % len(cases):
        raise Failure("not a complete TAP stream: %r" % out)
    names = [d for _, _, d in cases]
    for needle in ("Send again", "Document events", "Navigation and dialogs"):
        if not any(needle in n for n in names):
            raise Failure("no case about %r among %r" % (needle, names))
    results, node = read_junit(junit)
    if sorted(results) != sorted(names) or node.get("failures") != "0" or any(f is not None for f in results.values()):
        raise Failure("JUnit report differs from TAP: %r" % results)


def case_page_tests_failing(suite):
    junit = os.path.join(suite.tempdir(), "failing.xml")
    rc, out, err, _ = velum_test(suite, [suite.bundle("pagetests"), "--junit", junit])
    if rc != 1:
        raise Failure("a failing case gave status %s\nstdout: %s" % (rc, out))
    cases = tap_cases(out)
    expected = [(True, 1, "adds up"), (False, 2, "fails \\# on purpose <&>"), (True, 3, "unknown verb refused")]
    if cases != expected:
        raise Failure("TAP cases %r, expected %r\nstdout: %s" % (cases, expected, out))
    if '    expected "4"\n    got 5\n' not in out:
        raise Failure("the failing case's details are not in its YAML block: %r" % out)
    if "velum test: 2 passed, 1 failed" not in err:
        raise Failure("no summary on stderr: %r" % err[-2000:])
    results, node = read_junit(junit)
    failure = results.get("fails # on purpose <&>")
    if failure is None or failure.text != 'expected "4"\ngot 5' or node.get("failures") != "1":
        raise Failure("JUnit does not carry the failing case: %r" % results)


def case_page_tests_timeout(suite):
    rc, out, err, seconds = velum_test(suite, [suite.bundle("pagetests"), "--page", "silent.html", "--timeout", "3"])
    reason = "the page did not call velum.test.done() within 3 s"
    if rc != 1 or "Bail out! " + reason not in out or "velum test: " + reason not in err:
        raise Failure("status %s\nstdout: %s\nstderr tail: %s" % (rc, out, err[-2000:]))
    if tap_cases(out) != [(True, 1, "reported before the silence")]:
        raise Failure("the case reported before the timeout is missing: %r" % out)
    if seconds > 3 + HANG_GRACE / 2:
        raise Failure("the run went on for %.1f s after a 3 s timeout" % seconds)


def case_page_tests_refusals(suite):
    bundle = suite.bundle("pagetests")
    expect_usage_error(suite, ["test", bundle, "--page", "missing.html"], ["test page not found", "missing.html"], 1)
    expect_usage_error(suite, ["test", bundle, "--page", "../config.xml"], ["under www/", "../config.xml"], 1)
    expect_usage_error(suite, ["test", bundle, "--timeout", "0"], ["--timeout"], 2)
    expect_usage_error(suite, ["test", bundle, "--watch"], ["--watch"], 2)


# --- WebDriver: velum webdriver and run --automation -------------------------

def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, timeout):
    import socket
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise Failure("velum webdriver exited (status %s) before listening" % proc.returncode)
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)
    raise Failure("nothing listens on port %d after %s s" % (port, timeout))


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def raw_webdriver_error(port, session, path):
    """The W3C error code of POST /session/SESSION/PATH, or None when it succeeds."""
    import urllib.error
    import urllib.request
    request = urllib.request.Request("http://127.0.0.1:%d/session/%s%s" % (port, session, path), data=b"{}",
                                     method="POST", headers={"Content-Type": "application/json"})
    try:
        urllib.request.urlopen(request, timeout=30).read()
        return None
    except urllib.error.HTTPError as e:
        return json.loads(e.read())["value"]["error"]


def velum_options(velum, bundle, data_dir, log):
    """Selenium's own WebKitGTK options, as a user writes them. They add the legacy "version" and
    "platform", which WebKitWebDriver refuses, and lack "--automation": velum webdriver fixes both."""
    from selenium import webdriver
    options = webdriver.WebKitGTKOptions()
    options.binary_location = velum
    for arg in ["run", bundle, "--device", "sim", "--data-dir", data_dir, "--log", log]:
        options.add_argument(arg)
    return options


def case_webdriver_selenium(suite):
    try:
        from selenium import webdriver
        from selenium.common.exceptions import WebDriverException
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        raise Failure("python3-selenium is not installed (scripts/install-deps.sh installs it)")
    scratch = suite.tempdir()
    port = free_port()
    with open(os.path.join(scratch, "out"), "wb") as out, open(os.path.join(scratch, "err"), "wb") as err:
        server = subprocess.Popen([suite.velum, "webdriver", "--port", str(port)], stdout=out, stderr=err,
                                  env=headless_env(), stdin=subprocess.DEVNULL, start_new_session=True)
    seen = set()
    driver = None
    try:
        wait_for_port(port, server, 30)
        demo = os.path.join(suite.source, "examples", "demo")
        log = os.path.join(scratch, "velum.log")
        driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port,
                                  options=velum_options(suite.velum, demo, os.path.join(scratch, "data"), log))
        seen.update(descendants(server.pid))
        if driver.capabilities.get("browserName") != "Velum Demo":
            raise Failure("the session's browser is %r, not the app" % driver.capabilities.get("browserName"))
        state = lambda: driver.find_element(By.ID, "card-echo").get_attribute("data-state")
        WebDriverWait(driver, 20).until(lambda d: state() == "ok")
        driver.execute_script("document.getElementById('echo-answer').textContent = 'cleared'")
        button = driver.find_element(By.ID, "echo-again")
        try:
            button.click()
        except WebDriverException:
            # Debian 12's WebKitGTK 6.0 is built without WebDriver's simulated
            # input (only its 4.1 build has it): a click answers "unsupported
            # operation", which Selenium 4.8 reports without its text. The
            # page's own click() then does what the user would.
            error = raw_webdriver_error(port, driver.session_id, "/element/%s/click" % button.id)
            if error != "unsupported operation":
                raise Failure("the click failed with %r" % error)
            driver.execute_script("arguments[0].click()", button)
        WebDriverWait(driver, 20).until(
            lambda d: d.find_element(By.ID, "echo-answer").text != "cleared" and state() == "ok")
        rtt = driver.find_element(By.ID, "echo-rtt").text
        try:
            float(rtt)
        except ValueError:
            raise Failure("the round-trip figure reads %r" % rtt)
        shot = os.path.join(scratch, "shot.png")
        with open(shot, "wb") as f:
            f.write(driver.get_screenshot_as_png())
        expect_screenshot_not_blank(shot)
        driver.get("app://localhost/about.html")
        if "About" not in driver.title:
            raise Failure("navigating to about.html shows %r" % driver.title)
        # A window the driver opens is a view of its own, closed by the driver;
        # the app's window stays.
        main = driver.current_window_handle
        driver.switch_to.new_window("window")
        if len(driver.window_handles) != 2:
            raise Failure("after New Window the driver sees %r" % driver.window_handles)
        driver.close()
        driver.switch_to.window(main)
        if driver.window_handles != [main] or "About" not in driver.title:
            raise Failure("closing the new window left %r, title %r" % (driver.window_handles, driver.title))
        seen.update(descendants(server.pid))
        driver.quit()
        driver = None
        # The app ends with the session; the driver and its display stay for the next one.
        deadline = time.monotonic() + 20
        apps = lambda: [p for p in descendants(server.pid) if alive(p) and b"--automation" in
                        open("/proc/%d/cmdline" % p, "rb").read()]
        while apps() and time.monotonic() < deadline:
            time.sleep(0.2)
        if apps():
            raise Failure("the app is still running after the session ended: %r" % apps())
        server.send_signal(signal.SIGTERM)
        rc = server.wait(30)
        left = [p for p in seen if alive(p)]
        if rc != 0 or left:
            raise Failure("velum webdriver: status %s, still running: %r" % (rc, left))
    finally:
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        kill_group(server)


def case_webdriver_refusals(suite):
    expect_usage_error(suite, ["run", suite.bundle("bridge"), "--headless", "--automation"],
                       ["--automation", "AllowAutomation", "config.xml"], 1)
    expect_usage_error(suite, ["webdriver", "--port", "70000"], ["--port", "70000"], 2)


# --- native dialogs and the beep --------------------------------------------

def case_notification_dialogs(suite):
    """Dialogs answered through `velum sim dialog`, one after another, and the beep's cap."""
    run = AppRun(suite.velum, ["run", suite.bundle("notification"), "--headless", "--device", "sim",
                               "--quit-after", "120"])
    data = ["--data-dir", run.data_dir]
    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: ready", 30)
        for answer in [["Fine"], ["Archive"], ["OK", "Ada L\u00f6velace"], ["Cancel"], ["OK"]]:
            expect_sim(suite, data + ["dialog"] + answer)
        expect_sim(suite, data + ["open-url", "e2enotify://go"])
        run.wait_for_line("e2e: done", 30)
        for check in ["alert", "confirm", "prompt", "queued", "bad labels", "beep"]:
            expect_page_ok(run, "e2e: %s ok" % check)
        shown = [l for l in run.log if l.startswith("velum-sim: dialog ")]
        expected = ['velum-sim: dialog "%s" "%s" -> "%s"' % t for t in [
            ("Notes", "Saved.", "Fine"), ("Notes", "Delete the note?", "Archive"), ("Notes", "Your name?", "OK"),
            ("Queue", "First of two", "Cancel"), ("Queue", "Second of two", "OK")]]
        if shown != expected:
            raise Failure("dialogs shown:\n      %s\n    expected:\n      %s%s"
                          % ("\n      ".join(shown), "\n      ".join(expected), run.describe()))
        beeps = [l for l in run.log if l.startswith("velum-sim: beep ")]
        if beeps != ["velum-sim: beep 3", "velum-sim: beep 10"]:
            raise Failure("beeps played: %r, expected 3 then the cap of 10%s" % (beeps, run.describe()))
    finally:
        run.cleanup()


# --- text to speech ----------------------------------------------------------

def case_tts(suite):
    """espeak-ng through GStreamer on the desktop device (a silent output where there is no sound card)."""
    run = AppRun(suite.velum, ["run", suite.bundle("tts"), "--headless", "--quit-after", "120"])
    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: done", 60)
        for check in ["speak", "interrupt", "stop", "unknown locale"]:
            expect_page_ok(run, "e2e: %s ok" % check)
    finally:
        run.cleanup()


# ---------------------------------------------------------------------------
# Connectivity
# ---------------------------------------------------------------------------

def case_connection_changes(suite):
    run = AppRun(suite.velum, ["run", suite.bundle("connection"), "--headless", "--quit-after", "300"]
                 + suite.scenario({"network": "4g"}))
    data = ["--data-dir", run.data_dir]
    try:
        run.start(run.app_args())
        run.wait_for_line("e2e: connection ready 4g", 30)
        expect_sim(suite, data + ["network", "none"])
        run.wait_for_line("e2e: connection offline", 10)
        expect_sim(suite, data + ["network", "none"])  # no change: nothing reaches the page
        expect_sim(suite, data + ["network", "wifi"])
        run.wait_for_line("e2e: connection online", 10)
        _, err = expect_sim(suite, data + ["network", "6g"], 1)
        if "unknown network" not in err:
            raise Failure("refused network word: stderr %r" % err)
        lines = [l for l in run.log if l.startswith("e2e: connection") or l.startswith("e2e: page error")]
        expected = ["e2e: connection ready 4g", "e2e: connection change none", "e2e: connection offline",
                    "e2e: connection change wifi", "e2e: connection online"]
        if lines != expected:
            raise Failure("the page saw %r, expected %r" % (lines, expected))
    finally:
        run.cleanup()


# ---------------------------------------------------------------------------
# Permission diagnostics
# ---------------------------------------------------------------------------

def case_diagnostics_camera(suite):
    run = AppRun(suite.velum, ["run", suite.bundle("diagnostic"), "--headless", "--quit-after", "300"]
                 + suite.scenario({"permissions": {"camera": "authorized", "location": "denied"}}))
    data = ["--data-dir", run.data_dir]
    try:
        run.start(run.app_args())
        # Decided permissions answer at once: no dialog, and the location request does not wait.
        run.wait_for_line("e2e: diagnostic camera authorized true true true location denied_always", 30)
        expect_sim(suite, data + ["background"])
        out, _ = expect_sim(suite, data + ["privacy", "deny", "camera"])
        if out.strip() != "denied":
            raise Failure("privacy deny camera printed %r" % out)
        expect_sim(suite, data + ["foreground"])
        run.wait_for_line("e2e: diagnostic camera denied_always false false false location denied_always", 10)
        dialogs = [l for l in run.log if l.startswith("velum-sim: dialog")]
        failures = [l for l in run.log if l.startswith("e2e: diagnostic FAIL") or l.startswith("e2e: page error")]
        if dialogs or failures:
            raise Failure("expected no dialog and no failure, found %r%s" % (dialogs + failures, run.describe()))
        _, err = expect_sim(suite, data + ["privacy", "grant", "teleport"], 1)
        if "unknown permission" not in err or "reminders" not in err:
            raise Failure("unknown permission name: stderr %r" % err)
    finally:
        run.cleanup()


CASES = [
    ("command answered", case_command_answered),
    ("keep-callback stream", case_keep_callback_stream),
    ("binary both ways", case_binary_both_ways),
    ("background result", case_background_result),
    ("reply and plain channels", case_reply_and_plain_channels),
    ("batch path", case_batch_path),
    ("globalization in two locales", case_globalization_in_two_locales),
    ("missing plugin and action", case_missing_plugin_and_action),
    ("document events from signals", case_document_events_from_signals),
    ("velum sim: lifecycle, open-url, state, refusals", case_sim_control),
    ("splash cover and status strip: screenshots at start, after the fade, overlay and inset", case_splash_and_status_strip),
    ("app scheme without a navigation filter shows its start page", case_app_scheme_without_filter),
    ("storage through the bridge", case_storage_through_the_bridge),
    ("command line", case_command_line),
    ("screenshot", case_screenshot),
    ("demo bundle", case_demo_bundle),
    ("demo: navigation and dialogs", case_demo_navigation_and_dialogs),
    ("scheme: start page, 404, content types", case_scheme_responses),
    ("scheme: upper-case MP3 as media", case_scheme_media),
    ("scheme: /_app_file_ outside the bundle", case_scheme_app_file),
    ("scheme: climbing out refused", case_scheme_dotdot),
    ("scheme: XMLHttpRequest", case_scheme_xhr),
    ("scheme: a plugin takes a request over", case_scheme_takeover),
    ("navigation allowed, handed over, refused", case_navigation_policy),
    ("bridge after a navigation", case_channel_after_navigation),
    ("dialogs answered by script", case_dialogs),
    ("new window opened and closed", case_new_window),
    ("cookies set and read back", case_cookies),
    ("reload after the web process is killed", case_reload_after_web_process_killed),
    ("files: the file API in a page, a photo of the device", case_files),
    ("files: preview and open-with answered by the device", case_file_opener),
    ("http: GET, JSON POST, 404 and multipart XHR against a local server", case_http),
    ("browser: in-app browser events, injection, beforeload, sheet", case_browser),
    ("create: a new app runs at once; refusals", case_create),
    ("run --watch: saves reload the page, bursts coalesce", case_watch),
    ("package: the app's and the shell's .deb, lintian, run from a scratch root", case_packages),
    ("connection: velum sim network none then wifi reach the page", case_connection_changes),
    ("diagnostics: a granted and a denied camera", case_diagnostics_camera),
    ("push: register, foreground, background, silent with finish, tap, token, privacy", case_push_states),
    ("push: a tap that starts the app, asked for permission once", case_push_cold_start),
    ("camera: Base64 and file pictures shown, a library pick, refusals, a denied camera, cleanup", case_camera),
    ("capture view: movies stopped by the time limit and by the shutter, a cancel, a screenshot", case_capture_movies),
    ("geolocation: a watch moved by velum sim, errors, a denied permission", case_geolocation),
    ("quick actions: cold start, sim, handed over by a second run; force touch", case_quick_actions),
    ("velum test: the demo's own page tests pass, TAP and JUnit", case_page_tests_demo),
    ("velum test: a failing case is named and fails the run", case_page_tests_failing),
    ("velum test: a page that never says done ends at the timeout", case_page_tests_timeout),
    ("velum test: refusals", case_page_tests_refusals),
    ("webdriver: selenium drives the demo, clicks, reads, screenshots, quits", case_webdriver_selenium),
    ("webdriver: --automation refused without AllowAutomation; bad port", case_webdriver_refusals),
    ("notification: dialogs answered by velum sim dialog, one after another; beeps", case_notification_dialogs),
    ("tts: speak answered when spoken, interrupted by the next, stop, unknown locale", case_tts),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--velum", required=True, help="path to the velum binary")
    parser.add_argument("--source", required=True, help="source directory (holds examples/ and tests/e2e/bundles/)")
    parser.add_argument("-k", dest="only", help="run only cases whose name contains this text")
    options = parser.parse_args()

    velum = os.path.abspath(options.velum)
    selected = [(name, case) for name, case in CASES if not options.only or options.only in name]
    if not os.access(velum, os.X_OK):
        print("FAIL  velum binary not found or not executable: %s" % velum)
        print("0 passed, %d failed" % len(selected))
        return 1

    suite = Suite(velum, os.path.abspath(options.source))
    passed = failed = expected = 0
    started = time.monotonic()
    try:
        for name, case in selected:
            t0 = time.monotonic()
            try:
                case(suite)
            except ExpectedFailure as e:
                expected += 1
                print("XFAIL %s: %s" % (name, e), flush=True)
                continue
            except Failure as e:
                failed += 1
                print("FAIL  %s: %s" % (name, e), flush=True)
                continue
            except Exception:  # a fault in the harness itself still counts against the run
                failed += 1
                print("FAIL  %s: harness error\n%s" % (name, traceback.format_exc()), flush=True)
                continue
            passed += 1
            print("PASS  %s (%.1f s)" % (name, time.monotonic() - t0), flush=True)
    finally:
        suite.cleanup()
    if expected:
        print("%d expected failure(s), see XFAIL above" % expected)
    print("total %.1f s" % (time.monotonic() - started))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
