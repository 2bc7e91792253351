"""One run of an installer program for the end-to-end tests: its own home,
temporary directory and document-opener stand-in, and the steps a user takes
with its windows. The GTK and the Cocoa tests share it; each says how its
toolkit's windows are found and which points tell its pages apart."""

import calendar
import ctypes
import os
import select
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import threading
import unittest

import desktop

TITLE = "Installing configuration"
MAIN_WINDOW_SIZE = (500, 360)
# The time the demo kit gives every file.
KIT_TIME = calendar.timegm((2024, 3, 1, 12, 0, 0))
# The label of the Cancel button, which goes grey once a cancel is under way.
CANCEL_LABEL = [(x, y) for x in range(420, 482, 3) for y in range(328, 343, 3)]
# The progress label's row beyond the end of "Files being copied...": empty
# while the files are copied, written on once the cancelling text (several
# times as long) is shown.
CANCELLING_TAIL = [(x, y) for x in range(220, 420, 4) for y in range(133, 147, 3)]
# The program's English texts that the tests of both programs read.
INSTALL_ERROR = "Installation error"
IN_THE_WAY = "A file stands where a folder must be."
DAMAGED_KIT = "Distribution kit file zqp8.dpk corrupted or not designed for this installation program."
NO_KIT = "Distribution kit file zqp8.dpk not found."
NOT_ABSOLUTE = "Specify correct path to template directory."
INSTALLED = "Configuration installed successfully."
# The exit statuses of an unattended run (-S).
EXIT_INSTALLED, EXIT_FAILED, EXIT_NOT_STARTED, EXIT_CANCELLED = 0, 1, 2, 3
# Where the user clicks, on both programs.
NEXT = (350, 335)
CANCEL = (450, 335)
# A row of the directory field across the text.
FIELD_TEXT = [(x, 290) for x in range(175, 445, 3)]


def page_of(colours):
    """The page that the colours of five points show: background, banner,
    directory field, check box and Back button."""
    background, banner, entry, check_box, back = colours
    if banner == background:
        return "progress"
    if entry != background:
        return "directory"
    if check_box != background:
        return "success"
    if back != background:
        return "welcome"
    return "error"


def drawn(colours):
    """`colours` when they are not all alike (something is drawn there)."""
    return colours if len(set(colours)) > 1 else None


def tree(root):
    """Every entry below `root`, links not followed: its kind, mode, link
    target or bytes, and for all but directories the time to the nanosecond
    (a directory's time moves whenever entries come and go)."""
    entries = {}
    for folder, directories, files in os.walk(root):
        for name in directories + files:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            mode = stat.S_IMODE(status.st_mode)
            if stat.S_ISLNK(status.st_mode):
                entry = ("link", mode, os.readlink(path), status.st_mtime_ns)
            elif stat.S_ISDIR(status.st_mode):
                entry = ("dir", mode)
            else:
                with open(path, "rb") as f:
                    entry = ("file", mode, f.read(), status.st_mtime_ns)
            entries[os.path.relpath(path, root)] = entry
    return entries


class ProgramRun:
    """A subclass sets `page_points` (five points for page_of),
    `watch_points` (those and any more that must not all look alike on a drawn
    page) and `no_key`, and finds its program's windows in `windows`."""

    page_points = []
    watch_points = []
    # The key that answers No to the cancel question.
    no_key = None

    def __init__(self, test, program, opener, screens, args=(), label=None):
        self.test = test
        name = test.id().split(".")[-1] + ("-" + label.replace(" ", "-") if label else "")
        self.screens = os.path.join(screens, name)
        shutil.rmtree(self.screens, ignore_errors=True)
        self.root = tempfile.mkdtemp(prefix="zq-gui-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.home = self.make_dir("home")
        self.tmp = self.make_dir("tmp")
        self.opened_log = os.path.join(self.root, "opened.txt")
        self.opener_masks = os.path.join(self.root, "opener-masks.txt")
        self.errors_path = os.path.join(self.root, "errors.txt")
        bin_dir = self.make_dir("bin")
        opener_path = os.path.join(bin_dir, opener)
        # The opener also notes the signals it was started with blocked. It
        # reads them with the shell's own `read`: while the shell waits for a
        # child such as grep, it blocks every signal itself.
        with open(opener_path, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$@" >> "{}"\n'
                    'while IFS= read -r line; do case $line in SigBlk:*) printf "%s\\n" "$line" >> "{}";; esac; '
                    'done < /proc/$$/status\n'.format(self.opened_log, self.opener_masks))
        os.chmod(opener_path, 0o755)
        self.program = program
        self.args = list(args)
        self.env = dict(os.environ, HOME=self.home, TMPDIR=self.tmp, LANG="C.UTF-8",
                        PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        # The switch that requires signed kits is the test's to set.
        for variable in ("LC_ALL", "LC_MESSAGES", "LANGUAGE", "ZQP8_REQUIRE_SIGNATURE"):
            self.env.pop(variable, None)
        self.process = None
        self.main = None
        self.shots = 0

    def left_in_tmp(self):
        """What the run left in its TMPDIR, sorted: the names in the
        program's private directory there, and whatever stands beside it."""
        name = "zqp8-{}".format(os.geteuid())
        private = os.path.join(self.tmp, name)
        own = os.path.isdir(private) and not os.path.islink(private)
        names = [n for n in os.listdir(self.tmp) if not (own and n == name)]
        if own:
            names += os.listdir(private)
        return sorted(names)

    def make_dir(self, *parts):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def with_kit(self, kit_bytes, beside=None):
        """The program in a folder of its own, with `kit_bytes` as the kit
        beside it, or no kit for None, and the files of `beside` (name:
        bytes), such as the kit's checksum and signature."""
        folder = self.make_dir("program")
        copy = os.path.join(folder, os.path.basename(self.program))
        shutil.copy2(self.program, copy)
        self.program = copy
        files = dict(beside or {})
        if kit_bytes is not None:
            files["zqp8.dpk"] = kit_bytes
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return self

    def start(self):
        with open(self.errors_path, "ab") as errors:
            self.process = subprocess.Popen([self.program] + self.args, env=self.env, cwd=self.root,
                                            stdout=subprocess.DEVNULL, stderr=errors)
        self.test.addCleanup(self.stop)
        return self

    def errors(self):
        """What the program wrote to its standard error."""
        with open(self.errors_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def wait_for_exit(self):
        desktop.wait_until(lambda: self.process.poll() is not None, "the program to end")
        return self.process.returncode

    def wait_for_exit_without_a_box(self):
        """Waits for the end of the program, failing at once should any
        window but the main window (a message box) show meanwhile."""
        def ended():
            others = [w for w in self.windows() if w != self.main]
            self.test.assertEqual(others, [], "a message box waits for a person")
            return self.process.poll() is not None
        desktop.wait_until(ended, "the program to end")
        return self.process.returncode

    def stopped(self):
        with open("/proc/{}/stat".format(self.process.pid)) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"

    def hold_final_page(self):
        """Waits until the main window shows a final page and stops the
        program there (SIGSTOP), so that what the test does reaches that page:
        an unattended run shows it only for a moment, so it is watched
        through pixels read straight from the X server. Returns the page;
        resume() lets the program go on."""
        self.main = desktop.wait_until(lambda: (self.main_windows() or [None])[0], "the main window")
        final_pages = ("success", "error")

        def held():
            if page_of(desktop.window_colours(self.main, self.page_points)) not in final_pages:
                return None
            os.kill(self.process.pid, signal.SIGSTOP)
            desktop.wait_until(self.stopped, "the program to stop")
            page = self.page()
            if page not in final_pages:
                self.resume()  # stopped while it drew: let it finish
                return None
            return page
        page = desktop.wait_until(held, "the final page, held")
        self.save_screen(page + "-held")
        return page

    def resume(self):
        os.kill(self.process.pid, signal.SIGCONT)

    def click(self, x, y):
        """Clicks at a point of the main window."""
        desktop.click(self.main, x, y)

    # Windows.

    def windows(self, title=TITLE):
        raise NotImplementedError

    def main_windows(self):
        return [w for w in self.windows() if desktop.window_size(w) == MAIN_WINDOW_SIZE]

    def wait_for_main_window(self, title=TITLE):
        def found():
            for window in self.windows(title):
                if desktop.window_size(window) == MAIN_WINDOW_SIZE:
                    return window
            return None
        self.main = desktop.wait_until(found, "the main window")
        desktop.activate(self.main)
        return self.main

    def wait_for_message_box(self, title=TITLE):
        """The message box: a window of the program under the title that is
        not the main window."""
        box = desktop.wait_until(lambda: [w for w in self.windows(title) if w != self.main],
                                 "a message box")
        self.test.assertEqual(len(box), 1, "one message box at a time")
        desktop.activate(box[0])
        return box[0]

    def press(self, window, *keys):
        """Presses keys in `window` (the main window or a message box) once
        it has the keyboard."""
        desktop.activate(window)
        self.take_keys(window)
        desktop.keys(*keys)

    def take_keys(self, window):
        """Makes the toolkit route keys to `window`, which has the focus."""

    def type_keys(self, *keys):
        """Presses keys in the main window, with no click before them: the
        keyboard alone."""
        desktop.activate(self.main)
        desktop.keys(*keys)

    def wait_until_box_closed(self, box):
        desktop.wait_until(lambda: box not in self.windows(), "the message box to close")

    # Pages.

    def shot_path(self, name):
        self.shots += 1
        return os.path.join(self.screens, "{:02d}-{}.png".format(self.shots, name))

    def look(self, points):
        """The colours of points of the main window as it is drawn now."""
        path = os.path.join(self.root, "look.png")
        desktop.screenshot(path, self.main)
        return desktop.pixels(path, points)

    def page(self):
        return page_of(self.look(self.page_points))

    def wait_for_page(self, name, shown_as=None):
        """Waits until the main window shows the page, and keeps the last
        picture of it, named `shown_as` when the points tell that page kind
        only."""
        desktop.wait_until(lambda: self.page() == name, "the {} page".format(name))
        self.save_screen(shown_as or name)

    def save_screen(self, name):
        """The whole screen as the user sees it, message boxes included."""
        desktop.screenshot(self.shot_path(name))

    def wait_for_exit_watching(self):
        """Waits for the end of a run that needs no user, keeping a picture of
        each page that stays on screen long enough to be drawn and seen."""
        seen = set()

        def ended():
            try:
                window = self.main_windows()
                if window:
                    self.main = window[0]
                    colours = self.look(self.watch_points)
                    page = page_of(colours[:len(self.page_points)])
                    if drawn(colours) and page not in seen:
                        seen.add(page)
                        self.save_screen(page)
            except desktop.DesktopError:
                pass  # the window went while it was looked at
            return self.process.poll() is not None
        desktop.wait_until(ended, "the program to end")
        return self.process.returncode

    # Results.

    def opener_signal_masks(self):
        """The blocked signals of each opener run, as /proc/PID/status shows them."""
        if not os.path.exists(self.opener_masks):
            return []
        with open(self.opener_masks) as f:
            return f.read().splitlines()

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return f.read().splitlines()

    def launcher_config(self):
        path = os.path.join(self.home, ".Zq", "zqlaunch", "zqlaunch.cfg")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read()

    def default_directory(self):
        return os.path.join(self.home, ".zqp8", "Zq", "zqp8", "tmplts")


class OpenGate:
    """Holds an installation into the template directory `target` (by any
    process) as it creates the `kit_file`-th kit file it writes (from 1),
    until close(), through the kernel's permission events (fanotify; the
    tests run as root). Each kit file is written in the staging directory
    first, after the file is reported, and the gate follows the installation
    in there. A thread answers every other open at once."""

    _libc = ctypes.CDLL(None, use_errno=True)
    _libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
    _EVENT = struct.Struct("=IBBHQii")  # event_len, vers, reserved, metadata_len, mask, fd, pid
    _OPEN_PERM, _ON_CHILD, _ON_DIR = 0x10000, 0x08000000, 0x40000000

    def __init__(self, target, kit_file):
        self._target = os.fsencode(target)
        self._kit_file = kit_file
        self._kit_files_seen = 0
        self._group = self._libc.fanotify_init(0x4 | 0x1, os.O_RDONLY | os.O_LARGEFILE)  # content class, cloexec
        if self._group < 0:
            raise unittest.SkipTest("fanotify is not available: " + os.strerror(ctypes.get_errno()))
        if not self._mark(self._target, self._OPEN_PERM | self._ON_CHILD | self._ON_DIR):
            os.close(self._group)
            raise unittest.SkipTest("fanotify_mark failed: " + os.strerror(ctypes.get_errno()))
        self._waiting = None
        self._lock = threading.Lock()
        self._wake_read, self._wake_write = os.pipe()
        self._closed = False
        self._server = threading.Thread(target=self._serve, daemon=True)
        self._server.start()

    def _mark(self, path, mask):
        return self._libc.fanotify_mark(self._group, 0x1, mask, -100, path) == 0  # FAN_MARK_ADD, AT_FDCWD

    def _is_held(self, path, fd):
        parent, name = os.path.split(path)
        kind = os.fstat(fd).st_mode
        if parent == self._target and name.startswith(b".p8stp") and stat.S_ISDIR(kind):
            self._mark(path, self._OPEN_PERM | self._ON_CHILD)
            return False
        staged = (os.path.dirname(parent) == self._target and os.path.basename(parent).startswith(b".p8stp")
                  and name.isdigit() and stat.S_ISREG(kind))
        if staged:
            self._kit_files_seen += 1
        return staged and self._kit_files_seen == self._kit_file

    def _answer(self, fd):
        os.write(self._group, struct.pack("=iI", fd, 1))  # FAN_ALLOW
        os.close(fd)

    def _serve(self):
        while True:
            ready, _, _ = select.select([self._group, self._wake_read], [], [])
            if self._wake_read in ready:
                return
            data = os.read(self._group, 4096)
            offset = 0
            while offset + self._EVENT.size <= len(data):
                length, _, _, _, _, fd, _ = self._EVENT.unpack_from(data, offset)
                offset += length
                with self._lock:
                    if (not self._closed and self._waiting is None
                            and self._is_held(os.fsencode(os.readlink("/proc/self/fd/%d" % fd)), fd)):
                        self._waiting = fd
                        continue
                self._answer(fd)

    def arrived(self):
        with self._lock:
            return self._waiting is not None

    def close(self):
        with self._lock:
            if self._closed:
                return
            self._closed = True
            if self._waiting is not None:
                self._answer(self._waiting)
        os.write(self._wake_write, b"x")
        self._server.join()
        for fd in (self._group, self._wake_read, self._wake_write):
            os.close(fd)  # the kernel allows every open still waiting


class InstallerGuiTest(unittest.TestCase):
    """What the end-to-end tests of both programs check alike."""

    @classmethod
    def setUpClass(cls):
        desktop.require_display()
        desktop.ensure_window_manager()

    def replaced_file_held(self, run):
        """An older file in the default template directory that the kit
        replaces, with a gate that holds the pass as it creates it anew.
        Returns the gate and the directory's tree before the pass."""
        target = run.default_directory()
        held = os.path.join(target, "reports", "monthly.cfg")
        os.makedirs(os.path.dirname(held))
        with open(held, "w") as f:
            f.write("the user's older report\n")
        os.chmod(held, 0o640)
        os.utime(held, ns=(0, (KIT_TIME - 86400) * 10**9 + 123456789))
        os.symlink("reports/monthly.cfg", os.path.join(target, "latest.cfg"))
        before = tree(target)
        gate = OpenGate(target, 4)  # reports/monthly.cfg, the fourth file of the demo kit
        self.addCleanup(gate.close)
        return gate, before

    def assertCancelAnswersAtOnce(self, run):
        """Cancel while the pass is held: the page says at once that the
        installation is being cancelled (and keeps saying it while the pass
        is held), Cancel goes grey; once the pass goes on it rolls back and
        the run ends on the cancelled page, with no message box. Finish then
        ends the program. Returns nothing; the subclass checks the texts it
        can read."""
        gate, before = self.replaced_file_held(run)
        run.start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        run.click(*NEXT)
        run.wait_for_page("directory")
        run.click(*NEXT)
        desktop.wait_until(gate.arrived, "the pass to reach the held file")
        enabled = desktop.wait_until(lambda: drawn(run.look(CANCEL_LABEL)), "Cancel to be drawn")
        self.assertIsNone(drawn(run.look(CANCELLING_TAIL)), "the progress label is short while files are copied")
        run.save_screen("held")
        run.click(*CANCEL)
        desktop.wait_until(lambda: drawn(run.look(CANCELLING_TAIL)) and run.look(CANCEL_LABEL) != enabled,
                           "the cancelling text and a grey Cancel")
        run.save_screen("cancelling")
        self.assertEqual(run.page(), "progress")
        self.assertTrue(gate.arrived(), "the pass is still held: the page answered before the rollback")
        gate.close()
        run.wait_for_page("error", "cancelled")  # a page of text without a check box
        self.assertEqual([w for w in run.windows() if w != run.main], [], "a cancel is no error: no box")
        self.assertEqual(tree(run.default_directory()), before)
        self.assertIsNone(run.launcher_config())
        run.click(*NEXT)
        self.assertEqual(run.wait_for_exit(), 0)
        self.assertEqual(run.opened(), [])

    def assertKeysAloneInstall(self, run, check_box_mark, templates):
        """Welcome to success and the end of the program by keys alone:
        Return presses the default button, also from the directory field,
        Tab goes in and out of the controls, Space presses a button or
        ticks the check box. The directory page takes the keys in its field
        with the cursor after the proposal, so typing adds to it."""
        run.start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        # The first key as the other tests press it: GNUstep may need a click
        # that does nothing to take keys at all (take_keys). Every key after
        # it comes alone.
        run.press(run.main, "Return")
        run.wait_for_page("directory")
        run.type_keys("Tab", "Tab", "space")  # past "...", to Back
        run.wait_for_page("welcome")
        run.save_screen("welcome-by-keys")
        run.type_keys("space")  # Next has the keys again
        run.wait_for_page("directory")
        shown = run.look(FIELD_TEXT)
        run.type_keys(*"keyed")
        desktop.wait_until(lambda: run.look(FIELD_TEXT) != shown, "the typed letters to show")
        run.save_screen("directory-typed")
        run.type_keys("Return")
        run.wait_for_page("success")
        target = os.path.join(run.default_directory(), "keyed")
        self.assertInstalledFrom(templates, target)
        mark = run.look(check_box_mark)
        run.type_keys("Tab", "space")
        desktop.wait_until(lambda: run.look(check_box_mark) != mark, "the box to be cleared")
        run.save_screen("box-cleared")
        run.type_keys("Tab", "space")  # Finish
        self.assertEqual(run.wait_for_exit_without_a_box(), 0)
        self.assertEqual(run.opened(), [])
        self.assertEqual(run.launcher_config(), "ConfigurationTemplatesLocation={}\n".format(target))

    def assertEscapeOnTheFinalPageEnds(self, run, templates):
        """After success nothing is left to cancel: Escape ends the program
        as the close control does, asking nothing and opening nothing,
        though the box to open the description is ticked."""
        run.start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        run.press(run.main, "Return")
        run.wait_for_page("directory")
        run.type_keys("Return")
        run.wait_for_page("success")
        run.type_keys("Escape")
        self.assertEqual(run.wait_for_exit_without_a_box(), 0)
        self.assertEqual(run.opened(), [])
        self.assertInstalledFrom(templates, run.default_directory())

    def assertBoxStaysAboveTheWizard(self, run):
        """The cancel question belongs to the main window: raising the main
        window leaves the box above it. A move of the main window, asked of
        the window manager after the raise, tells when both were handled."""
        run.start()
        run.wait_for_main_window()
        run.wait_for_page("welcome")
        run.press(run.main, "Escape")
        box = run.wait_for_message_box()
        self.assertEqual(desktop.transient_for(box), int(run.main))
        before = desktop.window_place(run.main)
        desktop.xdotool("windowactivate", run.main)
        desktop.xdotool("windowmove", "--relative", run.main, "8", "0")
        desktop.wait_until(lambda: desktop.window_place(run.main) != before, "the main window to move")
        run.save_screen("raised")
        order = desktop.stacking()
        self.assertGreater(order.index(int(box)), order.index(int(run.main)), "the box is under the main window")
        run.press(box, run.no_key)
        run.wait_until_box_closed(box)
        run.wait_for_page("welcome")
        desktop.close(run.main)
        self.assertEqual(run.wait_for_exit(), 0)

    def unattended_run_that_fails(self, run):
        """Makes the proposed directory, known to the launcher, one that
        passes the start-up probe but holds a file where the kit needs a
        directory, so that the installation fails at reports/monthly.cfg.
        Returns the directory."""
        target = self.blocked_directory(run)
        config = run.make_dir("home", ".Zq", "zqlaunch")
        with open(os.path.join(config, "zqlaunch.cfg"), "w") as f:
            f.write("ConfigurationTemplatesLocation={}\n".format(target))
        return target

    def assertUnattendedFinalPageIgnoresTheUser(self, run, expected_page):
        """-S: the final page is drawn; a click on Finish, Escape and the
        close control, all given while it shows, open nothing and ask
        nothing; the program ends by itself with the status of the page."""
        run.start()
        self.assertEqual(run.hold_final_page(), expected_page)
        run.click(*NEXT)
        run.press(run.main, "Escape")
        desktop.close(run.main)
        run.resume()
        self.assertEqual(run.wait_for_exit_without_a_box(),
                         EXIT_INSTALLED if expected_page == "success" else EXIT_FAILED)
        self.assertEqual(run.opened(), [], "the description is never opened in an unattended run")

    def assertStopSignalRollsBack(self, run, kill_signal):
        """`kill_signal` while the unattended installation is held at a
        replaced file: the pass rolls back, and the program ends as cancelled
        without asking anything, saying so on the standard error. The pass is held as it creates the replaced
        file anew (a fanotify permission event that the test answers only
        once Cancel has gone grey)."""
        target = run.default_directory()
        gate, before = self.replaced_file_held(run)

        run.start()
        run.wait_for_main_window()
        desktop.wait_until(gate.arrived, "the pass to reach the held file")
        enabled = desktop.wait_until(lambda: drawn(run.look(CANCEL_LABEL)), "Cancel to be drawn")
        run.save_screen("held")
        os.kill(run.process.pid, kill_signal)
        desktop.wait_until(lambda: run.look(CANCEL_LABEL) != enabled, "Cancel to go grey")
        run.save_screen("cancelling")
        gate.close()

        self.assertEqual(run.wait_for_exit(), EXIT_CANCELLED)
        self.assertIn("Installation canceled. Template directory has not been changed.\n", run.errors())
        self.assertEqual(tree(target), before)
        self.assertEqual(run.left_in_tmp(), [], "inflated kit or staging directory left")
        self.assertIsNone(run.launcher_config())

    def assertUnattendedRunsReport(self, make_run, with_display, kit_path, templates):
        """-S, with a display or without one: each way a run can end has its
        exit status, and the standard error says what happened (without a
        display also what was installed where). `make_run(label)` gives a
        run not yet started; `kit_path` is the demo kit, made of the files in
        `templates`."""
        with open(kit_path, "rb") as f:
            kit = f.read()
        cases = [
            # label, kit bytes (None: no kit), -D (None: none; a callable makes it), status, lines
            ("installed", kit, lambda run: run.make_dir("chosen", ".", "t"), EXIT_INSTALLED,
             lambda run: [INSTALLED, os.path.join(run.root, "chosen", "t")] if not with_display else []),
            ("fails", kit, self.blocked_directory, EXIT_FAILED,
             lambda run: [INSTALL_ERROR,
                          os.path.join(run.root, "blocked", "reports", "monthly.cfg") + ": " + IN_THE_WAY]),
            ("no kit", None, None, EXIT_NOT_STARTED, lambda run: [NO_KIT]),
            ("damaged kit", b"zqp8" * 64, None, EXIT_NOT_STARTED, lambda run: [DAMAGED_KIT]),
            ("relative directory", kit, lambda run: "chosen/t", EXIT_NOT_STARTED, lambda run: [NOT_ABSOLUTE]),
        ]
        for label, kit_bytes, directory, status, lines in cases:
            with self.subTest(label):
                run = make_run(label).with_kit(kit_bytes)
                run.args = ["-S"] + (["-D" + directory(run)] if directory else [])
                if not with_display:
                    run.env.pop("DISPLAY", None)
                run.start()
                self.assertEqual(run.wait_for_exit(), status, run.errors())
                errors = run.errors()
                expected = "\n".join(lines(run))
                self.assertIn(expected + "\n" if expected else "", errors)
                if status != EXIT_FAILED:
                    self.assertNotIn(INSTALL_ERROR, errors)
                if status != EXIT_INSTALLED:
                    self.assertIsNone(run.launcher_config(), "nothing is recorded")
                    self.assertEqual(run.left_in_tmp(), [], "the inflated kit is left behind")
                else:
                    self.assertInstalledFrom(templates, os.path.join(run.root, "chosen", "t"))
                    self.assertEqual(run.launcher_config(), "ConfigurationTemplatesLocation={}\n".format(
                        os.path.join(run.root, "chosen", "t")), "the directory as -D named it, in one spelling")

    @staticmethod
    def blocked_directory(run):
        """A directory with a file where the kit needs the directory
        `reports`: the installation fails at reports/monthly.cfg."""
        target = run.make_dir("blocked")
        with open(os.path.join(target, "reports"), "w") as f:
            f.write("not a directory\n")
        return target

    def assertInstalledFrom(self, templates, directory):
        for folder, _, files in os.walk(templates):
            for name in files:
                source = os.path.join(folder, name)
                target = os.path.join(directory, os.path.relpath(source, templates))
                self.assertTrue(os.path.isfile(target), target)
                with open(source, "rb") as a, open(target, "rb") as b:
                    self.assertEqual(a.read(), b.read(), target)
                self.assertEqual(int(os.stat(target).st_mtime), KIT_TIME, target)
