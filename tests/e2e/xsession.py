"""A private desktop for driving the editor: Xvfb, openbox, a session bus
with the accessibility bus behind it, and helpers that read the windows the
way a screen reader does and type the way a user does."""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings

SKIP = 77   # ctest's SKIP_RETURN_CODE for these tests

DEFAULT_TIMEOUT = 20.0


class NoXServer(Exception):
    """No X server could be started here: the suite is skipped, not failed."""


def poll(what, probe, timeout=DEFAULT_TIMEOUT, interval=0.05, seen=None):
    """Returns the first true result of probe(); fails after timeout with
    the last result, or what seen() tells, so the message says what was
    there instead."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
        except Exception as error:   # the widget tree changes under us
            last = error
        else:
            if last:
                return last
        if time.monotonic() > deadline:
            if seen is not None:
                try:
                    last = seen()
                except Exception as error:
                    last = error
            raise AssertionError(f"timed out waiting for {what}; seen instead: {last!r}")
        time.sleep(interval)
        interval = min(interval * 1.5, 0.25)


def _read_line(fd, timeout, what):
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TimeoutError(f"{what} did not answer within {timeout} s")
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


class Session:
    """Starts everything in its own process group and ends every group it
    started, also when a test fails half-way."""

    def __init__(self, width=2560, height=1600):
        self.width, self.height = width, height
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="kartolin-e2e-")
        self.env = {}

    # -- start and stop ----------------------------------------------------

    def _spawn(self, argv, name, **kwargs):
        log = open(os.path.join(self.root, name + ".log"), "wb")
        # A runner killed on timeout cannot clean up: the kernel ends its
        # children then (and the bus's services follow their bus).
        process = subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--", *argv],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True, **kwargs)
        log.close()
        self.processes.append(process)
        return process

    def log(self, name):
        try:
            with open(os.path.join(self.root, name + ".log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        for sub in ("run", "config", "cache", "data", "home"):
            os.mkdir(os.path.join(self.root, sub), 0o700)
        base = {k: v for k, v in os.environ.items()
                if k in ("PATH", "LD_LIBRARY_PATH", "TMPDIR")}
        base.update(
            HOME=os.path.join(self.root, "home"),
            XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
            XDG_CONFIG_HOME=os.path.join(self.root, "config"),
            XDG_CACHE_HOME=os.path.join(self.root, "cache"),
            XDG_DATA_HOME=os.path.join(self.root, "data"),
            LANG="pl_PL.UTF-8",
            # Marks every process of this session, also those the bus starts.
            KARTOLIN_E2E_SESSION=self.root,
        )

        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise NoXServer("Xvfb is not installed")
        reader, writer = os.pipe()
        try:
            server = self._spawn([xvfb, "-displayfd", str(writer), "-nolisten", "tcp", "-noreset",
                                  "-screen", "0", f"{self.width}x{self.height}x24"],
                                 "xvfb", pass_fds=(writer,), env=base)
            os.close(writer)
            writer = -1
            try:
                display = _read_line(reader, 15, "Xvfb")
            except TimeoutError as error:
                raise NoXServer(f"{error}: {self.log('xvfb').strip()[-300:]}")
            if not display:
                raise NoXServer(f"Xvfb exited ({server.poll()}): {self.log('xvfb').strip()[-300:]}")
        finally:
            os.close(reader)
            if writer >= 0:
                os.close(writer)
        base["DISPLAY"] = ":" + display
        # A Polish keyboard, as the users have: its letters come with AltGr
        # instead of keys remapped on the fly, which a program can misread.
        subprocess.run(["setxkbmap", "-layout", "pl"], env=base, check=True, timeout=15,
                       stdout=subprocess.DEVNULL)

        reader, writer = os.pipe()
        try:
            self._spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={writer}"],
                        "dbus", pass_fds=(writer,), env=base)
            os.close(writer)
            writer = -1
            base["DBUS_SESSION_BUS_ADDRESS"] = _read_line(reader, 15, "dbus-daemon")
        finally:
            os.close(reader)
            if writer >= 0:
                os.close(writer)

        self._spawn(["openbox", "--sm-disable"], "openbox", env=base)
        self.env = base
        poll("the window manager", self._window_manager_running, timeout=15)
        self.reader = ScreenReader(base)

    def _window_manager_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                             capture_output=True, text=True, timeout=5).stdout
        return "window id" in out

    def stop(self):
        # The newest first: the program before the bus and the server it uses.
        for process in reversed(self.processes):
            _end_group(process)
        self.processes.clear()
        # The bus's services (the accessibility bus and its registry) run in
        # sessions of their own; they carry the session's mark.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            left = _marked_processes(self.root)
            for pid in left:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while left and time.monotonic() < deadline:
                time.sleep(0.05)
                left = _marked_processes(self.root)
        shutil.rmtree(self.root, ignore_errors=True)

    # -- the program -------------------------------------------------------

    def launch(self, argv, extra_env=None, cwd=None):
        env = dict(self.env)
        # No desktop here asks for accessibility, so the program is told to.
        env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.update(extra_env or {})
        return self._spawn(argv, "program-%d" % len(self.processes), env=env, cwd=cwd)

    def end(self, process):
        _end_group(process)
        if process in self.processes:
            self.processes.remove(process)

    # -- the keyboard ------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=30)

    def xdotool_output(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=30,
                              capture_output=True, text=True).stdout

    def xprop(self, window, prop):
        return subprocess.run(["xprop", "-id", window, prop], env=self.env, check=True, timeout=30,
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        self.xdotool("key", "--clearmodifiers", "--delay", "40", *keys)

    def type(self, text):
        self.xdotool("type", "--clearmodifiers", "--delay", "30", text)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=30)


def _marked_processes(root):
    mark = b"KARTOLIN_E2E_SESSION=" + root.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def _end_group(process, grace=5.0):
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    # Whatever the leader left behind in its group goes with it.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        print(f"process {process.pid} did not end", file=sys.stderr)


def quiet_deprecations():
    # pyatspi calls the older names of its own library at every step.
    warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")


class ScreenReader:
    """What a screen reader sees of the session, through AT-SPI."""

    def __init__(self, env):
        # The AT-SPI client finds the accessibility bus through these.
        os.environ["DISPLAY"] = env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        import pyatspi
        self.pyatspi, self.Atspi, self.GLib = pyatspi, Atspi, GLib
        # A loaded machine answers slowly; failed calls are retried by poll.
        Atspi.set_timeout(5000, 15000)

    def application(self, pid, timeout=DEFAULT_TIMEOUT):
        def probe():
            for app in self.pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == pid:
                    # Read live: nothing here listens to the change events
                    # that would keep a cache right.
                    app.set_cache_mask(self.Atspi.Cache.NONE)
                    return app
            return None
        return poll(f"process {pid} on the accessibility bus", probe, timeout)

    def find_all(self, root, role=None, name=None, depth=12):
        found = []
        level = [root]
        for _ in range(depth):
            below = []
            for node in level:
                for child in node:
                    if child is None:
                        continue
                    if (role is None or child.getRoleName() == role) and \
                            (name is None or child.name == name):
                        found.append(child)
                    below.append(child)
            level = below
            if not level:
                break
        return found

    def find(self, root, role=None, name=None):
        found = self.find_all(root, role, name)
        return found[0] if found else None

    def wait_for(self, root, role, name=None, timeout=DEFAULT_TIMEOUT):
        return poll(f"{role} {name!r}", lambda: self.find(root, role, name), timeout,
                    seen=lambda: [(c.getRoleName(), c.name) for c in self.find_all(root, role)])

    def window(self, app, role, name=None, timeout=DEFAULT_TIMEOUT):
        """A top-level window of the program, once it is the active one."""
        def probe():
            for child in app:
                if child is not None and child.getRoleName() == role and \
                        (name is None or child.name == name) and self.has_state(child, "active"):
                    return child
            return None
        return poll(f"active {role} {name!r}", probe, timeout, seen=lambda: self.windows(app))

    def windows(self, app):
        return [(c.getRoleName(), c.name) for c in app if c is not None]

    def has_state(self, accessible, state):
        return accessible.getState().contains(getattr(self.pyatspi, "STATE_" + state.upper()))

    @staticmethod
    def text(accessible):
        return accessible.queryText().getText(0, -1)

    def extents(self, accessible):
        box = accessible.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def popup_menus(self):
        return PopupWatch(self)


class PopupWatch:
    """Popup menus are no children of their application on the bus; they
    are seen only when they announce that they are showing."""

    def __init__(self, reader):
        self.reader = reader
        self.menus = []
        self.listener = reader.Atspi.EventListener.new(self._event)

    def __enter__(self):
        self.listener.register("object:state-changed:showing")
        return self

    def __exit__(self, *exc):
        self.listener.deregister("object:state-changed:showing")

    def _event(self, event):
        if event.detail1 and event.source is not None and \
                event.source.getRoleName() == "popup menu":
            self.menus.append(event.source)

    def _pump(self):
        context = self.reader.GLib.MainContext.default()
        while context.iteration(False):
            pass

    def wait(self, timeout=DEFAULT_TIMEOUT):
        def probe():
            self._pump()
            return self.menus[-1] if self.menus else None
        return poll("a popup menu", probe, timeout)
