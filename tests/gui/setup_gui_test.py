"""End-to-end tests of the installer `setup` in a real X server, driven as a
user drives it: clicks and keys through xdotool, pages recognised on
screenshots, results checked on disk.

Usage: setup_gui_test.py --setup PROGRAM --kit KIT --templates DIR
                         --screens DIR --label-module MODULE [unittest arguments]
Each run gets a throwaway HOME and TMPDIR and a stand-in xdg-open first on
PATH that records what it was asked to open. Screenshots of the pages a test
passes through go to --screens/<test>/. The GTK module MODULE (label_log.c),
loaded into the program through GTK_MODULES, writes down every label GTK
draws, so that a test reads the texts on the screen and finds buttons by
their labels.
"""

import argparse
import fcntl
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import desktop
from program_run import (DAMAGED_KIT, FIELD_TEXT, IN_THE_WAY, INSTALL_ERROR, KIT_TIME, MAIN_WINDOW_SIZE, TITLE,
                         InstallerGuiTest, ProgramRun, tree)

OPTIONS = None

# Points of the main window's content area that tell the pages apart, each
# compared with a point that is background on every page.
BACKGROUND = (5, 300)
BANNER = (20, 20)
ENTRY = (300, 290)
CHECK_BOX = (176, 178)
BACK_BUTTON = (250, 320)
PROGRESS_BAR = (100, 160)
# The inside of the check box, where its mark is drawn.
CHECK_BOX_MARK = [(x, y) for x in range(174, 184, 2) for y in range(174, 184, 2)]
# Where the user clicks.
NEXT = (350, 335)
DIRECTORY_FIELD = (300, 290)

# The program's English texts that the tests read.
ERROR_FINISH = ("An error occurred during the installation process. Installation canceled. "
                "Template directory has not been changed.")
CANCEL_FINISH = "Installation canceled. Template directory has not been changed."
CANCELLING = "Canceling the installation. Restoring the template directory..."
BAD_SIGNATURE = ("The signature of distribution kit file zqp8.dpk is not valid. The kit or its signature was "
                 "changed after signing, so the kit is not installed.")
UNTRUSTED_KEY = ("Distribution kit file zqp8.dpk is signed with key {}, which is not among the trusted keys. "
                 "The kit is not installed.")
UNSIGNED_KIT = ("Distribution kit file zqp8.dpk is not signed, and only signed kits may be installed on this "
                "computer. The kit is not installed.")
UNREADABLE_CHECKSUM = "The checksum file {} cannot be read. The kit is not installed."
UNSAFE_KEYS = "The trusted keys file {} can be changed by other users. The kit is not installed."
WELCOME = "Welcome to the product installation program Zq Platform Demo Templates (Zq Example Team)."
SIGNED_BY = "The kit is signed by {}, and the signature has been verified."


def unescaped(text):
    """A text of the label log as it was: \\, \t and \n stand for themselves."""
    return re.sub(r"\\[\\tn]", lambda m: {"\\\\": "\\", "\\t": "\t", "\\n": "\n"}[m.group(0)], text)


class Label:
    """One line of the label log: a label as GTK drew it."""

    def __init__(self, line):
        window, x, y, width, height, sensitive, title, text = line.split("\t")
        self.window = window
        self.x, self.y, self.width, self.height = int(x), int(y), int(width), int(height)
        self.sensitive = sensitive == "1"
        self.title = unescaped(title)
        self.text = unescaped(text)

    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2


def checksum(kit_bytes):
    """KIT.sha256 as sha256sum writes it."""
    return "{}  zqp8.dpk\n".format(hashlib.sha256(kit_bytes).hexdigest()).encode()


class MinisignKeys:
    """A key pair made by the minisign tool, without a password."""

    def __init__(self, folder, name):
        self.folder = folder
        self.secret = os.path.join(folder, name + ".key")
        self.public = os.path.join(folder, name + ".pub")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", self.public, "-s", self.secret],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        with open(self.public) as f:
            self.id = f.readline().split()[-1]

    def sign(self, kit_bytes, trusted_comment):
        """The signature file minisign writes for a kit of these bytes."""
        kit = os.path.join(self.folder, "zqp8.dpk")
        with open(kit, "wb") as f:
            f.write(kit_bytes)
        subprocess.run(["minisign", "-S", "-s", self.secret, "-m", kit, "-t", trusted_comment],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        with open(kit + ".minisig", "rb") as f:
            return f.read()

    def trust_in(self, run):
        """Makes the user of the run trust the key."""
        folder = run.make_dir("home", ".Zq", "zqlaunch")
        with open(self.public) as source, open(os.path.join(folder, "trusted-keys"), "w") as f:
            f.write(source.read())


class SetupRun(ProgramRun):
    """A run of `setup`: its windows are found by its process id, and its
    labels are read from the label log."""

    page_points = [BACKGROUND, BANNER, ENTRY, CHECK_BOX, BACK_BUTTON]
    watch_points = page_points + [PROGRESS_BAR]
    # GTK's order stands: No comes first and has the focus.
    no_key = "Return"

    def __init__(self, test, args=(), label=None):
        super().__init__(test, OPTIONS.setup, "xdg-open", OPTIONS.screens, args, label)
        self.label_log = os.path.join(self.root, "labels.log")
        self.env.update(GTK_MODULES=OPTIONS.label_module, ZQ_LABEL_LOG=self.label_log)

    def windows(self, title=TITLE):
        if self.process.poll() is not None:
            return []
        return desktop.visible_windows(self.process.pid, "^{}$".format(title))

    def labels(self, window=None):
        """The labels drawn so far, in the order they were drawn (each again
        when its text, place or sensitivity changed), in `window` or in all."""
        if not os.path.exists(self.label_log):
            return []
        with open(self.label_log, encoding="utf-8") as f:
            drawn = [Label(line.rstrip("\n")) for line in f if line.endswith("\n")]
        return [label for label in drawn if window is None or label.window == window]

    def drawn_texts(self, window=None):
        return {label.text for label in self.labels(window)}

    def wait_for_text(self, text, window=None):
        """Waits until GTK has drawn a label with `text`; returns its last
        drawing."""
        return desktop.wait_until(lambda: ([l for l in self.labels(window) if l.text == text] or [None])[-1],
                                  "the text {!r} to be drawn".format(text))

    def click_label(self, window, text):
        """Clicks the button whose label reads `text` in `window`."""
        label = self.wait_for_text(text, window)
        desktop.click(window, *label.centre())


class SetupGuiTest(InstallerGuiTest):


    def go_to_directory_page(self, run):
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        desktop.click(run.main, *NEXT)
        run.wait_for_page("directory")

    def type_directory(self, run, directory):
        """Replaces the field's text, and keeps a picture once it shows."""
        desktop.click(run.main, *DIRECTORY_FIELD)
        shown = run.look(FIELD_TEXT)
        desktop.keys("ctrl+a", "BackSpace")
        desktop.type_text(directory)
        desktop.wait_until(lambda: run.look(FIELD_TEXT) != shown, "the typed directory to show")
        run.save_screen("directory-typed")

    def test_wizard_installs_into_a_typed_directory_and_opens_the_description(self):
        run = SetupRun(self).start()
        self.go_to_directory_page(run)
        target = os.path.join(run.root, "Meine Vorlagen", "zq")
        self.type_directory(run, target)
        desktop.click(run.main, *NEXT)
        run.wait_for_page("success")

        self.assertInstalledFrom(OPTIONS.templates, target)
        self.assertEqual(run.launcher_config(), "ConfigurationTemplatesLocation={}\n".format(target))
        self.assertEqual(run.opened(), [])
        desktop.click(run.main, *NEXT)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertEqual([os.path.normpath(p) for p in run.opened()],
                         [os.path.join(target, "readme", "description.html")])

    def test_finish_with_the_box_cleared_opens_nothing(self):
        run = SetupRun(self).start()
        self.go_to_directory_page(run)
        desktop.click(run.main, *NEXT)
        run.wait_for_page("success")
        mark = run.look(CHECK_BOX_MARK)
        desktop.click(run.main, *CHECK_BOX)
        desktop.wait_until(lambda: run.look(CHECK_BOX_MARK) != mark, "the box to be cleared")
        run.save_screen("box-cleared")
        desktop.click(run.main, *NEXT)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertEqual(run.opened(), [])
        default = os.path.join(run.home, ".zqp8", "Zq", "zqp8", "tmplts")
        self.assertInstalledFrom(OPTIONS.templates, default)

    def test_start_at_once_installs_into_the_proposed_directory_without_asking(self):
        for known in (False, True):
            with self.subTest(directory_known_to_launcher=known):
                run = SetupRun(self, ["-S"], label="known" if known else "default")
                proposed = os.path.join(run.home, ".zqp8", "Zq", "zqp8", "tmplts")
                if known:
                    proposed = run.make_dir("known", "templates")
                    config = run.make_dir("home", ".Zq", "zqlaunch")
                    with open(os.path.join(config, "zqlaunch.cfg"), "w") as f:
                        f.write("ConfigurationTemplatesLocation={}\n".format(proposed))
                run.start()
                self.assertEqual(run.wait_for_exit_watching(), 0)
                self.assertInstalledFrom(OPTIONS.templates, proposed)
                self.assertEqual(run.launcher_config(), "ConfigurationTemplatesLocation={}\n".format(proposed))
                self.assertEqual(run.opened(), [])

    def test_stop_signals_during_the_installation_roll_back_and_end_as_cancelled(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                self.assertStopSignalRollsBack(SetupRun(self, ["-S"], label=signal.Signals(number).name), number)

    def test_cancel_during_the_installation_says_so_at_once_and_ends_on_the_cancelled_page(self):
        run = SetupRun(self)
        self.assertCancelAnswersAtOnce(run)
        texts = run.drawn_texts(run.main)
        self.assertIn(CANCELLING, texts)
        self.assertIn(CANCEL_FINISH, texts)
        self.assertNotIn(ERROR_FINISH, texts)

    def test_unattended_runs_report_their_end_with_a_display(self):
        self.assertUnattendedRunsReport(lambda label: SetupRun(self, label=label), True, OPTIONS.kit,
                                        OPTIONS.templates)

    def test_unattended_runs_report_their_end_without_a_display(self):
        self.assertUnattendedRunsReport(lambda label: SetupRun(self, label=label), False, OPTIONS.kit,
                                        OPTIONS.templates)

    def test_start_at_once_final_page_ignores_finish_escape_and_the_close_control(self):
        for fails in (False, True):
            with self.subTest("failing installation" if fails else "successful installation"):
                run = SetupRun(self, ["-S"], label="fails" if fails else "succeeds")
                target = self.unattended_run_that_fails(run) if fails else run.default_directory()
                self.assertUnattendedFinalPageIgnoresTheUser(run, "error" if fails else "success")
                finish = [l for l in run.labels(run.main) if l.text == "Finish"]
                self.assertTrue(finish, "Finish is shown")
                self.assertFalse(finish[-1].sensitive, "Finish cannot be pressed")
                if fails:
                    # No box waits for a person: the page says what failed.
                    failed = os.path.join(target, "reports", "monthly.cfg")
                    self.assertIn("{}\n\n{}\n{}: {}".format(ERROR_FINISH, INSTALL_ERROR, failed, IN_THE_WAY),
                                  run.drawn_texts(run.main))
                    self.assertEqual(run.launcher_config(), "ConfigurationTemplatesLocation={}\n".format(target),
                                     "nothing is recorded after a failure")
                else:
                    self.assertInstalledFrom(OPTIONS.templates, target)

    def test_german_answers_on_the_cancel_question_under_a_c_locale(self):
        german_title = "Konfiguration wird installiert"
        run = SetupRun(self, ["-Lde"]).start()
        self.assertEqual(run.env["LANG"], "C.UTF-8")
        run.wait_for_main_window(german_title)
        run.wait_for_page("welcome")
        for answer in ("Nein", "Ja"):
            run.press(run.main, "Escape")
            box = run.wait_for_message_box(german_title)
            run.wait_for_text("Möchten Sie die Installation wirklich abbrechen?", box)
            run.wait_for_text("Ja", box)
            run.wait_for_text("Nein", box)
            self.assertFalse({"Yes", "No", "_Yes", "_No"} & run.drawn_texts(box), "answers in the system's language")
            run.save_screen("question-" + answer)
            run.click_label(box, answer)
            run.wait_until_box_closed(box)
            if answer == "Nein":
                run.wait_for_page("welcome")
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(run.home, ".zqp8")))

    def test_german_texts_with_the_language_option(self):
        german_title = "Konfiguration wird installiert"
        run = SetupRun(self, ["-Lde"]).start()
        window = run.wait_for_main_window(german_title)
        self.assertEqual(desktop.window_name(window), german_title)
        run.wait_for_page("welcome")
        # The window's close control ends the program at once, unasked.
        desktop.close(window)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(run.home, ".zqp8")))

    def test_escape_answered_no_then_yes_installs_nothing(self):
        run = SetupRun(self).start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        run.press(run.main, "Escape")
        box = run.wait_for_message_box()
        run.save_screen("cancel-question")
        run.press(box, "Return")  # the first button, No, has the focus
        run.wait_until_box_closed(box)
        run.wait_for_page("welcome")
        run.press(run.main, "Escape")
        run.press(run.wait_for_message_box(), "Tab", "Return")  # Yes
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertFalse(os.path.exists(os.path.join(run.home, ".zqp8")))
        self.assertIsNone(run.launcher_config())

    def test_keys_alone_walk_the_wizard_from_welcome_to_the_end(self):
        self.assertKeysAloneInstall(SetupRun(self), CHECK_BOX_MARK, OPTIONS.templates)

    def test_escape_on_the_success_page_ends_without_a_question(self):
        self.assertEscapeOnTheFinalPageEnds(SetupRun(self), OPTIONS.templates)

    def test_the_cancel_question_stays_above_the_raised_wizard(self):
        self.assertBoxStaysAboveTheWizard(SetupRun(self))

    def test_missing_or_damaged_kit_gives_one_message_box_and_status_0(self):
        with open(OPTIONS.kit, "rb") as f:
            kit = f.read()
        cases = {"no kit": None, "truncated kit": kit[: len(kit) // 2], "not a kit": b"zqp8" * 64}
        for name, kit_bytes in cases.items():
            with self.subTest(name):
                run = SetupRun(self, label=name).with_kit(kit_bytes).start()
                box = run.wait_for_message_box()
                self.assertNotEqual(desktop.window_size(box), MAIN_WINDOW_SIZE)
                if kit_bytes is None:
                    # The box says where the kit was looked for: beside the program.
                    run.wait_for_text("Distribution kit file zqp8.dpk not found.\nExpected location: " +
                                      os.path.join(os.path.dirname(run.program), "zqp8.dpk"), box)
                run.save_screen("message")
                run.press(box, "Return")
                self.assertEqual(run.wait_for_exit(), 0)
                self.assertEqual(run.left_in_tmp(), [], "the inflated kit is left behind")
                self.assertEqual(os.listdir(run.home), [])

    def test_failed_installation_ends_on_the_error_page_with_the_directory_unchanged(self):
        for case in ("below a regular file", "replaced file restored", "another installation holds it"):
            with self.subTest(case):
                run = SetupRun(self, label=case)
                held = None
                if case == "another installation holds it":
                    target = run.make_dir("held")
                    watched = target
                    with open(os.path.join(target, "mine.tmpl"), "w") as f:
                        f.write("the user's own\n")
                    held = os.open(target, os.O_RDONLY | os.O_DIRECTORY)
                    self.addCleanup(os.close, held)
                    fcntl.flock(held, fcntl.LOCK_EX)
                    detail = target + ": Another installation is writing to this directory."
                elif case == "below a regular file":
                    blocker = os.path.join(run.root, "plain-file")
                    with open(blocker, "w") as f:
                        f.write("not a directory\n")
                    watched = blocker
                    target = os.path.join(blocker, "templates")
                    detail = target + ": " + IN_THE_WAY
                else:
                    # An older template is replaced first; then a file where
                    # the kit needs a directory stops the pass.
                    target = run.make_dir("existing")
                    watched = target
                    os.makedirs(os.path.join(target, "forms"))
                    old = os.path.join(target, "forms", "invoice.tmpl")
                    with open(old, "w") as f:
                        f.write("the user's older invoice\n")
                    os.utime(old, (KIT_TIME - 86400, KIT_TIME - 86400))
                    with open(os.path.join(target, "reports"), "w") as f:
                        f.write("a file where the kit needs a directory\n")
                    detail = os.path.join(target, "reports", "monthly.cfg") + ": " + IN_THE_WAY
                before = tree(watched) if os.path.isdir(watched) else open(watched, "rb").read()
                run.start()
                self.go_to_directory_page(run)
                self.type_directory(run, target)
                desktop.click(run.main, *NEXT)
                box = run.wait_for_message_box()
                # The second line says which file failed, and why.
                run.wait_for_text(INSTALL_ERROR + "\n" + detail, box)
                run.save_screen("error-message")
                run.press(box, "Return")
                run.wait_until_box_closed(box)
                run.wait_for_page("error")
                after = tree(watched) if os.path.isdir(watched) else open(watched, "rb").read()
                self.assertEqual(after, before)
                self.assertIsNone(run.launcher_config())
                self.assertFalse([n for n in os.listdir(run.tmp) if n.startswith("p8stp")], "staging left")
                desktop.click(run.main, *NEXT)
                self.assertEqual(run.wait_for_exit(), 0)
                self.assertEqual(run.opened(), [])


    def test_kits_that_the_files_beside_them_refuse_show_their_message(self):
        with open(OPTIONS.kit, "rb") as f:
            kit = f.read()
        keys = self.make_keys()
        vendor = MinisignKeys(keys, "vendor")
        stranger = MinisignKeys(keys, "stranger")
        signature = vendor.sign(kit, "ACME Templates Ltd")

        def checksum_is_a_directory(run):
            path = os.path.join(os.path.dirname(run.program), "zqp8.dpk.sha256")
            os.mkdir(path)
            return UNREADABLE_CHECKSUM.format(path)

        def keys_anybody_may_change(run):
            path = os.path.join(run.home, ".Zq", "zqlaunch", "trusted-keys")
            os.chmod(path, 0o666)
            return UNSAFE_KEYS.format(path)

        # The text, or what arranges the case further and gives the text.
        cases = {
            "checksum of another kit": (kit, {"zqp8.dpk.sha256": checksum(kit + b"x")}, {}, DAMAGED_KIT),
            "tampered kit": (kit + b"x", {"zqp8.dpk.minisig": signature}, {}, BAD_SIGNATURE),
            "tampered signature": (kit, {"zqp8.dpk.minisig": signature.replace(b"ACME", b"ACNE")}, {},
                                   BAD_SIGNATURE),
            "untrusted key": (kit, {"zqp8.dpk.minisig": stranger.sign(kit, "Stranger")}, {},
                              UNTRUSTED_KEY.format(stranger.id)),
            "no signature where one is required": (kit, {"zqp8.dpk.sha256": checksum(kit)},
                                                   {"ZQP8_REQUIRE_SIGNATURE": "1"}, UNSIGNED_KIT),
            "checksum file that is a directory": (kit, {}, {}, checksum_is_a_directory),
            "trusted keys that anybody may change": (kit, {"zqp8.dpk.minisig": signature}, {},
                                                     keys_anybody_may_change),
        }
        for name, (kit_bytes, beside, environment, text) in cases.items():
            with self.subTest(name):
                run = SetupRun(self, label=name).with_kit(kit_bytes, beside)
                run.env.update(environment)
                vendor.trust_in(run)
                if callable(text):
                    text = text(run)
                run.start()
                box = run.wait_for_message_box()
                run.wait_for_text(text, box)
                run.save_screen("message")
                run.press(box, "Return")
                self.assertEqual(run.wait_for_exit(), 0)
                self.assertEqual(run.left_in_tmp(), [], "the inflated kit is left behind")
                self.assertFalse(os.path.exists(run.default_directory()))
                self.assertIsNone(run.launcher_config())

    def test_kit_signed_by_minisign_installs_where_signatures_are_required_and_names_its_signer(self):
        with open(OPTIONS.kit, "rb") as f:
            kit = f.read()
        vendor = MinisignKeys(self.make_keys(), "vendor")
        beside = {"zqp8.dpk.minisig": vendor.sign(kit, "ACME Templates Ltd"), "zqp8.dpk.sha256": checksum(kit)}
        run = SetupRun(self).with_kit(kit, beside)
        run.env["ZQP8_REQUIRE_SIGNATURE"] = "1"
        vendor.trust_in(run)
        run.start()
        self.go_to_directory_page(run)
        self.assertIn(WELCOME + "\n\n" + SIGNED_BY.format("ACME Templates Ltd"), run.drawn_texts(run.main))
        desktop.click(run.main, *NEXT)
        run.wait_for_page("success")
        self.assertInstalledFrom(OPTIONS.templates, run.default_directory())
        desktop.click(run.main, *NEXT)
        self.assertEqual(run.wait_for_exit(), 0)

    def make_keys(self):
        folder = tempfile.mkdtemp(prefix="zq-keys-")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--setup", required=True)
    parser.add_argument("--kit", required=True)
    parser.add_argument("--templates", required=True)
    parser.add_argument("--screens", required=True)
    parser.add_argument("--label-module", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
