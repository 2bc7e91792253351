"""The Ansible module zqp8.dpk.dpk_install in a real ansible-playbook run of
the example playbook, over several local hosts at once (forks > 1), each
with its own template directory and home directory.

Usage: ansible_test.py DPK DEMO_KIT SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DPK = KIT = SOURCE = None
HOSTS = ("desk1", "desk2", "desk3")
TASK = "Install the kit"


class AnsibleRunTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zq-ansible-")
        self.addCleanup(shutil.rmtree, self.root)
        os.makedirs(os.path.join(self.root, "controller"))
        hosts = {}
        for host in HOSTS:
            home = os.path.join(self.root, host, "home")
            tmp = os.path.join(self.root, host, "tmp")
            os.makedirs(home)
            os.makedirs(tmp)
            hosts[host] = {
                "ansible_connection": "local",
                "ansible_python_interpreter": sys.executable,
                "template_dir": self.dest(host),
                "dpk_environment": {"HOME": home, "TMPDIR": tmp},
                "dpk_executable": DPK,
            }
        # JSON is YAML: the inventory needs the per-host environment maps.
        self.inventory = os.path.join(self.root, "inventory.json")
        with open(self.inventory, "w") as out:
            json.dump({"template_desktops": {"hosts": hosts}}, out)

    def dest(self, host):
        return os.path.join(self.root, host, "templates")

    def launcher_file(self, host):
        return os.path.join(self.root, host, "home", ".Zq", "zqlaunch", "zqlaunch.cfg")

    def play(self, *options, kit=None):
        """Runs the example playbook; returns the status, the module's
        result per host and the play's statistics per host."""
        controller = os.path.join(self.root, "controller")
        environment = dict(
            os.environ,
            HOME=controller,
            ANSIBLE_COLLECTIONS_PATH=os.path.join(SOURCE, "contrib", "ansible"),
            ANSIBLE_STDOUT_CALLBACK="json",
            ANSIBLE_LOCAL_TEMP=os.path.join(controller, "local"),
            ANSIBLE_REMOTE_TEMP=os.path.join(controller, "remote"),
            ANSIBLE_RETRY_FILES_ENABLED="false",
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_PIPELINING="true",
        )
        playbook = os.path.join(SOURCE, "contrib", "ansible", "examples", "install-templates.yml")
        run = subprocess.run(
            ["ansible-playbook", "-i", self.inventory, "--forks", str(len(HOSTS)), playbook,
             "-e", "kit=" + (kit or KIT)] + list(options),
            env=environment, capture_output=True, text=True, timeout=120)
        try:
            report = json.loads(run.stdout)
        except ValueError:
            self.fail("ansible-playbook gave no JSON report:\n%s\n%s" % (run.stdout, run.stderr))
        results = {}
        for task in report["plays"][0]["tasks"]:
            if task["task"]["name"] == TASK:
                results = task["hosts"]
        return run.returncode, results, report["stats"], run.stdout + run.stderr

    def tree(self):
        """Every path below the hosts' directories with its bytes or '<dir>',
        but for dpk's private directory in TMPDIR while it is empty: dpk keeps
        it for its next run, and an inflated kit left in it still shows."""
        found = {}
        for top, directories, files in os.walk(self.root):
            if top == self.root:
                directories.remove("controller")
            for name in directories:
                found[os.path.relpath(os.path.join(top, name), self.root)] = "<dir>"
            for name in files:
                path = os.path.join(top, name)
                with open(path, "rb") as data:
                    found[os.path.relpath(path, self.root)] = (data.read(), os.stat(path).st_mtime_ns)
        for host in HOSTS:
            private = os.path.join(self.root, host, "tmp", "zqp8-{}".format(os.geteuid()))
            if os.path.isdir(private) and not os.path.islink(private) and not os.listdir(private):
                del found[os.path.relpath(private, self.root)]
        return found

    def test_installs_idempotently_reports_truthfully_and_fails_with_the_installers_message(self):
        untouched = self.tree()

        # Check mode first: everything would change, nothing is written.
        status, results, stats, output = self.play("--check")
        self.assertEqual(status, 0, output)
        self.assertEqual(self.tree(), untouched, output)
        for host in HOSTS:
            self.assertTrue(results[host]["changed"], output)
            self.assertIn("readme/description.html", results[host]["created"])
            self.assertTrue(results[host]["recorded"])

        # The first run installs on every host and records each host's own directory.
        status, results, stats, output = self.play()
        self.assertEqual(status, 0, output)
        for host in HOSTS:
            result = results[host]
            self.assertTrue(result["changed"], output)
            self.assertEqual(result["counts"]["up_to_date"], 0)
            self.assertGreaterEqual(result["counts"]["created"], 3)
            self.assertEqual(stats[host]["changed"], 1)
            self.assertEqual(result["kit_check"], {"checksum": "matches", "signature": "absent"})
            for name in result["created"]:
                self.assertTrue(os.path.isfile(os.path.join(self.dest(host), name)), name)
            with open(self.launcher_file(host)) as launcher:
                self.assertEqual(launcher.read(), "ConfigurationTemplatesLocation=%s\n" % self.dest(host))
            created = result["created"]
        installed = self.tree()

        # The second run, and check mode after it, change nothing.
        for options in ((), ("--check",)):
            status, results, stats, output = self.play(*options)
            self.assertEqual(status, 0, output)
            self.assertEqual(self.tree(), installed, options)
            for host in HOSTS:
                self.assertFalse(results[host]["changed"], output)
                self.assertEqual(results[host]["up_to_date"], created)
                self.assertFalse(results[host]["recorded"])
                self.assertEqual(stats[host]["changed"], 0)
                self.assertEqual(stats[host]["failures"], 0)

        # A damaged kit fails every host with the installer's message.
        damaged = os.path.join(self.root, "damaged.dpk")
        with open(damaged, "wb") as out:
            out.write(b"this is not a raw deflate stream")
        status, results, stats, output = self.play(kit=damaged)
        self.assertNotEqual(status, 0)
        self.assertEqual(self.tree(), dict(installed, **{"damaged.dpk": self.tree()["damaged.dpk"]}))
        for host in HOSTS:
            self.assertTrue(results[host]["failed"], output)
            self.assertEqual(results[host]["msg"], damaged + ": damaged kit")
            self.assertEqual(stats[host]["failures"], 1)

        # Where signatures are required, the kit (a checksum beside it, no
        # signature) fails every host before anything is written.
        status, results, stats, output = self.play("-e", "require_signature=true")
        self.assertNotEqual(status, 0)
        self.assertEqual(self.tree(), dict(installed, **{"damaged.dpk": self.tree()["damaged.dpk"]}))
        for host in HOSTS:
            self.assertTrue(results[host]["failed"], output)
            # The task asked for the signature, not a variable the
            # administrator never set.
            self.assertEqual(results[host]["msg"], KIT + ": the kit is not signed (no " + KIT +
                             ".minisig), and this task requires a signature (require_signature: true); ask the "
                             "kit's vendor for its signature file, or sign it with 'dpk pack --sign' or "
                             "'minisign -S'")
            self.assertNotIn("ZQP8_REQUIRE_SIGNATURE", results[host]["msg"])
            self.assertEqual(results[host]["kit_check"], {"checksum": "unchecked", "signature": "required"})


if __name__ == "__main__":
    DPK, KIT, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1])
