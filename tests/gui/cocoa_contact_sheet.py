"""The contact sheet of `setup-macos`: every page and message box of the
wizard in every language of the catalogue, on one picture for a reviewer's
eyes, made by driving the real program as the end-to-end tests do.

Usage: cocoa_contact_sheet.py --setup-macos PROGRAM --kit KIT --templates DIR
                              --languages FILE --screens DIR [--lane CODES]
                              [unittest arguments]
ContactSheetTest shares the languages (listed in FILE, the catalogue's
source) among lanes, each a run of this script in an X server of its own
(tests/support/xdisplay.py) with --lane and LaneTest, and joins their
pictures with ImageMagick's montage into SCREENS/setup-macos-contact-sheet.png.
A lane keeps the pictures of its languages in SCREENS/contact-sheet/.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

import cocoa_setup_gui_test as gui
import desktop
from program_run import KIT_TIME, InstallerGuiTest, OpenGate

OPTIONS = None
# Enough lanes that the waits of one overlap the work of the others.
LANES = 4
LANE_DEADLINE = 150
PAGES = ["welcome", "question", "directory", "progress", "error box", "error", "success"]


def tile_path(code, page):
    return os.path.join(OPTIONS.screens, "contact-sheet", "{}-{}-{}.png".format(
        code, PAGES.index(page), page.replace(" ", "-")))


def languages():
    """The codes of the catalogue's languages, in its order."""
    with open(OPTIONS.languages, encoding="utf-8") as f:
        codes = re.findall(r'\{\d+, "([a-z]{2})"', f.read())
    if len(codes) < 20:
        raise AssertionError("no list of languages in " + OPTIONS.languages)
    return codes


class Picture:
    """What a window showed: `width` by `height` pixels, three bytes each."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    @staticmethod
    def of(window="root"):
        """What the window shows now, or None when it went."""
        shown = desktop.window_picture(window)
        return Picture(*shown) if shown is not None else None

    def __eq__(self, other):
        return (self.width, self.height, self.rgb) == (other.width, other.height, other.rgb)

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return self.rgb[at:at + 3]

    def crop(self, x, y, width, height):
        rows = [self.rgb[3 * ((y + row) * self.width + x):3 * ((y + row) * self.width + x + width)]
                for row in range(height)]
        return Picture(width, height, b"".join(rows))

    def save(self, path):
        rows = b"".join(b"\0" + self.rgb[3 * self.width * row:3 * self.width * (row + 1)]
                        for row in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class SheetRun(gui.MacosRun):
    """A run in one language. Its windows carry that language's title, so
    they are told apart by size alone; each page it waits for becomes a
    picture of the sheet."""

    def __init__(self, test, code, label):
        super().__init__(test, ["-L" + code], label="{}-{}".format(code, label))
        self.code = code
        self.seen = None

    def windows(self, title=None):
        return super().windows(None)

    def look(self, points):
        self.seen = Picture.of(self.main)
        if self.seen is None:
            raise desktop.DesktopError("the main window has gone")
        return [self.seen.pixel(x, y) for x, y in points]

    def save_screen(self, name):
        # The main window as the page was recognised on it.
        self.seen.save(tile_path(self.code, name))

    def save_box(self, box, name, before):
        """The box once it is drawn: until then the place where it stands
        shows what the screen showed before it came (`before`)."""
        under = before.crop(*desktop.window_place(box))

        def drawn():
            picture = Picture.of(box)
            return picture if picture is not None and picture != under else None
        desktop.wait_until(drawn, "the box to be drawn").save(tile_path(self.code, name))


class LaneTest(InstallerGuiTest):

    def test_every_page_of_the_lane_languages(self):
        os.makedirs(os.path.join(OPTIONS.screens, "contact-sheet"), exist_ok=True)
        for code in OPTIONS.lane.split(","):
            with self.subTest(code):
                for take, label in ((self.failed_installation, "failed"), (self.successful_installation, "success")):
                    run = SheetRun(self, code, label)
                    try:
                        take(run)
                    finally:
                        # The next language's windows are not to meet this one's.
                        run.stop()

    def failed_installation(self, run):
        """The welcome page, the question, the directory page, the progress
        page (held as the pass writes a replaced file), the error box and the
        error page: a file stands where the kit needs a directory."""
        target = run.default_directory()
        held = os.path.join(target, "forms", "invoice.tmpl")
        os.makedirs(os.path.dirname(held))
        with open(held, "w") as f:
            f.write("the user's older invoice\n")
        os.utime(held, (KIT_TIME - 86400, KIT_TIME - 86400))
        with open(os.path.join(target, "reports"), "w") as f:
            f.write("a file where the kit needs a directory\n")
        gate = OpenGate(target, 2)  # forms/invoice.tmpl
        self.addCleanup(gate.close)
        run.start()
        run.wait_for_main_window(None)
        run.wait_for_page("welcome")
        before = Picture.of()
        run.press(run.main, "Escape")
        box = run.wait_for_message_box(None)
        run.save_box(box, "question", before)
        run.press(box, "Escape")  # No
        run.wait_until_box_closed(box)
        gui.click(run.main, *gui.NEXT)
        run.wait_for_page("directory")
        gui.click(run.main, *gui.NEXT)
        desktop.wait_until(gate.arrived, "the pass to reach the held file")
        run.wait_for_page("progress")
        before = Picture.of()
        gate.close()
        box = run.wait_for_message_box(None)
        run.save_box(box, "error box", before)
        run.press(box, "Return")
        run.wait_until_box_closed(box)
        run.wait_for_page("error")
        gui.click(run.main, *gui.NEXT)
        self.assertEqual(run.wait_for_exit(), 0)

    def successful_installation(self, run):
        run.start()
        run.wait_for_main_window(None)
        run.wait_for_page("welcome")
        gui.click(run.main, *gui.NEXT)
        run.wait_for_page("directory")
        gui.click(run.main, *gui.NEXT)
        run.wait_for_page("success")
        desktop.close(run.main)
        self.assertEqual(run.wait_for_exit(), 0)


class ContactSheetTest(unittest.TestCase):

    def test_every_page_of_every_language_on_one_sheet(self):
        shutil.rmtree(os.path.join(OPTIONS.screens, "contact-sheet"), ignore_errors=True)
        codes = languages()
        xdisplay = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "xdisplay.py")
        lanes = []
        for lane in range(LANES):
            command = [sys.executable, "-B", os.path.abspath(__file__), "--lane", ",".join(codes[lane::LANES])]
            command += ["--{}={}".format(name.replace("_", "-"), value) for name, value in vars(OPTIONS).items()
                        if name != "lane"]
            command.append("LaneTest")
            lanes.append(subprocess.Popen([sys.executable, "-B", xdisplay, "run", "--screens", OPTIONS.screens,
                                           "--deadline", str(LANE_DEADLINE), "--"] + command,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
        for process in lanes:
            output, _ = process.communicate()
            self.assertEqual(process.returncode, 0, output)
        tiles = []
        for code in codes:
            for page in PAGES:
                self.assertTrue(os.path.exists(tile_path(code, page)), tile_path(code, page))
                tiles += ["-label", "{}: {}".format(code, page), tile_path(code, page)]
        sheet = os.path.join(OPTIONS.screens, "setup-macos-contact-sheet.png")
        desktop.run("montage", *tiles, "-tile", "{}x".format(len(PAGES)), "-geometry", "+6+6", "-pointsize", "14",
                    sheet, timeout=120)
        self.assertTrue(os.path.getsize(sheet) > 0)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--setup-macos", required=True)
    parser.add_argument("--kit", required=True)
    parser.add_argument("--templates", required=True)
    parser.add_argument("--languages", required=True)
    parser.add_argument("--screens", required=True)
    parser.add_argument("--lane")
    OPTIONS, rest = parser.parse_known_args()
    for option in ("setup_macos", "kit", "templates", "languages", "screens"):
        setattr(OPTIONS, option, os.path.abspath(getattr(OPTIONS, option)))
    gui.OPTIONS = OPTIONS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
