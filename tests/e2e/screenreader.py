#!/usr/bin/python3
"""What a blind user hears. Orca runs in the X11 session of xsession.py
without a sound device and writes what it says to its log; the same keys
go to the editor and to Qt's own plain-text widget in a tiny program (the
baseline). Each step's speech is checked against what the text holds, the
two programs are compared, and both are printed side by side.

    screenreader.py EDITOR BASELINE
    screenreader.py --large EDITOR

With --large, a text of 200 MB is opened, cut whole and pasted back while
Orca listens: the editor must stay on the accessibility bus, answering and
heard, however large its changes.

Exits 77 (skipped) where X or Orca cannot start."""

import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # nothing lands in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import poll  # noqa: E402

# "12:34:56.789 - SPEECH OUTPUT: 'words'", perhaps followed by the voice.
# Orca speaks the session's language.
BLANK = "pusty"
SELECTED = "zaznaczono"
UNSELECTED = "Odznaczono tekst."

SPOKEN = re.compile(r" - SPEECH OUTPUT: '(.*)'(?:\s*\{.*\})?$", re.S)
# Orca's log is written as it speaks; a step is over once it stays quiet.
QUIET = 0.6
LONGEST = 4.0

# Written into Orca's settings folder: its debug log is block-buffered and
# would lose its tail, so it is reopened line-buffered.
CUSTOMIZATIONS = """import orca.debug
if orca.debug.debugFile:
    orca.debug.debugFile = open(orca.debug.debugFile.name, "a", buffering=1)
"""


class OrcaSession(xsession.XSession):
    """The X11 desktop with Orca listening."""

    def _start_desktop(self):
        super()._start_desktop()
        orca = shutil.which("orca")
        if not orca or not shutil.which("speech-dispatcher"):
            raise xsession.NoDisplayServer("orca or speech-dispatcher is not installed")
        self._silence_speech()
        prefs = os.path.join(self.env["XDG_DATA_HOME"], "orca")
        os.makedirs(prefs, exist_ok=True)
        with open(os.path.join(prefs, "orca-customizations.py"), "w") as f:
            f.write(CUSTOMIZATIONS)
        self.speech_log = os.path.join(self.root, "orca-debug.log")
        self._spawn([*self._own_processes(), orca, "--user-prefs", prefs, "--debug-file", self.speech_log],
                    "orca", env=self.env)
        # Orca beside a heavy load takes far longer than alone; a slow start
        # is a failure to be seen, never a skip.
        poll("Orca's first words", lambda: self.spoken_since(0), timeout=xsession.STARTING,
             seen=lambda: f"Orca's log: {self.log('orca').strip()[-300:]}")

    @staticmethod
    def _own_processes():
        """Orca will not start while any other Orca of the same user runs
        anywhere on the machine (it looks for one by name, among all the
        user's processes): a blind user's own, or another test run's. Where
        the system lets it, this one sees only its own processes (a process
        namespace of its own, with a user namespace of the same user where
        not root), which end with it."""
        own = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc"]
        if os.getuid() != 0:
            own.insert(1, "--map-current-user")
        if shutil.which("unshare") and subprocess.run([*own, "true"], capture_output=True).returncode == 0:
            return own
        return []

    def _silence_speech(self):
        # Without a sound device speech-dispatcher's default output blocks
        # Orca at its first word; libao's null driver swallows the sound.
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "speech-dispatcher")
        os.makedirs(folder, exist_ok=True)
        with open("/etc/speech-dispatcher/speechd.conf") as f:
            conf = [line for line in f if not line.lstrip().startswith("AudioOutputMethod")]
        conf.append('AudioOutputMethod "libao"\n')
        with open(os.path.join(folder, "speechd.conf"), "w") as f:
            f.writelines(conf)
        with open(os.path.join(self.env["HOME"], ".libao"), "w") as f:
            f.write("default_driver=null\n")

    def log_size(self):
        try:
            return os.path.getsize(self.speech_log)
        except OSError:
            return 0

    def spoken_since(self, offset):
        try:
            with open(self.speech_log, "rb") as f:
                f.seek(offset)
                lines = f.read().decode(errors="replace").splitlines()
        except OSError:
            return []
        # A line break in what is said goes into the log as it stands: the
        # entry goes on until its closing quote.
        spoken, open_entry = [], None
        for line in lines:
            if open_entry is not None:
                open_entry += "\n" + line
            elif " - SPEECH OUTPUT: '" in line:
                open_entry = line
            if open_entry is not None:
                m = SPOKEN.search(open_entry)
                if m:
                    spoken.append(m.group(1))
                    open_entry = None
        return spoken

    def log_since(self, offset):
        with open(self.speech_log, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")

    def press(self, key):
        """A key held for a moment, as a hand presses it: Orca misses what
        to say for a key released before it looked."""
        self.xdotool("keydown", key)
        time.sleep(0.1)
        self.xdotool("keyup", key)

    def hold(self, modifier, key):
        """Orca reads a modifier as held only while it handles the key: a
        chord typed in one go is over before it looks."""
        self.xdotool("keydown", modifier)
        time.sleep(0.15)
        self.xdotool("key", key)
        time.sleep(0.15)
        self.xdotool("keyup", modifier)


class Program:
    """One program under Orca: the steps it heard, and its text after each."""

    def __init__(self, session, argv, name):
        self.session, self.name = session, name
        start = session.log_size()
        self.process = session.launch(argv)
        reader = session.reader
        self.app = reader.application(self.process.pid)
        main = reader.window(self.app, "frame")
        self.area = reader.wait_for(main, "text")
        poll(f"{name}'s text area focused", lambda: reader.has_state(self.area, "focused"))
        self.settle()
        # What the user hears as the window comes up with the text focused.
        self.greeting = self.session.spoken_since(start)
        self.heard = []

    def settle(self, longest=LONGEST):
        """Waits until Orca has been quiet for a while; returns what it said."""
        start = self.session.log_size()
        deadline = time.monotonic() + longest
        count, since = 0, time.monotonic()
        while time.monotonic() < deadline:
            now = len(self.session.spoken_since(start))
            if now != count:
                count, since = now, time.monotonic()
            elif time.monotonic() - since >= QUIET:
                break
            time.sleep(0.05)
        return self.session.spoken_since(start)

    def step(self, label, act):
        start = self.session.log_size()
        act(self.session)
        self.settle()
        text = self.session.reader.text(self.area)
        access = self.area.queryText()
        selected = ""
        if access.getNSelections():
            begin, end = access.getSelection(0)
            selected = text[begin:end]
        self.heard.append((label, self.session.spoken_since(start), text, access.caretOffset, selected))

    def end(self):
        self.session.end(self.process)


def key(name):
    return lambda s: s.press(name)


def held(modifier, key):
    return lambda s: s.hold(modifier, key)


def typed(text):
    # One character at a time: the Polish letters come through the pl layout.
    def act(s):
        for c in text:
            s.type(c)
    return act


# The journey: typing, moving by character, word and line, selecting and
# collapsing the selection, asking where the caret is. The same keys for
# both programs.
STEPS = [
    ("type the first line", typed("Ala ma kota")),
    ("Enter", key("Return")),
    ("type the second line", typed("żółw")),
    ("Enter", key("Return")),
    ("where am I on the empty last line", key("KP_Enter")),
    ("Up", key("Up")),
    ("Up", key("Up")),
    ("Home", key("Home")),
    ("Right", key("Right")),
    ("Ctrl+Right", held("ctrl", "Right")),
    ("Ctrl+Right", held("ctrl", "Right")),
    ("Ctrl+Left", held("ctrl", "Left")),
    ("Shift+End", held("shift", "End")),
    ("Home, collapsing the selection", key("Home")),
    ("Shift+Down", held("shift", "Down")),
    ("Left, collapsing the selection", key("Left")),
    ("Down", key("Down")),
    ("End", key("End")),
    ("Ctrl+End", held("ctrl", "End")),
    ("Left", key("Left")),
    ("Right, at the end of the text", key("Right")),
    ("Backspace", key("BackSpace")),
    ("Left", key("Left")),
    ("Right, at the end of the text", key("Right")),
    ("where am I at the end of the text", key("KP_Enter")),
    ("Up", key("Up")),
    ("where am I on a line", key("KP_Enter")),
]
# Printed, not compared: in the editor Orca says the letter a Backspace
# takes away, in Qt's widget it does not.
OWN_WAY = {"Backspace"}


def line_at(text, caret):
    start = text.rfind("\n", 0, caret) + 1
    end = text.find("\n", caret)
    return text[start:] if end < 0 else text[start:end]


def sounds(words):
    """What is heard: spaces and line breaks, around a phrase or on their
    own, and the full stop of a pause are not."""
    heard = (w.strip().rstrip(".").strip() for w in words)
    return [w for w in heard if w]


# The editor's text area is named; the baseline's is not.
NAME = "Tekst dokumentu"


def unnamed(words):
    """The words without the text area's name before its role."""
    return [w[len(NAME) + 1:] if w.startswith(NAME + " ") else w for w in words]


def said(words, phrase):
    return any(phrase in w for w in words)


class Failures(list):
    def check(self, ok, program, step, message):
        if not ok:
            self.append(f"{program}: {step}: {message}")


def check_program(p, failures):
    """What each step should let the user hear, from the text it left."""
    typed = "Ala ma kota\nżółw\n"
    text = p.heard[3][2]
    failures.check(text == typed, p.name, "typing", f"the text is {text!r}, not {typed!r}")
    for label, words, text, caret, selected in p.heard:
        line = line_at(text, caret)
        last = words[-1] if words else None
        if label in ("Up", "Down"):
            failures.check(last == (line or BLANK), p.name, label, f"{words!r} for the line {line!r}")
        elif label == "Right":
            failures.check(last == text[caret], p.name, label, f"{words!r} for {text[caret]!r}")
        elif label == "Ctrl+Left":
            word = text[caret:].split()[0]
            failures.check(last == word, p.name, label, f"{words!r} for the word {word!r}")
        elif label == "where am I on the empty last line":
            failures.check(not said(words, "żółw") and not said(words, "Ala"), p.name, label,
                           f"a line above the caret is read: {words!r}")
        elif label in ("Ctrl+End", "Right, at the end of the text"):
            failures.check(last == BLANK, p.name, label, f"at the end of the text {words!r}, not {BLANK!r}")
        elif label.endswith("collapsing the selection"):
            failures.check(UNSELECTED in words and last == text[caret], p.name, label,
                           f"{words!r}, not {UNSELECTED!r} and {text[caret]!r}")
        elif label == "Shift+End":
            failures.check(said(words, selected) and last == SELECTED, p.name, label,
                           f"{words!r} for the selection {selected!r}")
        elif label == "Shift+Down":
            failures.check(last == SELECTED, p.name, label, f"no selection is told: {words!r}")
        elif label == "Backspace":
            failures.check(text == typed[:-1], p.name, label, f"the text is {text!r}")
        elif label == "Left" and caret < len(text):
            failures.check(last == (text[caret] if text[caret] != "\n" else BLANK), p.name, label,
                           f"{words!r} for {text[caret]!r}")


def print_side_by_side(editor, baseline):
    print(f"{'step':36} | {'editor':60} | baseline")
    for (label, ours, *_), (_, theirs, *_) in zip(editor.heard, baseline.heard):
        print(f"{label:36} | {' / '.join(map(repr, ours)):60} | {' / '.join(map(repr, theirs))}")


LARGE = 200_000_000
LINE = b"Ala ma kota, a kot ma Ale.\n"


def large_text(path):
    """Lines of a few words up to LARGE bytes; returns what a screen reader
    counts of it in the editor: a line break is one character, and the one
    ending the last line ends the file, not the text."""
    with open(path, "wb") as f:
        f.write(LINE * (LARGE // len(LINE)))
    return (LARGE // len(LINE)) * len(LINE) - 1


def stays_on_the_bus(session):
    path = os.path.join(session.root, "large.txt")
    count = large_text(path)
    p = Program(session, [session.program], "editor")
    text = p.area.queryText
    failures = Failures()
    try:
        session.hold("alt", "p")
        session.press("o")
        dialog = session.reader.window(p.app, "dialog", "Wybierz plik do odczytu")
        session.reader.wait_for(dialog, "text", "Nazwa pliku:")
        session.type(path)
        session.press("Return")
        poll("the large text placed", lambda: text().characterCount == count, timeout=60,
             seen=lambda: text().characterCount)
        session.hold("ctrl", "a")
        session.hold("ctrl", "x")
        poll("the text cut", lambda: text().characterCount == 0, timeout=60, seen=lambda: text().characterCount)
        session.hold("ctrl", "v")
        poll("the text pasted back", lambda: text().characterCount == count, timeout=60,
             seen=lambda: text().characterCount)
        # Still there: found afresh on the bus and answering; and Orca still
        # hears the caret move.
        p.settle(longest=30)
        again = session.reader.application(p.process.pid, timeout=10)
        failures.check(again is not None, "editor", "after 200 MB", "gone from the bus")
        failures.check(text().getText(0, 11) == "Ala ma kota", "editor", "after 200 MB",
                       f"the text reads {text().getText(0, 11)!r}")
        mark = session.log_size()
        session.hold("ctrl", "Home")
        session.press("Down")
        # The caret at the start of the second line.
        app = os.path.basename(session.program)
        moved = f"object:text-caret-moved for [text | {NAME}] in [application | {app}] ({len(LINE)},"
        try:
            poll("Orca told of the caret's move", lambda: moved in session.log_since(mark), timeout=10)
        except AssertionError as error:
            failures.append(f"editor: after 200 MB: {error}")
    finally:
        p.end()
        os.remove(path)
    return failures


def main(argv):
    if len(argv) == 3 and argv[1] == "--large":
        xsession.quiet_deprecations()
        try:
            session = OrcaSession().start(os.path.abspath(argv[2]))
        except xsession.NoDisplayServer as reason:
            print(f"SKIPPED: {reason}")
            return xsession.SKIP
        try:
            failures = stays_on_the_bus(session)
        finally:
            session.stop()
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    xsession.quiet_deprecations()
    try:
        session = OrcaSession().start(os.path.abspath(argv[1]))
    except xsession.NoDisplayServer as reason:
        print(f"SKIPPED: {reason}")
        return xsession.SKIP
    try:
        heard = {}
        for name, program in (("editor", session.program), ("baseline", os.path.abspath(argv[2]))):
            p = Program(session, [program], name)
            for label, act in STEPS:
                p.step(label, act)
            p.end()
            heard[name] = p
        print_side_by_side(heard["editor"], heard["baseline"])
        print("on focus, the editor:", heard["editor"].greeting)
        failures = Failures()
        failures.check(said(heard["editor"].greeting, NAME), "editor", "focus",
                       f"the text area is not named: {heard['editor'].greeting!r}")
        for p in heard.values():
            check_program(p, failures)
        for (label, ours, *_), (_, theirs, *_) in zip(heard["editor"].heard, heard["baseline"].heard):
            # Moving and selecting must sound the same; typing may differ in
            # what is echoed.
            if not label.startswith("type") and label not in OWN_WAY:
                failures.check(sounds(unnamed(ours)) == sounds(theirs), "editor", label,
                               f"heard {ours!r}, the baseline {theirs!r}")
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
