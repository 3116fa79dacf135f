"""A private desktop for driving the editor, of one of three kinds:

    x11      Xvfb and openbox, Qt's own theme and file dialogs
    gnome    the same X server under GNOME's name, with Qt's GTK platform
             theme: GNOME's dialog-button layout and GTK's file dialogs
    wayland  sway without a screen; the editor is a native Wayland client
    marco, xfwm4  the gnome desktop's program under MATE's and XFCE's
             window managers and their desktops' names
    mate     the x11 desktop under MATE's session manager, which speaks XSMP
             and GNOME's session interface on the bus
    gnome-session  the same under GNOME's session manager

Logging out: a session manager of the tests' own (xsmp_manager) on x11, or
the desktop's own on mate, each read back from what it prints.

Each has a session bus with the accessibility bus behind it, and helpers
that read the windows the way a screen reader does and type the way a user
does."""

import os
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings

import layout_keyboard

SKIP = 77   # ctest's SKIP_RETURN_CODE for these tests

DEFAULT_TIMEOUT = 20.0
# How long a program of the session (a display server, a bus, a window
# manager, a session manager) may take to start: about a second alone, and
# more than fifteen beside a heavy load, which must not turn into a skip.
STARTING = 90.0


class NoDisplayServer(Exception):
    """No display server could be started here: the suite is skipped, not
    failed."""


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

    # What the program is given besides the session's own environment.
    PROGRAM_ENV = {}
    # Whose file dialogs the program shows: Qt's own or the desktop's (GTK).
    FILE_DIALOGS = "qt"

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

    def start(self, program):
        """Starts the desktop; program is the editor to run in it."""
        try:
            self.program = self._prepare(program)
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _prepare(self, program):
        return program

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
        self.env = base
        self._start_display()
        self._start_bus()
        self._start_desktop()
        self.reader = ScreenReader(self.env)

    def _start_bus(self):
        reader, writer = os.pipe()
        try:
            self._spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={writer}"],
                        "dbus", pass_fds=(writer,), env=self.env)
            os.close(writer)
            writer = -1
            self.env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(reader, STARTING, "dbus-daemon")
        finally:
            os.close(reader)
            if writer >= 0:
                os.close(writer)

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
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **self.PROGRAM_ENV)
        env.update(extra_env or {})
        return self._spawn(argv, "program-%d" % len(self.processes), env=env, cwd=cwd)

    def end(self, process):
        _end_group(process)
        if process in self.processes:
            self.processes.remove(process)

    def _run(self, *argv, **kwargs):
        return subprocess.run(argv, env=self.env, check=True, timeout=30, **kwargs)


class XSession(Session):
    """Xvfb with openbox: the X11 desktop with Qt's own theme."""

    KIND = "x11"

    PROGRAM_ENV = {"QT_QPA_PLATFORM": "xcb"}

    def _start_display(self):
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise NoDisplayServer("Xvfb is not installed")
        reader, writer = os.pipe()
        try:
            server = self._spawn([xvfb, "-displayfd", str(writer), "-nolisten", "tcp", "-noreset",
                                  "-screen", "0", f"{self.width}x{self.height}x24"],
                                 "xvfb", pass_fds=(writer,), env=self.env)
            os.close(writer)
            writer = -1
            try:
                display = _read_line(reader, STARTING, "Xvfb")
            except TimeoutError as error:
                raise NoDisplayServer(f"{error}: {self.log('xvfb').strip()[-300:]}")
            if not display:
                raise NoDisplayServer(f"Xvfb exited ({server.poll()}): {self.log('xvfb').strip()[-300:]}")
        finally:
            os.close(reader)
            if writer >= 0:
                os.close(writer)
        self.env["DISPLAY"] = ":" + display
        # A Polish keyboard, as the users have: its letters come with AltGr
        # instead of keys remapped on the fly, which a program can misread.
        self._run("setxkbmap", "-layout", "pl", stdout=subprocess.DEVNULL)
        # A key typed is one key: on a loaded machine a release may reach
        # the server later than its repeat delay, and the key would repeat.
        self.key_repeat(False)

    WINDOW_MANAGER = ["openbox", "--sm-disable"]

    def _start_desktop(self):
        if not shutil.which(self.WINDOW_MANAGER[0]):
            raise NoDisplayServer(f"{self.WINDOW_MANAGER[0]} is not installed")
        self._spawn(self.WINDOW_MANAGER, "window-manager", env=self.env)
        poll("the window manager", self._window_manager_running, timeout=STARTING)
        # A window manager names itself before it is done starting; its last
        # steps take the input focus for a window of its own, at the server's
        # time then. It gives a new window the focus with the time of the
        # newest event it has seen, and the server ignores a focus older than
        # the last one: xfwm4, whose newest event may come from before its
        # own focus, leaves the program's window unfocused. On a desktop that
        # has run for a while there are newer events (a mouse moved); here
        # one is made, a property of the root window changed, once the
        # window manager's focus has settled.
        focus = {}
        poll("the window manager's own focus settled", lambda: self._focus_settled(focus),
             timeout=STARTING, seen=lambda: focus)
        self._run("xprop", "-root", "-f", "_KARTOLIN_E2E_NOW", "32c", "-set", "_KARTOLIN_E2E_NOW", "1")

    def xsmp_manager(self, program):
        """A session manager of the tests' own, for the programs started
        with its address in SESSION_MANAGER."""
        return XsmpManager(self, program)

    def _window_manager_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                             capture_output=True, text=True, timeout=5).stdout
        return "window id" in out

    SETTLED = 0.5   # seconds; a window manager's start moves the focus within milliseconds

    def _focus_settled(self, focus):
        """Whether the focus has stayed on one window (not the pointer's
        root, as before a window manager takes it) for SETTLED seconds."""
        out = subprocess.run(["xdotool", "getwindowfocus"], env=self.env,
                             capture_output=True, text=True, timeout=5)
        window = out.stdout.strip() if out.returncode == 0 else None
        now = time.monotonic()
        if focus.get("window") != window or "since" not in focus:
            focus.update(window=window, since=now)
        return window is not None and now - focus["since"] >= self.SETTLED

    # -- the keyboard ------------------------------------------------------

    def xdotool(self, *args):
        self._run("xdotool", *args)

    def xdotool_output(self, *args):
        return self._run("xdotool", *args, capture_output=True, text=True).stdout

    def activate(self, window):
        """Gives the window the keyboard, as a click on it does. The window
        manager makes it the active one at once, but a program that takes
        the focus itself when offered it (GTK's do, for a window inside
        theirs) takes it a moment later, and a window shown meanwhile may
        take it first: keys typed before would go to another window."""
        def focused():
            if self._focus_within(int(window)):
                return True
            self.xdotool("windowactivate", "--sync", window)
            return False
        poll(f"the keyboard on window {window}", focused,
             seen=lambda: self.xdotool_output("getwindowfocus", "-f"))

    def _focus_within(self, window):
        out = subprocess.run(["xdotool", "getwindowfocus", "-f"], env=self.env,
                             capture_output=True, text=True, timeout=5).stdout.strip()
        focus = int(out) if out.isdigit() else 0
        while focus:
            if focus == window:
                return True
            tree = self._run("xwininfo", "-tree", "-id", str(focus), capture_output=True, text=True).stdout
            parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
            focus = int(parent.group(1), 16) if parent else 0
        return False

    def xwininfo(self, window):
        out = self._run("xwininfo", "-id", window, capture_output=True, text=True).stdout
        return dict(line.strip().split(": ", 1) for line in out.splitlines() if ": " in line)

    def xprop(self, window, prop):
        return self._run("xprop", "-id", window, prop, capture_output=True, text=True).stdout

    def keys(self, *keys):
        self.xdotool("key", "--clearmodifiers", "--delay", "40", *keys)

    def hold(self, key, seconds):
        """Holds a key down for a while, as a user's finger does."""
        self.xdotool("keydown", key, "sleep", str(seconds), "keyup", key)

    def key_repeat(self, on):
        self._run("xset", "r", "on" if on else "off")

    def type(self, text):
        self.xdotool("type", "--clearmodifiers", "--delay", "30", text)

    def altgr(self, key):
        """The key with AltGr held, on the session's layout."""
        self.xdotool("key", "--clearmodifiers", "ISO_Level3_Shift+" + key)

    def screenshot(self, path):
        self._run("import", "-window", "root", path)


class GnomeSession(XSession):
    """The X11 desktop as a GNOME user's Qt programs see it: GNOME's name,
    and Qt's GTK platform theme, which brings GNOME's dialog-button layout
    and GTK's own file dialogs."""

    PROGRAM_ENV = dict(XSession.PROGRAM_ENV, XDG_CURRENT_DESKTOP="GNOME",
                       QT_QPA_PLATFORMTHEME="gtk3")
    FILE_DIALOGS = "gtk"
    KIND = "gnome"


class MarcoSession(GnomeSession):
    """MATE's window manager, the program as a MATE user's Qt programs run:
    the GTK platform theme and its file dialogs."""

    KIND = "marco"
    WINDOW_MANAGER = ["marco", "--no-composite", "--sm-disable"]
    PROGRAM_ENV = dict(GnomeSession.PROGRAM_ENV, XDG_CURRENT_DESKTOP="MATE")


class XfwmSession(GnomeSession):
    """XFCE's window manager, likewise under XFCE's name."""

    KIND = "xfwm4"
    WINDOW_MANAGER = ["xfwm4", "--compositor=off", "--sm-client-disable"]
    PROGRAM_ENV = dict(GnomeSession.PROGRAM_ENV, XDG_CURRENT_DESKTOP="XFCE")


class XsmpManager:
    """The tests' own XSMP session manager in a session: every line it
    prints is a step of a logout (see xsmp_manager.cpp)."""

    def __init__(self, session, program):
        self.session = session
        self.name = "xsmp-%d" % len(session.processes)
        self.process = session._spawn([program], self.name, env=session.env)
        listening = poll("the session manager listening", lambda: self._said("listening "))
        self.address = listening[0].split(" ", 1)[1]

    def _said(self, prefix):
        return [line for line in self.session.log(self.name).splitlines() if line.startswith(prefix)]

    def registered(self):
        return bool(self._said("registered"))

    def log_out(self):
        self.process.send_signal(signal.SIGUSR1)

    def interactions(self):
        return len(self._said("interact-request"))

    def answers(self):
        """Per logout answered: InteractDone's cancel_shutdown."""
        return [line.endswith("=1") for line in self._said("interact-done cancel=")]

    def ended(self):
        return bool(self._said("die"))

    def logout_screen(self):
        """It draws no logout dialog of its own."""

    def prepare_cancel(self):
        """Its Cancel needs nothing beforehand."""

    def cancel(self):
        """The session's own Cancel, while the program still talks to the user."""
        done = len(self._said("shutdown-cancelled"))
        self.process.send_signal(signal.SIGUSR2)
        poll("the shutdown called off", lambda: len(self._said("shutdown-cancelled")) > done, seen=self.log)

    def log(self):
        return self.session.log(self.name)

    def stop(self):
        self.session.end(self.process)


class GsmSession(XSession):
    """The X11 desktop (openbox) under a session manager of GNOME's family,
    with no components of the desktop's own required: the session manager
    alone, speaking XSMP and GNOME's session interface on the bus
    (org.gnome.SessionManager). Run with --debug, it says what it decides."""

    PROGRAM = None   # the session manager's program
    LOG = "session-manager"

    def _start_desktop(self):
        super()._start_desktop()
        program = shutil.which(self.PROGRAM[0])
        if not program:
            raise NoDisplayServer(f"{self.PROGRAM[0]} is not installed")
        # None of the machine's autostart programs: the journeys start theirs.
        nothing = os.path.join(self.root, "xdg")
        os.mkdir(nothing)
        self.manager_process = self._spawn([program, *self.PROGRAM[1:]], self.LOG,
                                           env=dict(self.env, XDG_CONFIG_DIRS=nothing, **self._configure()))
        try:
            found = poll("the session manager's XSMP address",
                         lambda: re.search(r"GsmXsmpServer: SESSION_MANAGER=(\S+)", self.log(self.LOG)),
                         timeout=STARTING)
            poll("the session running", lambda: "starting phase RUNNING" in self.log(self.LOG), timeout=STARTING)
        except AssertionError as error:
            raise NoDisplayServer(f"{error}: {self.log(self.LOG).strip()[-300:]}")
        self.env["SESSION_MANAGER"] = found.group(1)

    def xsmp_manager(self, program=None):
        """The desktop's own session manager; program is not needed."""
        return GsmManager(self)


class MateSession(GsmSession):
    """MATE's session manager."""

    KIND = "mate"
    PROGRAM = ["mate-session", "--debug"]

    def _configure(self):
        # The group is the schema's path, not its id. Unread, MATE's defaults
        # start its own window manager beside openbox: it exits, is started
        # again, and once the session ends it is refused and asks again
        # without end, and the end of the session waits for it.
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/mate/desktop/session]\n"
                    "required-components-list=@as []\n"
                    "default-session=@as []\n"
                    "logout-prompt=false\n"
                    "auto-save-session=false\n")
        return {"GSETTINGS_BACKEND": "keyfile"}


class GnomeSmSession(GsmSession):
    """GNOME's session manager (gnome-session), with a session of no
    components; GNOME Shell, which would draw its logout dialog, is not
    there. It will not start without a system bus: it gets an empty one."""

    KIND = "gnome-session"
    PROGRAM = ["/usr/libexec/gnome-session-binary", "--debug", "--builtin", "--session=kartolin-e2e"]

    def _configure(self):
        sessions = os.path.join(self.env["XDG_CONFIG_HOME"], "gnome-session", "sessions")
        os.makedirs(sessions)
        with open(os.path.join(sessions, "kartolin-e2e.session"), "w") as f:
            f.write("[GNOME Session]\nName=Kartolin e2e\nRequiredComponents=\n")
        config = os.path.join(self.root, "system-bus.conf")
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/>
  </policy>
</busconfig>
""")
        reader, writer = os.pipe()
        try:
            self._spawn(["dbus-daemon", "--config-file", config, "--nofork", f"--print-address={writer}"],
                        "system-bus", pass_fds=(writer,), env=self.env)
            os.close(writer)
            writer = -1
            address = _read_line(reader, STARTING, "the system bus")
        finally:
            os.close(reader)
            if writer >= 0:
                os.close(writer)
        return {"DBUS_SYSTEM_BUS_ADDRESS": address}


class GsmManager:
    """A session manager of GNOME's family, read from its debug output."""

    def __init__(self, session):
        self.session = session
        self.logouts = 0

    def _log(self):
        return self.session.log(self.session.LOG)

    def registered(self):
        return "received RegisterClient" in self._log()

    def log_out(self):
        self.session._run("gdbus", "call", "--session", "--dest", "org.gnome.SessionManager",
                          "--object-path", "/org/gnome/SessionManager",
                          "--method", "org.gnome.SessionManager.Logout", "1",
                          stdout=subprocess.DEVNULL)

    def interactions(self):
        return len(re.findall(r"received InteractRequest", self._log()))

    def answers(self):
        return [cancel == "True" for cancel in
                re.findall(r"received InteractDone\(cancel_shutdown = (\w+)\)", self._log())]

    def ended(self):
        return self.session.manager_process.poll() is not None

    def cancelled(self):
        return self._log().count("Cancelling the end of session")

    def logout_screen(self):
        """Waits for the session manager's own logout dialog, where it draws
        one: MATE's lists what holds the logout as soon as a program asks to
        talk to the user. (gnome-session leaves that to GNOME Shell.)"""
        if "GsmInhibitDialog" not in self._log() and self.session.KIND != "mate":
            return
        pid = str(self.session.manager_process.pid)
        poll("the session manager's logout dialog", lambda: self.session.xdotool_output(
            "search", "--all", "--onlyvisible", "--pid", pid, "--name", ".*").split(), seen=self.log)

    def prepare_cancel(self):
        """gnome-session's Cancel is the one of the shell's end-of-session
        dialog, which it opens once a logout is held: a stand-in of the
        tests' own takes the shell's name. MATE's session manager draws its
        dialog itself."""
        if self.session.KIND == "mate":
            return
        program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shell_dialog.py")
        self.shell = self.session._spawn([sys.executable, program], "shell-dialog", env=self.session.env)
        poll("the shell's name taken", lambda: "ready" in self.session.log("shell-dialog"),
             seen=lambda: self.session.log("shell-dialog"))

    def cancel(self):
        """The session's own Cancel, while the program still talks to the user."""
        before = self.cancelled()
        if self.session.KIND == "mate":
            pid = str(self.session.manager_process.pid)
            ids = poll("the session manager's logout dialog", lambda: self.session.xdotool_output(
                "search", "--all", "--onlyvisible", "--pid", pid, "--name", ".*").split(), seen=self.log)
            self.session.activate(ids[-1])
            self.session.keys("Escape")
        else:
            poll("the end-of-session dialog open", lambda: "open" in self.session.log("shell-dialog"),
                 seen=lambda: self.session.log("shell-dialog") + self.log()[-2000:])
            self.shell.send_signal(signal.SIGUSR1)
        poll("the end of the session cancelled", lambda: self.cancelled() > before, seen=self.log)

    def inhibitors(self):
        """What the session manager holds: (app id, reason, flags, window) each."""
        def call(path, method):
            out = self.session._run("gdbus", "call", "--session", "--dest", "org.gnome.SessionManager",
                                    "--object-path", path, "--method", method,
                                    capture_output=True, text=True).stdout
            return out
        listed = re.findall(r"'(/[^']*)'", call("/org/gnome/SessionManager",
                                                "org.gnome.SessionManager.GetInhibitors"))
        held = []
        for path in listed:
            values = [call(path, "org.gnome.SessionManager.Inhibitor." + m)
                      for m in ("GetAppId", "GetReason", "GetFlags", "GetToplevelXid")]
            held.append((re.search(r"'(.*)'", values[0]).group(1), re.search(r"'(.*)'", values[1]).group(1),
                         int(re.search(r"uint32 (\d+)", values[2]).group(1)),
                         int(re.search(r"uint32 (\d+)", values[3]).group(1))))
        return held

    def log(self):
        return self._log()

    def stop(self):
        pass


class WaylandSession(Session):
    """sway without a screen (its headless back end draws in memory), the
    editor a native Wayland client, keys typed through the compositor's
    virtual-keyboard protocol (wtype).

    sway refuses to run as root, and users do not either: run as root, the
    whole session, this process included, becomes an unprivileged user for
    good (one session per process). A D-Bus client that is not wholly that
    user is refused by its bus, so this process gives up root too."""

    PROGRAM_ENV = {"QT_QPA_PLATFORM": "wayland"}
    KIND = "wayland"
    USER = "nobody"

    def _prepare(self, program):
        if os.getuid() != 0:
            return program
        user = pwd.getpwnam(self.USER)
        # Whatever the build tree's folders let others reach (a clone under
        # /root lets nobody in), the program is copied where the user can.
        copy = os.path.join(self.root, os.path.basename(program))
        shutil.copy2(program, copy)
        shots = os.environ.get("KARTOLIN_E2E_SCREENSHOTS")
        if shots:
            # The user's screenshots go to a folder of its own.
            shots = os.path.join(shots, "wayland")
            os.makedirs(shots, exist_ok=True)
            os.chown(shots, user.pw_uid, user.pw_gid)
            os.environ["KARTOLIN_E2E_SCREENSHOTS"] = shots
        for path in (self.root, copy):
            os.chown(path, user.pw_uid, user.pw_gid)
        os.setgroups([])
        os.setresgid(user.pw_gid, user.pw_gid, user.pw_gid)
        os.setresuid(user.pw_uid, user.pw_uid, user.pw_uid)
        return copy

    def _start_display(self):
        # The bus first: sway hands its address to what it starts.
        pass

    def _start_desktop(self):
        sway = shutil.which("sway")
        if not sway or not shutil.which("wtype"):
            raise NoDisplayServer("sway or wtype is not installed")
        config = os.path.join(self.root, "sway.config")
        with open(config, "w") as f:
            f.write(f"""xwayland disable
output HEADLESS-1 mode {self.width}x{self.height}
input type:keyboard xkb_layout pl
# A key typed is one key: on a loaded machine a release may reach the
# program later than its repeat delay, and the key would repeat.
input type:keyboard repeat_rate 0
# Windows keep the size they ask for, as on GNOME or KDE, instead of tiling.
for_window [app_id=".*"] floating enable
# Closing the active window, as the usual desktops do it.
bindsym Mod1+F4 kill
""")
        self._spawn([sway, "--config", config], "sway",
                    env=dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                             WLR_RENDERER="pixman"))
        run = self.env["XDG_RUNTIME_DIR"]
        try:
            display = poll("sway's socket", lambda: self._socket(run, "wayland-"), timeout=STARTING)
            self.ipc = os.path.join(run, poll("sway's IPC socket",
                                              lambda: self._socket(run, "sway-ipc."), timeout=STARTING))
        except AssertionError as error:
            raise NoDisplayServer(f"{error}: {self.log('sway').strip()[-300:]}")
        self.env["WAYLAND_DISPLAY"] = display
        # A headless seat has no keyboard. Each wtype run plugs in one of its
        # own and unplugs it at its end, and the program binds the seat's
        # keyboard only on hearing of it: whatever wtype sent before is lost
        # (an Alt, so that Alt+P types "p"; or the first letter). A desktop
        # always has its keyboard: one stays plugged in for the session.
        self._spawn(["wtype", "-s", "3600000"], "keyboard", env=self.env)
        poll("the session's keyboard", self._keyboard_plugged, timeout=STARTING)

    @staticmethod
    def _socket(folder, prefix):
        for name in os.listdir(folder):
            if name.startswith(prefix) and not name.endswith(".lock"):
                return name
        return None

    def _keyboard_plugged(self):
        out = subprocess.run(["swaymsg", "--socket", self.ipc, "--raw", "--type", "get_inputs"],
                             env=self.env, capture_output=True, text=True, timeout=5).stdout
        return '"type": "keyboard"' in out or '"type":"keyboard"' in out

    # -- the keyboard ------------------------------------------------------

    def keys(self, *keys):
        """Keys in xdotool's notation ("alt+p", "Return")."""
        args = []
        for key in keys:
            *mods, name = key.split("+")
            for mod in mods:
                args += ["-M", mod]
            args += ["-k", name]
            for mod in reversed(mods):
                args += ["-m", mod]
        self._run("wtype", "-d", "40", *args)

    def type(self, text):
        self._run("wtype", "-d", "30", "--", text)

    def hold(self, key, seconds):
        self._run("wtype", "-P", key, "-s", str(int(seconds * 1000)), "-p", key)

    def key_repeat(self, on):
        # sway's own default rate when on; a rate of 0 turns repeat off.
        self._run("swaymsg", "--socket", self.ipc, "input", "type:keyboard", "repeat_rate",
                  "25" if on else "0", stdout=subprocess.DEVNULL)

    def altgr(self, key):
        """The key with AltGr held, on a keyboard of the session's layout,
        pl (wtype's own has no AltGr)."""
        layout_keyboard.press(self.env, ["altgr+" + key], layout="pl")

    def screenshot(self, path):
        self._run("grim", path)


KINDS = {"x11": XSession, "gnome": GnomeSession, "wayland": WaylandSession, "mate": MateSession,
         "gnome-session": GnomeSmSession, "marco": MarcoSession, "xfwm4": XfwmSession}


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
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            if name in env:
                os.environ[name] = env[name]
            else:
                os.environ.pop(name, None)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        import pyatspi
        self.pyatspi, self.Atspi, self.GLib = pyatspi, Atspi, GLib
        # A loaded machine answers slowly; failed calls are retried by poll.
        # No grace for a young program: under the GTK theme its GTK half can
        # leave a call unanswered, and without a timeout the call waits for
        # good.
        Atspi.set_timeout(5000, 0)

    def application(self, pid, toolkit="Qt", timeout=DEFAULT_TIMEOUT):
        """The program as the given toolkit shows it: under the GTK theme
        its GTK dialogs are an application of their own, with the same
        process id."""
        def probe():
            for app in self.pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == pid and \
                        app.get_toolkit_name().lower() == toolkit.lower():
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

    def activations(self):
        return ActivationWatch(self)


class Watch:
    """What is seen only by its announcement: the accessibles of one kind
    of event, from entering the block on."""

    EVENT = None

    def __init__(self, reader):
        self.reader = reader
        self.seen = []
        self.listener = reader.Atspi.EventListener.new(self._event)

    def __enter__(self):
        self.listener.register(self.EVENT)
        return self

    def __exit__(self, *exc):
        self.listener.deregister(self.EVENT)

    def _event(self, event):
        if event.source is not None and self.wanted(event):
            # Read live, like the applications found by their process.
            event.source.get_application().set_cache_mask(self.reader.Atspi.Cache.NONE)
            self.seen.append(event.source)

    def _pump(self):
        context = self.reader.GLib.MainContext.default()
        while context.iteration(False):
            pass

    def _wait(self, what, match, timeout):
        def probe():
            self._pump()
            return next((a for a in reversed(self.seen) if match(a)), None)
        return poll(what, probe, timeout,
                    seen=lambda: [(a.getRoleName(), a.name) for a in self.seen])


class PopupWatch(Watch):
    """Popup menus are no children of their application on the bus; they
    are seen only when they announce that they are showing."""

    EVENT = "object:state-changed:showing"

    def wanted(self, event):
        return event.detail1 and event.source.getRoleName() == "popup menu"

    def wait(self, timeout=DEFAULT_TIMEOUT):
        return self._wait("a popup menu", lambda a: True, timeout)


class ActivationWatch(Watch):
    """Windows as they become the active one."""

    EVENT = "window:activate"

    def wanted(self, event):
        return True

    def wait(self, role, name, timeout=DEFAULT_TIMEOUT):
        return self._wait(f"the {role} {name!r} active",
                          lambda a: a.getRoleName() == role and a.name == name, timeout)
