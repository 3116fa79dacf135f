#!/usr/bin/python3
"""A user's journeys through the editor in a real desktop session: keys go
in through xdotool (X11) or wtype (Wayland), and what the user would see is
read back through AT-SPI.

    journeys.py PROGRAM [--desktop x11|gnome|wayland] [unittest arguments, e.g. SaveAs]

The desktops are those of xsession.py; x11 when none is named. Exits 77
(skipped) when the desktop's display server cannot be started here."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # nothing lands in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import poll  # noqa: E402

SESSION = None

TITLE = "Kartolin"
DASH = " \u2014 "


def plain(name):
    # A screen reader may be given a button's caption with or without its
    # access-key marker.
    return name.replace("&", "")


class Journey(unittest.TestCase):
    """Each journey starts the editor afresh in a folder of its own."""

    START_AT_SET_UP = True

    def setUp(self):
        self.session = SESSION
        self.reader = SESSION.reader
        self.folder = tempfile.mkdtemp(prefix="journey-", dir=SESSION.root)
        self.program = None
        xsession.quiet_deprecations()
        if self.START_AT_SET_UP:
            self.start_program()

    def tearDown(self):
        if self.program is not None:
            self.session.end(self.program)

    def start_program(self, extra_env=None, arguments=()):
        self.program = self.session.launch([self.session.program, *arguments], extra_env, cwd=self.folder)
        self.app = self.reader.application(self.program.pid)
        self.main = self.reader.window(self.app, "frame")
        self.area = self.reader.wait_for(self.main, "text")
        poll("the text area's keyboard focus", lambda: self.reader.has_state(self.area, "focused"))

    def end_program(self):
        self.session.end(self.program)
        self.program = None

    # -- what a user does --------------------------------------------------

    def type_lines(self, lines):
        for i, line in enumerate(lines):
            if i:
                self.session.keys("Return")
            self.session.type(line)
        expected = "\n".join(lines)
        poll(f"the text {expected!r}", lambda: self.reader.text(self.area) == expected,
             seen=lambda: self.reader.text(self.area))

    def open_menu(self, key, caption):
        """Alt+key opens a menu of the bar; returns its items once shown."""
        item = self.reader.wait_for(self.main, "menu item", caption)

        def shown():
            return next((m for m in item if m is not None and self.reader.has_state(m, "showing")), None)
        self.session.keys("alt+" + key)
        if self.session.FILE_DIALOGS == "gtk":
            # Under the GTK theme the first key pressed soon after the window
            # shows is now and then lost (seen in one run of three; a second
            # press then always opens the menu), so it is pressed once more.
            try:
                return poll(f"the menu {caption!r} open", shown, timeout=4)
            except AssertionError:
                self.session.keys("alt+" + key)
        return poll(f"the menu {caption!r} open", shown)

    def choose(self, menu_key, menu_caption, item_key):
        self.open_menu(menu_key, menu_caption)
        self.session.keys(item_key)

    def wait_for_exit(self):
        poll("the program to end", lambda: self.program.poll() is not None,
             seen=lambda: self.reader.windows(self.app))
        code = self.program.returncode
        self.session.end(self.program)
        self.program = None
        return code

    def title(self):
        return self.main.name

    def screenshot(self, name):
        shots = os.environ.get("KARTOLIN_E2E_SCREENSHOTS")
        if shots:
            self.session.screenshot(os.path.join(shots, f"{self.session.KIND}-{name}.png"))

    def wait_for_title(self, title):
        poll(f"the title {title!r}", lambda: self.main.name == title, seen=self.title)

    def file_dialog(self, item_key, title):
        """Chooses the item of Plik that opens a file dialog; returns the
        dialog once it has the keyboard: Qt's own, or under the GTK theme
        the desktop's, which lives in the program's GTK half. That half's
        list of windows is not to be read (a read of it can wait for good),
        so its dialog is taken from its announcement."""
        if self.session.FILE_DIALOGS == "gtk":
            with self.reader.activations() as activated:
                self.choose("p", "Plik", item_key)
                dialog = activated.wait("file chooser", title)
        else:
            self.choose("p", "Plik", item_key)
            dialog = self.reader.window(self.app, "dialog", title)
            name_box = self.reader.wait_for(dialog, "text", "Nazwa pliku:")
            poll("the file name box's focus", lambda: self.reader.has_state(name_box, "focused"))
        return dialog

    def focused_text(self, dialog):
        return next((t for t in self.reader.find_all(dialog, "text", depth=30)
                     if self.reader.has_state(t, "focused")), None)

    def give_path(self, dialog, path, saving=False):
        """Types a whole path into the file dialog and takes it. GTK's open
        dialog has no name box until one types: a "/" opens its location
        box with the path begun."""
        self.session.type(path)
        poll(f"the path {path!r} in the dialog",
             lambda: (lambda box: box is not None and self.reader.text(box) == path)(self.focused_text(dialog)),
             seen=lambda: [self.reader.text(t) for t in self.reader.find_all(dialog, "text", depth=30)])
        if saving and self.session.FILE_DIALOGS == "gtk":
            # GTK's save dialog goes to the folder typed on its own time, and
            # takes no Enter before it is there: its path bar then shows it.
            folder = os.path.basename(os.path.dirname(path))
            poll(f"the folder {folder!r} in the dialog's path bar",
                 lambda: any(self.reader.has_state(b, "checked")
                             for b in self.reader.find_all(dialog, "toggle button", folder, depth=30)),
                 seen=lambda: [(b.name, self.reader.has_state(b, "checked"))
                               for b in self.reader.find_all(dialog, "toggle button", depth=30)])
        self.session.keys("Return")
        if saving and self.session.FILE_DIALOGS == "gtk":
            # Now and then GTK's save dialog takes no notice of that Enter
            # and stays open (seen in half the runs on a freshly set-up
            # machine, cause unknown); a user presses it once more, and so
            # does the journey.
            try:
                poll("the save dialog closed", lambda: not self.showing(dialog), timeout=4)
            except AssertionError:
                self.session.keys("Return")

    def assert_one_type(self, dialog):
        """The dialog offers one type of file, shown by its description
        alone: Qt's type box, or GTK's filter box."""
        boxes = self.reader.find_all(dialog, "combo box", depth=30)
        types = [[i.name for i in self.reader.find_all(box, depth=3) if i.getRoleName() in ("list item", "menu item")]
                 for box in boxes]
        self.assertIn(["Wszystkie pliki"], types)
        self.assertIn("Wszystkie pliki", [box.name for box in boxes])

    def showing(self, accessible):
        try:
            return self.reader.has_state(accessible, "showing")
        except Exception:  # gone from the bus: closed
            return False


class Window(Journey):

    FILE_MENU = ["Nowy", "Otwórz", "Zapisz", "Zapisz jako...", "O programie", "Zakończ"]
    EDIT_MENU = ["Cofnij", "Wytnij", "Kopiuj", "Wklej"]

    def test_fresh_window_menus_and_closing_unchanged(self):
        self.assertEqual(self.title(), TITLE)
        self.assertEqual(self.reader.text(self.area), "")
        bar = self.reader.find(self.main, "menu bar")
        self.assertEqual([c.name for c in bar], ["Plik", "Edycja"])
        self.screenshot("window")

        for key, caption, items in (("p", "Plik", self.FILE_MENU), ("e", "Edycja", self.EDIT_MENU)):
            with self.subTest(menu=caption):
                menu = self.open_menu(key, caption)
                self.assertEqual([c.name for c in menu if c.getRoleName() == "menu item"], items)
                self.session.keys("Escape", "Escape")
                poll("the menu closed", lambda: not self.reader.has_state(menu, "showing"))

        # Untouched, the window closes without a question.
        self.session.keys("alt+F4")
        self.assertEqual(self.wait_for_exit(), 0)

    def test_platform_texts_follow_the_polish_locale(self):
        self.type_lines(["abc"])
        with self.reader.popup_menus() as popups:
            self.session.keys("Menu")
            menu = popups.wait()
        captions = [c.name.split("\t")[0] for c in menu if c.getRoleName() == "menu item"]
        self.session.keys("Escape")
        for polish in ("Cofnij", "Wytnij", "Wklej", "Zaznacz wszystko"):
            self.assertIn(polish, captions)

        dialog = self.file_dialog("a", "Wskaż miejsce do zapisu")
        buttons = [plain(b.name.replace("_", "")) for b in self.reader.find_all(dialog, "push button", depth=30)]
        labels = [b.name for b in self.reader.find_all(dialog, "label", depth=30)]
        self.assertIn("Anuluj", buttons)
        self.assertIn("Zachowaj", buttons)
        # Qt's own dialog, or the desktop's with its own words.
        self.assertIn("Pliki rodzaju:" if self.session.FILE_DIALOGS == "qt" else "Nazwa:", labels)
        self.assert_one_type(dialog)
        self.screenshot("save-dialog")
        self.session.keys("Escape")
        self.reader.window(self.app, "frame")
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_sign_a_file_gives_back_as_a_letter_enters_as_a_question_mark(self):
        # The byte of ± is the one a file holds for ą: saved, it would come
        # back as "ą5".
        self.session.type("±5")
        poll("the text '?5'", lambda: self.reader.text(self.area) == "?5", seen=lambda: self.reader.text(self.area))
        path = os.path.join(self.folder, "znaki.txt")
        self.give_path(self.file_dialog("a", "Wskaż miejsce do zapisu"), path, saving=True)
        self.wait_for_title(TITLE + DASH + "znaki.txt")
        poll("the file's bytes", lambda: _read(path) == b"?5", seen=lambda: _read(path))

        self.choose("p", "Plik", "n")   # Nowy: saved, it asks nothing
        self.wait_for_title(TITLE)
        self.assertEqual(self.reader.text(self.area), "")
        self.give_path(self.file_dialog("o", "Wybierz plik do odczytu"), path)
        self.wait_for_title(TITLE + DASH + "znaki.txt")
        poll("the text read back", lambda: self.reader.text(self.area) == "?5", seen=lambda: self.reader.text(self.area))

    # Keys pressed in the text "ab", a "c" typed after them, and the text
    # then: Alt with a key that no menu takes types nothing; AltGr is not
    # Alt, and types the layout's letter.
    ALT_KEYS = [
        ("Alt with a letter or a digit", ["alt+n", "alt+q", "alt+1"], "abc"),
        ("AltGr with a letter", ["altgr+a"], "abąc"),
    ]

    def test_alt_with_a_key_no_menu_takes_types_nothing(self):
        for what, keys, expected in self.ALT_KEYS:
            with self.subTest(what):
                self.session.keys("ctrl+a")
                self.session.type("ab")
                poll("the text 'ab'", lambda: self.reader.text(self.area) == "ab",
                     seen=lambda: self.reader.text(self.area))
                for key in keys:
                    modifier, letter = key.split("+")
                    if modifier == "altgr":
                        self.session.altgr(letter)
                    else:
                        self.session.keys(key)
                self.session.type("c")
                poll(f"the text {expected!r}", lambda: self.reader.text(self.area) == expected,
                     seen=lambda: self.reader.text(self.area))
                self.assertEqual(self.reader.windows(self.app), [("frame", TITLE)])


class SaveAs(Journey):

    def test_typed_text_saved_as_new_file(self):
        self.type_lines(["Zażółć gęślą jaźń", "ĄŚŹ ąśź"])
        dialog = self.file_dialog("a", "Wskaż miejsce do zapisu")
        path = os.path.join(self.folder, "nowy.txt")
        self.give_path(dialog, path, saving=True)

        self.wait_for_title(TITLE + DASH + "nowy.txt")
        expected = (b"Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1\n"
                    b"\xa1\xa6\xac \xb1\xb6\xbc")
        poll("the file's bytes", lambda: _read(path) == expected, seen=lambda: _read(path))
        self.assertEqual(sorted(os.listdir(self.folder)), ["nowy.txt"])
        self.assertEqual(self.reader.windows(self.app), [("frame", TITLE + DASH + "nowy.txt")])


class Open(Journey):

    def test_iso_8859_2_file_shows_its_polish_letters(self):
        path = os.path.join(self.folder, "list.txt")
        with open(path, "wb") as f:
            # Written elsewhere: a CR LF line end among the LF ones.
            f.write(b"Pchn\xb1\xe6 w t\xea \xb3\xf3d\xbc je\xbfa\r\n"
                    b"lub o\xb6m skrzy\xf1 fig\n"
                    b"\xa1\xa6\xac \xb1\xb6\xbc")
        dialog = self.file_dialog("o", "Wybierz plik do odczytu")
        self.assert_one_type(dialog)
        self.give_path(dialog, path)

        self.wait_for_title(TITLE + DASH + "list.txt")
        expected = "Pchnąć w tę łódź jeża\nlub ośm skrzyń fig\nĄŚŹ ąśź"
        poll("the file's text", lambda: self.reader.text(self.area) == expected,
             seen=lambda: self.reader.text(self.area))
        # Just opened, it closes without a question.
        self.choose("p", "Plik", "k")
        self.assertEqual(self.wait_for_exit(), 0)


    def test_kernel_messages_typed_letter_by_letter_leave_the_editor_answering(self):
        """/proc/kmsg, read, waits for the kernel's next message: a dialog
        that read a file to describe it would stop the whole program while
        the user types. After every letter the name box is read back
        through AT-SPI, which a stopped program no longer answers."""
        path = "/proc/kmsg"
        try:
            os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
        except OSError as error:
            self.skipTest(f"the program may not read {path} here: {error}")
        dialog = self.file_dialog("o", "Wybierz plik do odczytu")
        typed = ""
        for letter in path:
            typed += letter
            self.session.type(letter)
            # GTK's location box completes a folder's name as one types.
            poll(f"{typed!r} in the dialog", lambda: (lambda box: box is not None and self.reader.text(box).startswith(
                typed))(self.focused_text(dialog)),
                 seen=lambda: [self.reader.text(t) for t in self.reader.find_all(dialog, "text", depth=30)])
            self.assertEqual(self.title(), TITLE)
        self.session.keys("Return")
        self.wait_for_title(TITLE + DASH + "kmsg")
        self.reader.text(self.area)
        self.choose("p", "Plik", "k")
        self.assertEqual(self.wait_for_exit(), 0)


class Clipboard(Journey):
    """Text between the editor and another program, xclip, over the X11
    clipboard and the selection that a middle click pastes."""

    def setUp(self):
        super().setUp()
        self.offers = []

    def tearDown(self):
        for offer in self.offers:
            self.session.end(offer)
        super().tearDown()

    def offer(self, path, selection="clipboard"):
        """Another program offers the file's text until the journey ends."""
        offer = self.session.launch(["xclip", "-quiet", "-selection", selection, "-i", path])
        self.offers.append(offer)
        poll("xclip holding the text", lambda: offer.poll() is None and self._owned(selection))

    def _owned(self, selection):
        out = subprocess.run(["xclip", "-selection", selection, "-o", "-t", "TARGETS"], env=self.session.env,
                             capture_output=True, text=True, timeout=10)
        return "UTF8_STRING" in out.stdout

    def count(self):
        return self.area.queryText().characterCount

    def test_a_large_clipboard_of_another_program_pastes_whole(self):
        line = "Zażółć gęślą jaźń\n"
        lines = 150_000_000 // len(line.encode())
        path = os.path.join(self.folder, "large.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(line * lines)
        self.offer(path)
        self.session.keys("ctrl+v")
        poll(f"{lines * len(line)} characters pasted", lambda: self.count() == lines * len(line),
             seen=self.count, timeout=60)
        self.assertEqual(self.area.queryText().getText(0, len(line)), line)
        os.remove(path)

    def test_text_goes_both_ways(self):
        path = os.path.join(self.folder, "letters.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("Ąą Āā\n")
        self.offer(path)
        self.session.keys("ctrl+v")
        expected = "Ąą ??\n"
        poll(f"the text {expected!r}", lambda: self.reader.text(self.area) == expected,
             seen=lambda: self.reader.text(self.area))
        # Selected in the editor: the selection a middle click pastes, and
        # after Ctrl+C the clipboard too, read by another program.
        self.session.keys("ctrl+a", "ctrl+c")
        for selection in ("clipboard", "primary"):
            out = subprocess.run(["xclip", "-selection", selection, "-o"], env=self.session.env,
                                 capture_output=True, timeout=10)
            self.assertEqual(out.stdout.decode("utf-8"), expected)

    def test_a_middle_click_pastes_the_selection_of_another_program(self):
        path = os.path.join(self.folder, "selected.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("źdźbło")
        self.offer(path, "primary")
        x, y, width, height = self.reader.extents(self.area)
        self.session.xdotool("mousemove", str(x + width // 2), str(y + height // 2), "click", "2")
        poll("the selection pasted", lambda: self.reader.text(self.area) == "źdźbło",
             seen=lambda: self.reader.text(self.area))


class FlippedLink(Journey):
    """Root opens a file through another user's link, in that user's folder
    (not sticky: the kernel's link protection does not apply), and saves it
    forty times while that user turns the link between their own file and a
    root-only one. A save writes the file it found and checked, or asks
    (answered No): the root-only file is never written."""

    OTHER = 60002
    REPLACE = "Plik został zmieniony przez inny program. Czy chcesz go zastąpić?"
    SAVES = 40
    # Fresh links renamed over the link, as fast as the interpreter goes.
    FLIPPER = ("import os, sys\n"
               "link, targets = sys.argv[1], sys.argv[2:]\n"
               "turn = 0\n"
               "while True:\n"
               "    try:\n"
               "        os.unlink(link + '.next')\n"
               "    except FileNotFoundError:\n"
               "        pass\n"
               "    os.symlink(targets[turn % 2], link + '.next')\n"
               "    os.rename(link + '.next', link)\n"
               "    turn += 1\n")

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("root's save and the second user need root to be played")
        super().setUp()

    def outcome(self, own, victim, text):
        if any(role == "alert" for role, _ in self.reader.windows(self.app)):
            return "asked"
        if _read(victim) != b"secret":
            return "the victim written"
        return "written" if _read(own) == text.encode() else None

    def test_forty_saves_never_write_the_root_only_file(self):
        for folder in (self.session.root, self.folder):
            os.chmod(folder, 0o711)   # the other user reaches their folders
        theirs, files = os.path.join(self.folder, "theirs"), os.path.join(self.folder, "files")
        for folder in (theirs, files):
            os.mkdir(folder)
            os.chown(folder, self.OTHER, self.OTHER)
        own = os.path.join(files, "own.txt")
        with open(own, "wb") as f:
            f.write(b"theirs")
        os.chown(own, self.OTHER, self.OTHER)
        os.chmod(own, 0o666)
        victim = os.path.join(self.folder, "victim.conf")
        with open(victim, "wb") as f:
            f.write(b"secret")
        os.chmod(victim, 0o600)
        link = os.path.join(theirs, "link.txt")
        os.symlink(own, link)
        os.lchown(link, self.OTHER, self.OTHER)

        dialog = self.file_dialog("o", "Wybierz plik do odczytu")
        self.give_path(dialog, link)
        self.wait_for_title(TITLE + DASH + "link.txt")
        flipper = subprocess.Popen([sys.executable, "-c", self.FLIPPER, link, own, victim],
                                   user=self.OTHER, group=self.OTHER, extra_groups=[])
        outcomes = []
        try:
            for save in range(self.SAVES):
                self.session.type("x")
                text = "x" * (save + 1) + "theirs"
                poll(f"the text {text!r}", lambda: self.reader.text(self.area) == text,
                     seen=lambda: self.reader.text(self.area))
                self.choose("p", "Plik", "z")   # Zapisz
                outcomes.append(poll("the save written or asked about", lambda: self.outcome(own, victim, text)))
                if outcomes[-1] == "the victim written":
                    break
                if outcomes[-1] == "asked":
                    box = self.reader.window(self.app, "alert", TITLE + DASH + "link.txt")
                    self.assertEqual([label.name for label in self.reader.find_all(box, "label")], [self.REPLACE])
                    self.session.keys("Escape")   # answers No
                    poll("the question gone", lambda: self.reader.windows(self.app) ==
                         [("frame", TITLE + DASH + "link.txt")], seen=lambda: self.reader.windows(self.app))
        finally:
            flipper.kill()
            flipper.wait()
        print(f"{outcomes.count('written')} saves written, {outcomes.count('asked')} asked about")
        st = os.stat(victim)
        self.assertEqual((_read(victim), st.st_uid, st.st_mode & 0o7777), (b"secret", 0, 0o600))
        self.assertIn("asked", outcomes)


class Closing(Journey):

    QUESTION = "Zawartość została zmieniona. Czy chcesz zapisać zmiany?"

    def question(self):
        box = self.reader.window(self.app, "alert", "Warning")
        self.assertEqual([label.name for label in self.reader.find_all(box, "label")], [self.QUESTION])
        buttons = self.reader.find_all(box, "push button")
        left_to_right = sorted(buttons, key=lambda b: self.reader.extents(b)[0])
        self.assertEqual([plain(b.name) for b in left_to_right], ["Yes", "No", "Cancel"])
        poll("the focus on Yes", lambda: self.reader.has_state(left_to_right[0], "focused"))
        return box

    def test_cancel_keeps_the_window_and_no_ends_the_program(self):
        self.type_lines(["do zapisania"])

        self.session.keys("alt+F4")
        self.question()
        self.session.keys("Escape")   # answers Cancel
        poll("the question gone", lambda: self.reader.windows(self.app) == [("frame", TITLE)],
             seen=lambda: self.reader.windows(self.app))
        self.reader.window(self.app, "frame", TITLE)
        self.assertIsNone(self.program.poll())
        self.assertEqual(self.reader.text(self.area), "do zapisania")

        self.choose("p", "Plik", "k")   # Zakończ
        self.question()
        self.session.keys("alt+n")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertEqual(os.listdir(self.folder), [])

    def test_new_asks_first_and_no_empties_the_text(self):
        self.type_lines(["do wyrzucenia"])
        self.choose("p", "Plik", "n")   # Nowy
        self.question()
        self.screenshot("question")
        self.session.keys("alt+n")
        poll("the text emptied", lambda: self.reader.text(self.area) == "",
             seen=lambda: self.reader.text(self.area))
        self.reader.window(self.app, "frame", TITLE)
        self.assertEqual(self.reader.windows(self.app), [("frame", TITLE)])
        self.assertIsNone(self.program.poll())
        self.assertEqual(os.listdir(self.folder), [])


class Logout(Journey):
    """Logging out under an XSMP session manager: on x11 a small one of the
    tests' own, on mate the desktop's. The question is asked once per
    logout; Cancel, or Yes with the save dialog cancelled, calls the logout
    off and keeps the window and the text; No, or Yes and saved, lets the
    session end, and the window closes without asking again. The session's
    own Cancel while the question is up takes a later No back."""

    START_AT_SET_UP = False
    QUESTION = Closing.QUESTION
    question = Closing.question

    def setUp(self):
        super().setUp()
        program = os.environ.get("KARTOLIN_E2E_XSMP_MANAGER")
        if self.session.KIND == "x11" and not program:
            self.skipTest("KARTOLIN_E2E_XSMP_MANAGER names no session manager")
        self.manager = self.session.xsmp_manager(program)
        address = getattr(self.manager, "address", None)
        self.start_program({"SESSION_MANAGER": address} if address else None)
        poll("the program registered", self.manager.registered, seen=self.manager.log)

    def tearDown(self):
        super().tearDown()
        self.manager.stop()

    def log_out(self):
        """Asks the session to end; returns the question."""
        asked = self.manager.interactions()
        self.manager.log_out()
        poll("the program asking to talk to the user", lambda: self.manager.interactions() > asked,
             seen=self.manager.log)
        self.manager.logout_screen()
        self.to_front("Warning")
        return self.question()

    def to_front(self, title):
        """Clicks on the program's window of that title, as a user does to
        reach it: a desktop's own logout dialog (MATE's lists the program
        as soon as it asks to talk to the user) may have come up over it."""
        ids = poll(f"the window {title!r}", lambda: self.session.xdotool_output(
            "search", "--all", "--onlyvisible", "--pid", str(self.program.pid), "--name", f"^{title}$").split())
        self.session.activate(ids[-1])

    def answered(self, count, cancel):
        """Waits for the answer to logout number count: the end called off,
        or let go on."""
        poll(f"answer {count}", lambda: len(self.manager.answers()) >= count, seen=self.manager.log)
        self.assertEqual(self.manager.answers()[count - 1], cancel, "InteractDone's cancel_shutdown")
        if cancel and hasattr(self.manager, "cancelled"):
            poll("the end of the session cancelled", lambda: self.manager.cancelled() >= count,
                 seen=self.manager.log)

    def still_there(self, text):
        self.reader.window(self.app, "frame", TITLE)
        self.assertEqual(self.reader.windows(self.app), [("frame", TITLE)])
        self.assertIsNone(self.program.poll())
        self.assertFalse(self.manager.ended())
        self.assertEqual(self.reader.text(self.area), text)

    def ended(self):
        """The session ends the program: no second question holds it up.
        gnome-session may be gone before the program's last word to it, which
        then meets a closed socket (SIGPIPE) after the window has closed."""
        self.assertIn(self.wait_for_exit(), (0, -signal.SIGPIPE))
        poll("the session ended", self.manager.ended, seen=self.manager.log)

    def save_dialog(self, typing=True):
        """Qt's own: the session managers that speak XSMP are X11's. Typed
        into, once its name box has the focus."""
        self.to_front("Wskaż miejsce do zapisu")
        dialog = self.reader.window(self.app, "dialog", "Wskaż miejsce do zapisu")
        if typing:
            name_box = self.reader.wait_for(dialog, "text", "Nazwa pliku:")
            poll("the file name box's focus", lambda: self.reader.has_state(name_box, "focused"))
        return dialog

    def test_cancel_calls_it_off_and_the_next_logout_asks_again(self):
        self.type_lines(["do zapisania"])
        self.log_out()
        self.session.keys("Escape")   # answers Cancel
        self.answered(1, cancel=True)
        self.still_there("do zapisania")

        self.log_out()
        self.session.keys("alt+n")
        self.answered(2, cancel=False)
        self.ended()
        self.assertEqual(os.listdir(self.folder), [])

    def test_the_sessions_cancel_takes_the_answer_back(self):
        self.type_lines(["do zapisania"])
        self.manager.prepare_cancel()
        self.log_out()
        self.manager.cancel()
        self.to_front("Warning")
        self.session.keys("alt+n")   # No, at a question the session no longer asks
        poll("the question gone", lambda: self.reader.windows(self.app) == [("frame", TITLE)],
             seen=lambda: self.reader.windows(self.app))
        self.still_there("do zapisania")
        held = getattr(self.manager, "inhibitors", None)
        if held:
            poll("the hold kept", lambda: [h[:2] for h in held()] == [("kartolin", "Zawartość została zmieniona.")],
                 seen=held)

        self.choose("p", "Plik", "k")   # Zakończ: the user's close asks
        self.question()
        self.session.keys("Escape")
        self.still_there("do zapisania")
        self.assertEqual(os.listdir(self.folder), [])

    def test_yes_saves_once_and_the_session_ends(self):
        self.type_lines(["Zażółć"])
        self.log_out()
        self.session.keys("Return")   # Yes, focused
        path = os.path.join(self.folder, "zapis.txt")
        self.give_path(self.save_dialog(), path, saving=True)
        self.answered(1, cancel=False)
        self.ended()
        self.assertEqual(_read(path), b"Za\xbf\xf3\xb3\xe6")
        self.assertEqual(os.listdir(self.folder), ["zapis.txt"])

    def test_yes_with_the_save_dialog_cancelled_calls_it_off(self):
        self.type_lines(["do zapisania"])
        self.log_out()
        self.session.keys("Return")
        self.save_dialog(typing=False)
        self.session.keys("Escape")
        self.answered(1, cancel=True)
        self.still_there("do zapisania")
        self.assertEqual(os.listdir(self.folder), [])


class SessionHold(Journey):
    """GNOME's family of session managers (mate here) list the editor's
    hold, with its desktop entry id, reason and window, while the document
    is modified, and not once it is saved."""

    def test_held_while_modified_released_on_save(self):
        manager = self.session.xsmp_manager()
        self.assertEqual(manager.inhibitors(), [])
        self.type_lines(["x"])
        # On a loaded machine the window manager may not have the window
        # viewable yet when the first keys are in.
        window = int(poll("the main window", lambda: self.session.xdotool_output(
            "search", "--all", "--onlyvisible", "--pid", str(self.program.pid), "--name", "^Kartolin$").split())[0])
        held = ("kartolin", "Zawartość została zmieniona.", 1, window)
        poll("the hold", lambda: manager.inhibitors() == [held], seen=manager.inhibitors)
        dialog = self.file_dialog("a", "Wskaż miejsce do zapisu")
        self.give_path(dialog, os.path.join(self.folder, "zapis.txt"), saving=True)
        self.wait_for_title(TITLE + DASH + "zapis.txt")
        poll("no hold", lambda: manager.inhibitors() == [], seen=manager.inhibitors)


class Placement(Journey):
    """Where the boxes stand, in pixels, measured from what the window
    manager drew: the frames of the question and of the About box centred
    on the screen, the error report's centred over the main window, after
    the open dialog (Qt's, or GTK's under the GTK theme) has been open."""

    SLACK = 3   # a frame's odd pixel, rounded either way, on both sides

    def frame(self, window):
        """(left, top, width, height) of the window's frame on the screen."""
        info = self.session.xwininfo(window)
        left, top = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
        width, height = int(info["Width"]), int(info["Height"])
        extents = self.session.xprop(window, "_NET_FRAME_EXTENTS").split("=", 1)[1]
        l, r, t, b = (int(v) for v in extents.split(","))
        return left - l, top - t, width + l + r, height + t + b

    def windows(self):
        # The program's own: a window manager may mark its own windows with
        # the program's process too (marco does).
        return self.session.xdotool_output("search", "--all", "--onlyvisible", "--pid", str(self.program.pid),
                                           "--class", "^kartolin$").split()

    def box(self, main):
        """The one window besides the main one, once framed where it stays."""
        window = poll("the box's window", lambda: (lambda others: len(others) == 1 and others[0])(
            [w for w in self.windows() if w != main]), seen=self.windows)
        settled = []

        # Unchanged for a second or so: the program places a box once more
        # once the window manager has framed it.
        def still():
            settled.append(self.frame(window))
            return len(settled) > 6 and len(set(settled[-6:])) == 1 and settled[-1]
        return poll("the box's frame settled", still, interval=0.2, seen=lambda: settled[-6:])

    def assert_centred(self, frame, around, what):
        centre = (frame[0] + frame[2] / 2, frame[1] + frame[3] / 2)
        wanted = (around[0] + around[2] / 2, around[1] + around[3] / 2)
        self.assertLessEqual(max(abs(a - b) for a, b in zip(centre, wanted)), self.SLACK,
                             f"{what}: frame {frame}, centred on {centre}, not on {wanted}")

    def test_question_and_about_box_on_the_screen_error_box_over_the_window(self):
        main = poll("the main window", lambda: (lambda ids: len(ids) == 1 and ids[0])(self.windows()), seen=self.windows)
        screen = (0, 0, self.session.width, self.session.height)

        self.choose("p", "Plik", "p")   # O programie
        self.assert_centred(self.box(main), screen, "the About box")
        self.session.keys("Return")
        self.reader.window(self.app, "frame", TITLE)

        self.type_lines(["x"])
        self.choose("p", "Plik", "n")   # Nowy
        self.reader.window(self.app, "alert", "Warning")
        self.assert_centred(self.box(main), screen, "the question")
        self.session.keys("alt+n")   # No: nothing left to ask about
        self.reader.window(self.app, "frame", TITLE)

        # A pipe never ends: the reader refuses it, and the failure is reported.
        pipe = os.path.join(self.folder, "kolejka")
        os.mkfifo(pipe)
        dialog = self.file_dialog("o", "Wybierz plik do odczytu")
        self.give_path(dialog, pipe)
        self.reader.window(self.app, "alert", TITLE + DASH + "kolejka")
        self.assert_centred(self.box(main), self.frame(main), "the error box")
        self.session.keys("Return")

    # Qt's own file dialogs, and the frame's top where each belongs: across
    # the screen, a third of the height the frame leaves free above it and
    # two thirds below.
    FILE_DIALOGS = [("the open dialog", "o", "Wybierz plik do odczytu"),
                    ("the save dialog", "a", "Wskaż miejsce do zapisu")]

    def test_file_dialogs_a_third_of_the_free_height_down(self):
        if self.session.FILE_DIALOGS != "qt":
            self.skipTest("the desktop's file dialogs are placed by their own toolkit")
        main = poll("the main window", lambda: (lambda ids: len(ids) == 1 and ids[0])(self.windows()), seen=self.windows)
        for what, item, title in self.FILE_DIALOGS:
            with self.subTest(what):
                dialog = self.file_dialog(item, title)
                frame = self.box(main)
                self.session.keys("Escape")
                poll("the dialog closed", lambda: not self.showing(dialog))
                self.reader.window(self.app, "frame", TITLE)
                wanted = ((self.session.width - frame[2]) / 2, (self.session.height - frame[3]) / 3)
                print(f"{what}: frame {frame}, its top-left wanted at {wanted}")
                self.assertLessEqual(max(abs(frame[0] - wanted[0]), abs(frame[1] - wanted[1])), self.SLACK,
                                     f"{what}: frame {frame}, not at {wanted}")

    # Files the reader refuses (pipes), each reported in a box whose title
    # is the program's name and the file's: a short name, and one of 70
    # letters.
    REFUSED = ["a.txt", ("sprawozdanie" * 6)[:66] + ".txt"]
    BESIDE_THE_TITLE = 100   # the frame's icon and buttons

    def test_error_boxes_as_wide_as_their_titles(self):
        main = poll("the main window", lambda: (lambda ids: len(ids) == 1 and ids[0])(self.windows()), seen=self.windows)
        titles = [TITLE + DASH + name for name in self.REFUSED]
        widths = self.title_widths(titles)
        for name, title, width in zip(self.REFUSED, titles, widths):
            with self.subTest(name):
                pipe = os.path.join(self.folder, name)
                os.mkfifo(pipe)
                self.give_path(self.file_dialog("o", "Wybierz plik do odczytu"), pipe)
                box = self.reader.window(self.app, "alert", title)
                frame, around = self.box(main), self.frame(main)
                self.session.keys("Return")
                poll("the box closed", lambda: not self.showing(box))
                self.reader.window(self.app, "frame", TITLE)
                wanted = min(width + self.BESIDE_THE_TITLE, self.session.width)
                print(f"the box for {name!r}: frame {frame}, its title {width} px wide, the box wanted {wanted} px")
                self.assertGreaterEqual(frame[2] + self.SLACK, wanted, f"the box for {name!r}: frame {frame}")
                self.assert_centred(frame, around, f"the box for {name!r}")

    def title_widths(self, titles):
        """How wide each title is in the session's window-title font, as a
        Qt program of the session finds it."""
        program = os.environ.get("KARTOLIN_E2E_TITLE_WIDTH")
        if not program:
            self.skipTest("KARTOLIN_E2E_TITLE_WIDTH names no program to measure the titles")
        out = subprocess.run([program, *titles], env=dict(self.session.env, **self.session.PROGRAM_ENV),
                             capture_output=True, text=True, timeout=60, check=True).stdout
        return [int(line) for line in out.split()]


class Transient(Journey):
    """On Wayland the boxes are windows of the program's own, each made a
    child of the main window (xdg_toplevel.set_parent), so that the
    compositor keeps them over it and takes them for part of the program.
    The compositor's tree does not show that link; the program's own
    protocol log (WAYLAND_DEBUG) does."""

    START_AT_SET_UP = False

    def setUp(self):
        super().setUp()
        self.log_name = "program-%d" % len(self.session.processes)
        self.start_program({"WAYLAND_DEBUG": "1"})

    def parent_of_newest(self):
        """(the main window's toplevel, the parent set on the newest one)."""
        toplevels, parents = [], {}
        for line in self.session.log(self.log_name).splitlines():
            created = re.search(r"-> xdg_surface@\d+\.get_toplevel\(new id (xdg_toplevel@\d+)\)", line)
            if created:
                toplevels.append(created.group(1))
                parents[created.group(1)] = None
            parent = re.search(r"-> (xdg_toplevel@\d+)\.set_parent\((.*)\)", line)
            if parent:
                parents[parent.group(1)] = parent.group(2)
        if len(toplevels) < 2:
            return toplevels
        return toplevels[0], parents[toplevels[-1]]

    def verify_child_of_main(self, what):
        found = poll(f"{what} made a child of the main window",
                     lambda: (lambda t: len(t) == 2 and t[0] == t[1] and t)(self.parent_of_newest()),
                     seen=self.parent_of_newest)
        self.assertEqual(found[0], found[1])

    def activation_requests(self):
        return re.findall(r"-> xdg_activation_v1@\d+\.(?:get_activation_token|activate)\(", self.session.log(self.log_name))

    def test_no_activation_asked_as_dialogs_and_boxes_come_and_go(self):
        """GNOME tells the user that a window "is ready" for each activation
        it does not grant; the program asks for none as its menus, dialogs
        and boxes open and close (the compositor focuses them itself)."""
        dialog = self.file_dialog("o", "Wybierz plik do odczytu")
        self.session.keys("Escape")
        poll("the dialog closed", lambda: not self.showing(dialog))
        self.reader.window(self.app, "frame", TITLE)
        self.type_lines(["x"])
        self.choose("p", "Plik", "n")   # Nowy
        self.reader.window(self.app, "alert", "Warning")
        self.session.keys("Escape")
        self.reader.window(self.app, "frame", TITLE)
        self.assertEqual(self.activation_requests(), [])

    def test_question_and_about_box_are_children_of_the_main_window(self):
        self.type_lines(["x"])
        self.choose("p", "Plik", "n")   # Nowy
        self.reader.window(self.app, "alert", "Warning")
        self.verify_child_of_main("the question")
        self.session.keys("Escape")
        self.reader.window(self.app, "frame", TITLE)

        self.choose("p", "Plik", "p")   # O programie
        poll("the About box", lambda: len(self.reader.windows(self.app)) == 2, seen=lambda: self.reader.windows(self.app))
        self.verify_child_of_main("the About box")
        self.session.keys("Return")
        self.reader.window(self.app, "frame", TITLE)


class CommandLine(Journey):
    """The program takes no arguments: neither Qt's own options nor a file
    name change anything. Each start is compared with one without
    arguments: the title, the text, and where the menu bar's items and the
    text area stand in the window, which -reverse would mirror and another
    style or a style sheet would move."""

    START_AT_SET_UP = False
    ARGUMENTS = [
        ["-qwindowtitle", "Obcy", "-reverse", "-style", "fusion", "list.txt"],
        # Fusion is Qt's own default here; the other style shows in its sizes.
        ["-style", "windows", "-stylesheet", "look.qss"],
        # The window would show on no screen, and the program not on the bus.
        ["-platform", "offscreen"],
    ]

    def title_bar(self):
        """The title as the window manager shows it, read from X: the
        title, and the short name that taskbars show."""
        ids = self.session.xdotool_output("search", "--onlyvisible", "--pid", str(self.program.pid)).split()
        return [(self.session.xdotool_output("getwindowname", i).strip(),
                 self.session.xprop(i, "_NET_WM_ICON_NAME").split(" = ", 1)[-1].strip().strip('"'))
                for i in ids]

    def look(self):
        left, top = self.reader.extents(self.main)[:2]

        def place(accessible):
            x, y, width, height = self.reader.extents(accessible)
            return x - left, y - top, width, height
        bar = self.reader.find(self.main, "menu bar")
        return {"title": self.title(), "title bar": self.title_bar(), "text": self.reader.text(self.area),
                "menu bar": [(item.name, place(item)) for item in bar], "text area": place(self.area)}

    def test_no_argument_changes_anything(self):
        with open(os.path.join(self.folder, "list.txt"), "wb") as f:
            f.write(b"nie do otwarcia\n")
        with open(os.path.join(self.folder, "look.qss"), "w") as f:
            f.write("QMenuBar::item { padding: 10px 40px; } QStatusBar { min-height: 60px; }")
        self.start_program()
        plain = self.look()
        self.end_program()
        self.assertEqual((plain["title"], plain["title bar"], plain["text"]), (TITLE, [(TITLE, TITLE)], ""))
        left_to_right = sorted(plain["menu bar"], key=lambda item: item[1][0])
        self.assertEqual([name for name, _ in left_to_right], ["Plik", "Edycja"])

        for arguments in self.ARGUMENTS:
            with self.subTest(arguments=" ".join(arguments)):
                self.start_program(arguments=arguments)
                self.assertEqual(self.look(), plain)
                self.end_program()


class HiDpi(Journey):
    """The window is designed at 96 dots per inch: 604 x 414 pixels with its
    frame. At twice that resolution it is twice as large on the screen,
    and a character of the text measures the same in the program's own
    units, so it too is drawn twice as large."""

    DESIGNED = (604, 414)
    START_AT_SET_UP = False   # each measurement starts it at its own scale

    def measure(self, scale):
        self.start_program({"QT_SCALE_FACTOR": str(scale)})
        self.type_lines(["Mg"])
        wanted = (self.DESIGNED[0] * scale, self.DESIGNED[1] * scale)
        # The frame is the window manager's and does not scale; the program
        # fits its own part to it in its own units, where each side of the
        # frame rounds to a whole unit.
        outer = poll(f"the window's outer size near {wanted}",
                     lambda: _near(self.outer_size(), wanted, 2 * (scale - 1)), seen=self.outer_size)
        char = self.area.queryText().getCharacterExtents(0, self.reader.pyatspi.DESKTOP_COORDS)[2:]
        self.screenshot(f"scale-{scale}")
        self.end_program()
        return outer, char

    def outer_size(self):
        ids = self.session.xdotool_output("search", "--onlyvisible", "--pid", str(self.program.pid),
                                          "--name", "^Kartolin$").split()
        if len(ids) != 1:
            return ids
        shell = self.session.xdotool_output("getwindowgeometry", "--shell", ids[0])
        values = dict(line.split("=", 1) for line in shell.split())
        frame = self.session.xprop(ids[0], "_NET_FRAME_EXTENTS")
        left, right, top, bottom = (int(v) for v in frame.split("=", 1)[1].split(","))
        return int(values["WIDTH"]) + left + right, int(values["HEIGHT"]) + top + bottom

    def test_scale_factor_two_doubles_window_and_text(self):
        outer1, char1 = self.measure(1)
        _, char2 = self.measure(2)
        self.assertEqual(outer1, self.DESIGNED)
        self.assertEqual(char2, char1)


class NoSettings(Journey):
    """Qt's file dialogs keep a history in a settings file under HOME: the
    editor has it written nowhere, also where that file is a link another
    user planted to a file of the program's user."""

    START_AT_SET_UP = False

    def test_file_dialogs_used_and_cancelled_write_no_settings(self):
        home = os.path.join(self.folder, "home")
        config = os.path.join(home, ".config")
        os.makedirs(config)
        victim = os.path.join(self.folder, "victim.conf")
        with open(victim, "w") as f:
            f.write("[General]\nkept=1\n")
        os.symlink(victim, os.path.join(config, "QtProject.conf"))
        self.start_program({"HOME": home, "XDG_CONFIG_HOME": config})

        for key, title in (("o", "Wybierz plik do odczytu"), ("a", "Wskaż miejsce do zapisu")):
            with self.subTest(dialog=title):
                dialog = self.file_dialog(key, title)
                self.session.keys("Escape")
                poll(f"the dialog {title!r} closed", lambda: not self.showing(dialog))
        self.choose("p", "Plik", "k")   # Zakończ
        self.assertEqual(self.wait_for_exit(), 0)

        self.assertEqual(_read(victim), b"[General]\nkept=1\n")
        found = sorted(os.path.relpath(os.path.join(top, name), home)
                       for top, _, names in os.walk(home) for name in names)
        self.assertEqual(found, [".config/QtProject.conf"])


class KeyRepeat(Journey):
    """The sessions type each key once, however late its release comes on a
    loaded machine; with repeat on, the same hold repeats, so it is the
    session's setting that holds."""

    ROWS = (
        # (the row, key repeat set to (None: as the session has it), how many a key held for 1 s gives)
        ("off, as the session starts", None, lambda n: n == 1),
        ("on", True, lambda n: n >= 2),
        ("off again", False, lambda n: n == 1),
    )

    def tearDown(self):
        self.session.key_repeat(False)
        super().tearDown()

    def held_for_a_second(self):
        before = self.reader.text(self.area)
        self.session.hold("a", 1.0)
        # A key after the hold: once it shows, every repeat has come in.
        self.session.type(".")
        text = poll("the key after the hold", lambda: (lambda t: t.endswith(".") and t)(self.reader.text(self.area)),
                    seen=lambda: self.reader.text(self.area))
        return text[len(before):-1]

    def test_a_key_held_for_a_second_types_once_unless_repeat_is_on(self):
        for what, repeat, expected in self.ROWS:
            with self.subTest(repeat=what):
                if repeat is not None:
                    self.session.key_repeat(repeat)
                typed = self.held_for_a_second()
                self.assertEqual(set(typed), {"a"})
                self.assertTrue(expected(len(typed)), f"{len(typed)} characters")


def _near(size, wanted, slack):
    if isinstance(size, tuple) and all(abs(a - b) <= slack for a, b in zip(size, wanted)):
        return size
    return None


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def main(argv):
    global SESSION
    kind = "x11"
    if len(argv) > 3 and argv[2] == "--desktop":
        kind = argv[3]
        del argv[2:4]
    if len(argv) < 2 or kind not in xsession.KINDS:
        print(__doc__, file=sys.stderr)
        return 2
    # ctest ends a test that runs too long with SIGTERM first: clean up then.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        SESSION = xsession.KINDS[kind]().start(os.path.abspath(argv[1]))
    except xsession.NoDisplayServer as reason:
        print(f"SKIPPED: the {kind} desktop could not be started here: {reason}")
        return xsession.SKIP
    try:
        run = unittest.main(module=__name__, argv=[argv[0], *argv[2:]], exit=False, verbosity=2)
        return 0 if run.result.wasSuccessful() else 1
    finally:
        SESSION.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
