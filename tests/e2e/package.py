#!/usr/bin/python3
"""What a user gets from the build: the files that `cmake --install` puts
under a prefix, and the Debian package with its dependencies.

    package.py install BUILD_DIR
    package.py deb BUILD_DIR CPACK"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None
CPACK = None

# Relative to the prefix (the package installs under /usr).
FILES = [
    "bin/kartolin",
    "share/applications/kartolin.desktop",
    "share/icons/hicolor/16x16/apps/kartolin.png",
    "share/icons/hicolor/scalable/apps/kartolin.svg",
    "share/metainfo/example.halvorek.kartolin.metainfo.xml",
    "share/man/man1/kartolin.1.gz",
    "share/doc/kartolin/copyright",
    "share/doc/kartolin/changelog.gz",
]
ICONS = [f for f in FILES if f.startswith("share/icons/")]
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


def run(*argv, **kwargs):
    # lintian alone takes three minutes on a heavily loaded machine.
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)


def tags_the_readme_accepts():
    """The lintian tags the README's section on the package lists, one a
    line as "- `tag`: reason", with their reasons."""
    with open(README, encoding="utf-8") as f:
        section = f.read().split("\n## Debian package\n", 1)[1].split("\n## ", 1)[0]
    return dict(re.findall(r"^- `([a-z0-9][a-z0-9+.-]*)`: (\S.*)$", section, re.M))


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


class Installed(unittest.TestCase):
    """The prefix an installer sees, checked the way the desktop reads it."""

    def check_tree(self, prefix, installed=None):
        """prefix: where the tree is; installed: the prefix it is for."""
        installed = installed or prefix
        self.assertEqual(files_under(prefix), sorted(FILES))
        self.assertTrue(os.access(os.path.join(prefix, "bin/kartolin"), os.X_OK))

        entry_path = os.path.join(prefix, "share/applications/kartolin.desktop")
        checked = run("desktop-file-validate", entry_path)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        entry = desktop_entry(entry_path)
        # The program takes no file argument, so the entry claims no file
        # type: a file manager's "Open with" would show an empty window.
        # The desktop finds the program by its installed path, whether or
        # not the prefix is on its PATH (it drops an entry whose program it
        # cannot find, and shows a generic icon), and its icon by the name
        # the icon files carry.
        self.assertEqual(entry["Exec"], os.path.join(installed, "bin/kartolin"))
        self.assertNotIn("MimeType", entry)
        self.assertEqual(entry["Icon"], "kartolin")
        for icon in ICONS:
            self.assertEqual(os.path.splitext(os.path.basename(icon))[0], entry["Icon"])

        # What software centres show: checked offline, as no address in it
        # needs to answer for the package to be right.
        if shutil.which("appstreamcli"):
            metainfo = os.path.join(prefix, "share/metainfo/example.halvorek.kartolin.metainfo.xml")
            checked = run("appstreamcli", "validate", "--no-net", "--no-color", metainfo)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


class Install(Installed):

    def test_install_into_a_scratch_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            done = run("cmake", "--install", BUILD, "--prefix", prefix)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.check_tree(prefix)


class Deb(Installed):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        scratch = cls.scratch.name
        # The package's own settings, but installed by the build's install
        # script alone (and stripped, as cpack strips what it installs):
        # plain cpack would first build the whole tree, under the feet of the
        # tests running beside this one.
        config = os.path.join(scratch, "config.cmake")
        with open(config, "w") as f:
            f.write(f'include("{os.path.join(BUILD, "CPackConfig.cmake")}")\n'
                    'set(CPACK_INSTALL_CMAKE_PROJECTS "")\n'
                    f'set(CPACK_INSTALL_SCRIPTS "{os.path.join(BUILD, "cmake_install.cmake")}")\n'
                    'set(CPACK_INSTALL_PREFIX "${CPACK_PACKAGING_INSTALL_PREFIX}")\n'
                    'set(CMAKE_INSTALL_DO_STRIP ON)\n')
        cls.made = run(CPACK, "-G", "DEB", "--config", config, "-B", scratch)
        cls.debs = [n for n in os.listdir(scratch) if n.endswith(".deb")]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def deb(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)
        arch = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(self.debs, [f"kartolin_1.0_{arch}.deb"])
        return os.path.join(self.scratch.name, self.debs[0])

    def test_package_builds_and_unpacks(self):
        deb = self.deb()
        fields = run("dpkg-deb", "--field", deb, "Package", "Version", "Depends", "Recommends")
        self.assertEqual(fields.returncode, 0, fields.stderr)
        info = dict(line.split(": ", 1) for line in fields.stdout.splitlines())
        self.assertEqual(info["Package"], "kartolin")
        self.assertEqual(info["Version"], "1.0")
        depends = [d.strip().split(" ")[0] for d in info["Depends"].split(",")]
        for needed in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "fonts-liberation",
                       "libstdc++6", "libc6"):
            self.assertIn(needed, depends)
        # A Wayland desktop runs the editor as its own client, not through
        # XWayland, once Qt's Wayland plugin is there.
        self.assertIn("qt6-wayland", [r.strip() for r in info["Recommends"].split(",")])

        with tempfile.TemporaryDirectory() as scratch:
            root = os.path.join(scratch, "root")
            unpacked = run("dpkg-deb", "-x", deb, root)
            self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
            self.check_tree(os.path.join(root, "usr"), "/usr")
            self.assertEqual(os.listdir(root), ["usr"])

    def test_binary_carries_the_distributions_hardening(self):
        deb = self.deb()
        with tempfile.TemporaryDirectory() as root:
            unpacked = run("dpkg-deb", "-x", deb, root)
            self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
            packaged = os.path.join(root, "usr/bin/kartolin")
            for which, binary in (("built", os.path.join(BUILD, "app/kartolin")), ("packaged", packaged)):
                with self.subTest(which):
                    flags = re.findall(r"\((FLAGS(?:_1)?)\)\s+(?:Flags: )?(.*)",
                                       run("readelf", "-d", binary).stdout)
                    words = {f"{name} {word}" for name, value in flags for word in value.split()}
                    self.assertTrue({"FLAGS BIND_NOW", "FLAGS_1 NOW"} & words, flags)
                    self.assertIn("FLAGS_1 PIE", words)
                    self.assertIn("GNU_RELRO", run("readelf", "-l", "-W", binary).stdout.split())
                    # The stack guard's failure is a checked call too, but
                    # not one of the checked memory and string calls.
                    symbols = re.findall(r"\s(\w+_chk\w*)", run("nm", "-D", binary).stdout)
                    self.assertIn("__stack_chk_fail", symbols)
                    self.assertNotEqual([s for s in symbols if s != "__stack_chk_fail"], [], symbols)
            sections = re.findall(r"\]\s+(\S+)", run("readelf", "-S", "-W", packaged).stdout)
            self.assertNotIn(".comment", sections)

    def test_debian_checker_reports_only_what_the_readme_accepts(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        accepted = tags_the_readme_accepts()
        # Every build carries the hardening, so no want of it is accepted.
        self.assertEqual([t for t in accepted if t.startswith("hardening-")], [])
        deb = self.deb()
        checked = run("lintian", "--display-info", "--fail-on", "none", "--tag-display-limit", "0", deb)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        # Its own remarks (such as on running as root) are no tags.
        reported = re.findall(r"^[EWIXP]: kartolin(?: \w+)?: (\S+)", checked.stdout, re.M)
        # Both ways: a tag the README does not give a reason for fails, and
        # so does a reason for a tag that is no longer reported.
        self.assertEqual(sorted(set(reported)), sorted(accepted), checked.stdout)


def main(argv):
    global BUILD, CPACK
    if len(argv) < 3 or argv[1] not in ("install", "deb") or (argv[1] == "deb" and len(argv) < 4):
        print(__doc__, file=sys.stderr)
        return 2
    BUILD = os.path.abspath(argv[2])
    CPACK = argv[3] if len(argv) > 3 else None
    case = Install if argv[1] == "install" else Deb
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
