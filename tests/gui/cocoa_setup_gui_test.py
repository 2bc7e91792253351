"""End-to-end tests of the macOS installer `setup-macos` (built against
GNUstep) in a real X server, driven as a user drives it: clicks and keys
through xdotool, pages recognised on screenshots, results checked on disk.

Usage: cocoa_setup_gui_test.py --setup-macos PROGRAM --kit KIT --templates DIR
                               --assets DIR --screens DIR [unittest arguments]
Each run gets a throwaway HOME (GNUstep keeps its defaults there) and TMPDIR,
and a stand-in `open` first on PATH that records what it was asked to open.
Screenshots of the pages a test passes through go to --screens/<test>/.
"""

import argparse
import os
import re
import shutil
import signal
import sys
import unittest

import desktop
from program_run import FIELD_TEXT, KIT_TIME, MAIN_WINDOW_SIZE, TITLE, InstallerGuiTest, ProgramRun, tree

OPTIONS = None

# Points of the main window's content area that tell the pages apart, each
# compared with a point that is background (white) on every page. The
# directory field and the check box are white inside, so their frames are
# looked at.
BACKGROUND = (5, 300)
BANNER = (20, 20)
ENTRY_FRAME = (300, 275)
CHECK_BOX = (184, 180)
BACK_BUTTON = (250, 325)
PAGE_POINTS = [BACKGROUND, BANNER, ENTRY_FRAME, CHECK_BOX, BACK_BUTTON]
# The inside of the check box, where its mark is drawn.
CHECK_BOX_MARK = [(x, y) for x in range(172, 183, 2) for y in range(174, 186, 2)]
# Where the user clicks. NEUTRAL is on the banner of the main window and on
# the icon of a message box: a click there does nothing else.
NEUTRAL = (30, 30)
NEXT = (350, 335)
DIRECTORY_FIELD = (300, 290)


def click(window, x, y):
    """Clicks at a point of the window's content area. The button stays down
    a moment: GNUstep can take a click that is over at once for noise."""
    desktop.xdotool("mousemove", "--window", window, str(x), str(y), "mousedown", "1", "sleep", "0.1",
                    "mouseup", "1")


class MacosRun(ProgramRun):
    """A run of `setup-macos`. GNUstep names no process on its windows, but
    its class: each test has a display of its own, so the class tells the
    program's own."""

    page_points = PAGE_POINTS
    watch_points = PAGE_POINTS
    # Return answers Yes, the first button.
    no_key = "Escape"

    def __init__(self, test, args=(), label=None):
        super().__init__(test, OPTIONS.setup_macos, "open", OPTIONS.screens, args, label)

    def click(self, x, y):
        click(self.main, x, y)

    def take_keys(self, window):
        # GNUstep sends keys to the window it holds key, not to the X focus,
        # and drops its key window when the focus passes through none while
        # the window manager maps or activates a window; nothing outside the
        # program shows that. A click makes the window key again, and as it
        # travels in the same stream of events as the keys after it, they
        # cannot overtake it.
        click(window, *NEUTRAL)

    def windows(self, title=TITLE):
        """The program's visible windows named `title`, or all of them for None."""
        found = desktop.xdotool("search", "--onlyvisible", "--classname", "^setup-macos$", check=False)
        windows = []
        for window in found.stdout.split():
            try:
                if title is None or desktop.window_name(window) == title:
                    windows.append(window)
            except desktop.DesktopError:
                pass  # the window went while it was looked at
        return windows


def window_icon(window):
    """The window's icon for the window manager: width, height and the
    pixels as ARGB numbers, row by row."""
    shown = desktop.run("xprop", "-id", window, "-notype", "-len", str(4 * (2 + 1024 * 1024)), "-f",
                        "_NET_WM_ICON", "32c", "_NET_WM_ICON").stdout
    values = [int(v) for v in re.findall(r"\d+", shown.split("=", 1)[1])] if "=" in shown else []
    return values[0], values[1], values[2:]


class CocoaSetupGuiTest(InstallerGuiTest):


    def assertNothingInstalled(self, run):
        self.assertFalse(os.path.exists(os.path.join(run.home, ".zqp8")))
        self.assertIsNone(run.launcher_config())

    def go_to_directory_page(self, run):
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        click(run.main, *NEXT)
        run.wait_for_page("directory")

    def type_directory(self, run, directory):
        """Replaces the field's text (the proposal, which is shorter than the
        keys pressed), and keeps a picture once the new text shows."""
        click(run.main, *DIRECTORY_FIELD)
        shown = run.look(FIELD_TEXT)
        desktop.xdotool("key", "End")
        desktop.xdotool("key", "--repeat", str(len(run.default_directory()) + 8), "--delay", "5", "BackSpace")
        desktop.type_text(directory)
        desktop.wait_until(lambda: run.look(FIELD_TEXT) != shown, "the typed directory to show")
        run.save_screen("directory-typed")

    def test_cocoa_wizard_installs_into_a_typed_directory_and_opens_the_description(self):
        run = MacosRun(self).start()
        self.go_to_directory_page(run)
        target = os.path.join(run.root, "Meine Vorlagen", "zq")
        self.type_directory(run, target)
        click(run.main, *NEXT)
        run.wait_for_page("success")

        self.assertInstalledFrom(OPTIONS.templates, target)
        self.assertEqual(run.launcher_config(), "ConfigurationTemplatesLocation={}\n".format(target))
        self.assertEqual(run.opened(), [])
        click(run.main, *NEXT)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertEqual([os.path.normpath(p) for p in run.opened()],
                         [os.path.join(target, "readme", "description.html")])
        # Started with no signal blocked, whatever the program blocks itself.
        self.assertEqual(run.opener_signal_masks(), ["SigBlk:\t0000000000000000"])

    def test_cocoa_back_returns_to_the_welcome_page_and_the_box_cleared_opens_nothing(self):
        run = MacosRun(self).start()
        self.go_to_directory_page(run)
        click(run.main, 270, 335)  # Back
        run.wait_for_page("welcome")
        click(run.main, *NEXT)
        run.wait_for_page("directory")
        click(run.main, *NEXT)
        run.wait_for_page("success")
        mark = run.look(CHECK_BOX_MARK)
        click(run.main, 178, 180)
        desktop.wait_until(lambda: run.look(CHECK_BOX_MARK) != mark, "the box to be cleared")
        run.save_screen("box-cleared")
        click(run.main, *NEXT)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertEqual(run.opened(), [])
        self.assertInstalledFrom(OPTIONS.templates, run.default_directory())

    def test_cocoa_start_at_once_installs_into_the_proposed_directory_without_asking(self):
        run = MacosRun(self, ["-S"]).start()
        self.assertEqual(run.wait_for_exit_watching(), 0)
        self.assertInstalledFrom(OPTIONS.templates, run.default_directory())
        self.assertEqual(run.launcher_config(),
                         "ConfigurationTemplatesLocation={}\n".format(run.default_directory()))
        self.assertEqual(run.opened(), [])

    def test_cocoa_unattended_runs_report_their_end_with_a_display(self):
        self.assertUnattendedRunsReport(lambda label: MacosRun(self, label=label), True, OPTIONS.kit,
                                        OPTIONS.templates)

    def test_cocoa_unattended_runs_report_their_end_without_a_display(self):
        self.assertUnattendedRunsReport(lambda label: MacosRun(self, label=label), False, OPTIONS.kit,
                                        OPTIONS.templates)

    def test_cocoa_stop_signals_during_the_installation_roll_back_and_end_as_cancelled(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                self.assertStopSignalRollsBack(MacosRun(self, ["-S"], label=signal.Signals(number).name), number)

    def test_cocoa_cancel_during_the_installation_says_so_at_once_and_ends_on_the_cancelled_page(self):
        self.assertCancelAnswersAtOnce(MacosRun(self))

    def test_cocoa_start_at_once_final_page_ignores_finish_escape_and_the_close_control(self):
        for fails in (False, True):
            with self.subTest("failing installation" if fails else "successful installation"):
                run = MacosRun(self, ["-S"], label="fails" if fails else "succeeds")
                target = self.unattended_run_that_fails(run) if fails else run.default_directory()
                self.assertUnattendedFinalPageIgnoresTheUser(run, "error" if fails else "success")
                if fails:
                    self.assertEqual(run.launcher_config(), "ConfigurationTemplatesLocation={}\n".format(target),
                                     "nothing is recorded after a failure")
                else:
                    self.assertInstalledFrom(OPTIONS.templates, target)

    def test_cocoa_german_texts_with_the_language_option_and_the_close_control(self):
        german_title = "Konfiguration wird installiert"
        run = MacosRun(self, ["-Lde"]).start()
        window = run.wait_for_main_window(german_title)
        self.assertEqual(desktop.window_name(window), german_title)
        run.wait_for_page("welcome")
        # The window's close control ends the program at once, unasked.
        desktop.close(window)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertNothingInstalled(run)

    def test_cocoa_usecwd_finds_the_kit_in_the_current_directory(self):
        run = MacosRun(self, ["usecwd"])
        shutil.copy2(OPTIONS.kit, os.path.join(run.root, "zqp8.dpk"))
        run.start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        desktop.close(run.main)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertNothingInstalled(run)

    def test_cocoa_escape_answered_no_then_yes_installs_nothing(self):
        run = MacosRun(self).start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        run.press(run.main, "Escape")
        box = run.wait_for_message_box()
        run.save_screen("cancel-question")
        run.press(box, "Escape")  # No
        run.wait_until_box_closed(box)
        run.wait_for_page("welcome")
        run.press(run.main, "Escape")
        run.press(run.wait_for_message_box(), "Return")  # Yes
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertNothingInstalled(run)

    def test_cocoa_keys_alone_walk_the_wizard_from_welcome_to_the_end(self):
        self.assertKeysAloneInstall(MacosRun(self), CHECK_BOX_MARK, OPTIONS.templates)

    def test_cocoa_escape_on_the_success_page_ends_without_a_question(self):
        self.assertEscapeOnTheFinalPageEnds(MacosRun(self), OPTIONS.templates)

    def test_cocoa_the_cancel_question_stays_above_the_raised_wizard(self):
        self.assertBoxStaysAboveTheWizard(MacosRun(self))

    def test_cocoa_missing_or_damaged_kit_gives_one_message_box_and_status_0(self):
        with open(OPTIONS.kit, "rb") as f:
            kit = f.read()
        cases = {"no kit": None, "truncated kit": kit[: len(kit) // 2], "not a kit": b"zqp8" * 64}
        for name, kit_bytes in cases.items():
            with self.subTest(name):
                run = MacosRun(self, label=name).with_kit(kit_bytes).start()
                box = run.wait_for_message_box()
                self.assertNotEqual(desktop.window_size(box), MAIN_WINDOW_SIZE)
                run.save_screen("message")
                run.press(box, "Return")
                self.assertEqual(run.wait_for_exit(), 0)
                self.assertEqual(run.left_in_tmp(), [], "the inflated kit is left behind")
                self.assertNothingInstalled(run)

    def test_cocoa_failed_installation_ends_on_the_error_page_with_the_directory_unchanged(self):
        run = MacosRun(self)
        target = run.make_dir("existing")
        os.makedirs(os.path.join(target, "forms"))
        old = os.path.join(target, "forms", "invoice.tmpl")
        with open(old, "w") as f:
            f.write("the user's older invoice\n")
        os.utime(old, (KIT_TIME - 86400, KIT_TIME - 86400))
        # A file where the kit needs a directory stops the pass after the
        # older template has been replaced.
        with open(os.path.join(target, "reports"), "w") as f:
            f.write("a file where the kit needs a directory\n")
        before = tree(target)
        run.start()
        self.go_to_directory_page(run)
        self.type_directory(run, target)
        click(run.main, *NEXT)
        box = run.wait_for_message_box()
        run.save_screen("error-message")
        run.press(box, "Return")
        run.wait_until_box_closed(box)
        run.wait_for_page("error")
        self.assertEqual(tree(target), before)
        self.assertIsNone(run.launcher_config())
        self.assertFalse([n for n in os.listdir(run.tmp) if n.startswith("p8stp")], "staging left")
        click(run.main, *NEXT)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertEqual(run.opened(), [])

    def test_cocoa_the_letter_x_is_not_escape(self):
        """X's key code for the letter x is the one Apple's AppKit gives
        Escape. The click after the letter travels in the same stream of
        events: were the letter taken for Escape, the question it brought up
        would hold the click back from the main window."""
        run = MacosRun(self).start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        run.press(run.main, "x")
        click(run.main, *NEXT)
        run.wait_for_page("directory")
        self.assertEqual([w for w in run.windows() if w != run.main], [], "a box came up")
        run.press(run.main, "Escape")
        box = run.wait_for_message_box()
        run.press(box, "Escape")  # No
        run.wait_until_box_closed(box)
        run.wait_for_page("directory")
        desktop.close(run.main)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertNothingInstalled(run)

    def test_cocoa_question_closed_by_the_window_manager_answers_nothing_and_the_program_goes_on(self):
        run = MacosRun(self).start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        run.press(run.main, "Escape")
        box = run.wait_for_message_box()
        desktop.close(box)
        run.wait_until_box_closed(box)
        run.wait_for_page("welcome")
        self.assertIsNone(run.process.poll(), "the program ended with the box")
        run.press(run.main, "Escape")
        run.press(run.wait_for_message_box(), "Return")  # Yes
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertNothingInstalled(run)
        self.assertEqual(run.left_in_tmp(), [], "the inflated kit is left behind")

    def test_cocoa_its_own_pictures_and_nothing_on_standard_error(self):
        run = MacosRun(self).start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        # The banner is the picture in assets/, pixel for pixel.
        shot = os.path.join(run.root, "welcome.png")
        desktop.screenshot(shot, run.main)
        compared = desktop.run("compare", "-metric", "AE", shot + "[158x286+0+0]",
                               os.path.join(OPTIONS.assets, "banner.bmp"), "null:", check=False)
        self.assertEqual(compared.stderr.strip(), "0", "pixels of the banner that differ")
        # The window manager shows the program's icon, not the toolkit's.
        width, height, pixels = window_icon(run.main)
        self.assertEqual((width, height), (256, 256))
        x, y = 128, 200
        expected = desktop.run("convert", os.path.join(OPTIONS.assets, "icon.png"), "-format",
                               ",".join("%[fx:int(255*p{{{},{}}}.{}+0.5)]".format(x, y, c) for c in "argb"),
                               "info:").stdout
        argb = pixels[y * width + x]
        self.assertEqual([(argb >> shift) & 255 for shift in (24, 16, 8, 0)],
                         [int(v) for v in expected.split(",")])
        desktop.close(run.main)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertNotIn("Tiff Error", run.errors())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--setup-macos", required=True)
    parser.add_argument("--kit", required=True)
    parser.add_argument("--templates", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--screens", required=True)
    OPTIONS, rest = parser.parse_known_args()
    for option in ("setup_macos", "kit", "templates", "assets", "screens"):
        setattr(OPTIONS, option, os.path.abspath(getattr(OPTIONS, option)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
