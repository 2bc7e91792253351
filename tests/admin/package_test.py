"""The Debian package: made by CPack from the build, inspected with dpkg-deb
and lintian, installed into a throwaway root with dpkg, and run from there;
apt-get finds its dependencies.

Usage: package_test.py BUILD_DIR VERSION
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = VERSION = None
PACKAGE = "zqp8-setup"
COLLECTION = "usr/share/ansible/collections/ansible_collections/zqp8/dpk"


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zq-package-")
        made = run(["cpack", "-G", "DEB", "-B", cls.work], cwd=BUILD)
        if made.returncode != 0:
            shutil.rmtree(cls.work)
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        found = glob.glob(os.path.join(cls.work, "*.deb"))
        cls.deb = found[0] if len(found) == 1 else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_file_name_and_contents(self):
        self.assertIsNotNone(self.deb)
        self.assertRegex(os.path.basename(self.deb), r"^%s_%s_[a-z0-9]+\.deb$" % (PACKAGE, VERSION))
        listing = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        paths = {line.split()[-1].lstrip(".") for line in listing.stdout.splitlines()}
        for path in ("/usr/bin/dpk", "/usr/bin/setup", "/usr/share/man/man1/dpk.1.gz",
                     "/usr/share/man/man1/setup.1.gz", "/usr/share/doc/%s/copyright" % PACKAGE,
                     "/usr/share/doc/%s/changelog.gz" % PACKAGE,
                     "/%s/plugins/modules/dpk_install.py" % COLLECTION, "/%s/galaxy.yml" % COLLECTION):
            self.assertIn(path, paths)
        self.assertFalse([path for path in paths if "__pycache__" in path])

    def test_depends_on_gtk2_zlib_libsodium_and_nettle(self):
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"]).stdout
        names = {item.strip().split(" ")[0] for item in depends.split(",")}
        for name in ("libgtk2.0-0", "zlib1g", "libsodium23", "libnettle8", "libc6", "libstdc++6"):
            self.assertIn(name, names, depends)
        # apt resolves them on this system, as on a fresh Debian 12.
        simulated = run(["apt-get", "install", "--simulate", "-q", os.path.abspath(self.deb)])
        self.assertEqual(simulated.returncode, 0, simulated.stdout + simulated.stderr)

    def test_recommends_the_opener_of_the_description(self):
        recommends = run(["dpkg-deb", "-f", self.deb, "Recommends"]).stdout
        self.assertIn("xdg-utils", {item.strip().split(" ")[0] for item in recommends.split(",")}, recommends)

    def test_lintian_finds_no_error_and_no_warning(self):
        checked = run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.deb])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotRegex(checked.stdout, r"(?m)^[EW]: ")

    def test_installs_into_a_throwaway_root_and_runs(self):
        root = os.path.join(self.work, "root")
        for directory in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"):
            os.makedirs(os.path.join(root, directory))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        # The libraries it depends on are this system's, not the empty root's.
        installed = run(["dpkg", "--root=" + root, "--force-depends", "--log=/dev/null", "-i", self.deb])
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        status = run(["dpkg", "--root=" + root, "-s", PACKAGE]).stdout
        self.assertIn("Status: install ok installed", status)

        version = run([os.path.join(root, "usr/bin/dpk"), "--version"])
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertEqual(version.stdout, "dpk (zqp8 configuration installer) %s\n" % VERSION)
        page = run(["man", "-l", "--warnings", os.path.join(root, "usr/share/man/man1/dpk.1.gz")],
                   env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((page.returncode, page.stderr), (0, ""))
        self.assertIn("dpk verify", page.stdout.replace("\b", ""))
        documented = run(["ansible-doc", "-t", "module", "zqp8.dpk.dpk_install"],
                         env=dict(os.environ, HOME=self.work,
                                  ANSIBLE_COLLECTIONS_PATH=os.path.join(root, "usr/share/ansible/collections")))
        self.assertEqual(documented.returncode, 0, documented.stderr)
        self.assertIn("ADDED IN: version 8.0.0 of zqp8.dpk", documented.stdout)
        self.assertIn("= kit", documented.stdout)


if __name__ == "__main__":
    BUILD, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
