#!/usr/bin/python3
"""What a user gets from the build: the files that `cmake --install` puts
under a prefix, and the Debian package with its dependencies.

    package.py install BUILD_DIR
    package.py deb BUILD_DIR CPACK"""

import os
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


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


def run(*argv, **kwargs):
    # lintian alone takes three minutes on a heavily loaded machine.
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)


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

    def test_debian_checker_finds_nothing_to_report(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        deb = self.deb()
        checked = run("lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", deb)
        # Its own remarks (such as on running as root) are no findings.
        findings = [line for line in checked.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual((checked.returncode, findings), (0, []), checked.stdout + checked.stderr)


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
