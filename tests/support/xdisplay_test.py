"""Tests of the private X display launcher that every GUI test runs under."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xdisplay.py")


def launch(deadline, *command):
    screens = tempfile.mkdtemp(prefix="zq-xdisplay-test-")
    result = subprocess.run([sys.executable, LAUNCHER, "run", "--screens", screens, "--deadline", str(deadline),
                             "--"] + list(command), capture_output=True, text=True, timeout=120)
    return result, screens


def running(marker):
    return subprocess.run(["pgrep", "-f", marker], capture_output=True).returncode == 0


class XDisplayTest(unittest.TestCase):
    def test_each_run_has_a_display_of_its_own_and_keeps_the_exit_status(self):
        script = 'xdpyinfo >/dev/null && echo "$DISPLAY" && exit 7'
        first, _ = launch(60, "sh", "-c", script)
        # The run beside keeps its display until the second run has ended.
        release = os.path.join(tempfile.mkdtemp(prefix="zq-xdisplay-test-"), "release")
        holding = 'xdpyinfo >/dev/null && echo "$DISPLAY" && until [ -e "$1" ]; do sleep 0.05; done && exit 7'
        with subprocess.Popen([sys.executable, LAUNCHER, "run", "--screens", tempfile.gettempdir(),
                               "--deadline", "60", "--", "sh", "-c", holding, "sh", release],
                              stdout=subprocess.PIPE, text=True) as beside:
            beside_display = beside.stdout.readline().strip()
            second, _ = launch(60, "sh", "-c", script)
            open(release, "w").close()
        self.assertEqual((first.returncode, second.returncode, beside.returncode), (7, 7, 7))
        self.assertTrue(first.stdout.strip().startswith(":"))
        self.assertNotEqual(beside_display, second.stdout.strip())

    def test_a_test_past_its_deadline_is_described_and_stopped_with_all_it_started(self):
        marker = "zq-xdisplay-marker-{}".format(os.getpid())
        # A window to describe, and a process of its own that must not survive.
        result, screens = launch(3, "sh", "-c", 'xmessage -title {0} waiting & sh -c "sleep 600; : {0}" & wait'
                                 .format(marker))
        self.assertEqual(result.returncode, 124)
        self.assertIn("did not end within 3.0 s", result.stderr)
        self.assertIn(repr(marker), result.stderr)
        shot = [line.split(": ", 1)[1] for line in result.stderr.splitlines() if line.startswith("screen: ")]
        self.assertEqual(len(shot), 1, result.stderr)
        self.assertTrue(shot[0].startswith(screens) and os.path.getsize(shot[0]) > 0)
        deadline = time.monotonic() + 10
        while running(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(running(marker), "a process of the test outlived it")


if __name__ == "__main__":
    unittest.main(verbosity=2)
