"""The manual pages render without a warning, and dpk(1) names every option
that dpk's help names.

Usage: manual_test.py DPK MANUAL_DIR
"""
import os
import re
import subprocess
import sys
import unittest

DPK = MANUALS = None


def render(page):
    """The page as man shows it at 80 columns, and what it warned."""
    environment = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0", LC_ALL="C.UTF-8")
    shown = subprocess.run(["man", "-l", "--warnings", "-E", "UTF-8", page], env=environment,
                           capture_output=True, text=True)
    # Bold and underline are overstruck characters on a terminal.
    return shown.returncode, re.sub(r".\x08", "", shown.stdout), shown.stderr


class ManualTest(unittest.TestCase):
    def test_pages_render_without_warnings(self):
        for name in ("dpk.1", "setup.1"):
            page = os.path.join(MANUALS, name)
            if not os.path.exists(page):
                continue
            with self.subTest(page=name):
                status, text, warnings = render(page)
                self.assertEqual(status, 0)
                self.assertEqual(warnings, "")
                self.assertIn("NAME", text)
                self.assertTrue(os.path.exists(page + ".gz"))

    def test_dpk_page_names_every_command_and_option_of_the_help(self):
        _, text, _ = render(os.path.join(MANUALS, "dpk.1"))
        # Words broken at the end of a line would hide an option.
        text = re.sub(r"\u2010\n\s*", "", text)
        usage = subprocess.run([DPK, "--help"], capture_output=True, text=True, check=True).stdout
        commands = re.findall(r"^  dpk ([a-z]+) ", usage, re.MULTILINE)
        self.assertEqual(commands, ["pack", "list", "install", "verify", "recover", "keygen", "help"])
        self.assertIn("--version", text)
        for command in commands[:-1]:
            self.assertRegex(text, r"\b%s\b" % command)
            helptext = subprocess.run([DPK, "help", command], capture_output=True, text=True, check=True).stdout
            options = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", helptext))
            self.assertTrue(options or command == "recover", command)
            for option in options:
                with self.subTest(command=command, option=option):
                    self.assertRegex(text, r"(?<![\w-])%s(?![\w-])" % re.escape(option))


if __name__ == "__main__":
    DPK, MANUALS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
