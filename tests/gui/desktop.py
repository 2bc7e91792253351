"""The desktop around the program under test: the X display, a window manager,
xdotool for the user's hands and ImageMagick for the user's eyes.

Every wait polls with a bounded timeout; nothing sleeps for a fixed time.
"""

import atexit
import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import time

TIMEOUT = 20.0


class DesktopError(AssertionError):
    """Raised when the desktop does not do what a step needs."""


def wait_until(condition, what, timeout=TIMEOUT):
    """Polls `condition` until it gives a true value, which is returned. A
    wait in vain says what was on the screen."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DesktopError("timed out waiting for {}; on the display:\n{}".format(
                what, describe_screen("{}-{}".format(os.getpid(), what))))
        time.sleep(0.05)


def describe_screen(name):
    """A screenshot path and the visible windows, from the private display's
    launcher (tests/support/xdisplay.py)."""
    tool = os.environ.get("ZQ_SCREEN_TOOL")
    if not tool:
        return "no picture of the screen: the test was not started through xdisplay.py"
    return subprocess.run([tool, "describe", name], capture_output=True, text=True).stdout


def run(*argv, check=True, timeout=TIMEOUT):
    try:
        result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as error:
        # `import` can hang on a window that is destroyed while it is read.
        raise DesktopError("{} did not finish".format(" ".join(argv))) from error
    if check and result.returncode != 0:
        raise DesktopError("{} failed: {}".format(" ".join(argv), result.stderr.strip()))
    return result


def xdotool(*args, check=True):
    return run("xdotool", *args, check=check)


def require_display():
    """A display that cannot be used fails the test; it is never skipped."""
    if not os.environ.get("DISPLAY"):
        raise DesktopError("DISPLAY is not set; the GUI tests need an X server")
    if run("xdpyinfo", check=False).returncode != 0:
        raise DesktopError("cannot open the display " + os.environ["DISPLAY"])


def window_manager_running():
    """A window manager names a window of its own on the root window, and that
    window names itself again; the name left behind by one that has ended
    points to a window that is gone."""
    root = run("xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK", check=False)
    match = re.search(r"window id # (0x[0-9a-f]+)", root.stdout)
    if not match:
        return False
    own = run("xprop", "-id", match.group(1), "-notype", "_NET_SUPPORTING_WM_CHECK", check=False)
    return own.returncode == 0 and match.group(1) in own.stdout


_window_manager = None


def ensure_window_manager():
    """Starts openbox when no window manager runs, and stops it at exit. Its
    start-up command marks the moment it manages windows: a window shown
    while it is still starting can be lost."""
    global _window_manager
    if _window_manager is not None or window_manager_running():
        return
    marks = tempfile.mkdtemp(prefix="zq-wm-")
    ready = os.path.join(marks, "ready")
    _window_manager = subprocess.Popen(
        ["openbox", "--sm-disable", "--startup", "touch " + ready],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        _window_manager.terminate()
        _window_manager.wait(timeout=TIMEOUT)
        shutil.rmtree(marks, ignore_errors=True)

    atexit.register(stop)
    wait_until(lambda: os.path.exists(ready) or _window_manager.poll() is not None,
               "the window manager to start")
    if not window_manager_running():
        raise DesktopError("no window manager came up on the display")


def visible_windows(pid, name_pattern):
    """X ids of the visible windows of process `pid` whose name matches."""
    found = xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", name_pattern,
                    check=False)
    return [line for line in found.stdout.split() if line]


def managed(window):
    """True once the window manager has framed the window: before that it
    may still move it, and it ignores requests to activate it."""
    extents = run("xprop", "-id", window, "_NET_FRAME_EXTENTS", check=False)
    return extents.returncode == 0 and "=" in extents.stdout


def focused_window():
    return xdotool("getwindowfocus", check=False).stdout.strip()


def active_window():
    return xdotool("getactivewindow", check=False).stdout.strip()


def activate(window):
    """Makes the window the one that takes keys, and waits until it does: the
    window manager framing it, naming it active, and the keyboard focus on it
    (which the window manager may hand over a little after naming it)."""
    wait_until(lambda: managed(window), "the window manager to manage window " + window)
    asked = 0.0

    def active():
        # A request can meet the window manager in the middle of mapping the
        # window; asked again only when it has visibly not been done.
        nonlocal asked
        if active_window() == window:
            return True
        if time.monotonic() - asked > 2.0:
            xdotool("windowactivate", window, check=False)
            asked = time.monotonic()
        return False
    wait_until(active, "window {} to become active".format(window))
    wait_until(lambda: focused_window() == window, "the keyboard focus on window " + window)


def stacking():
    """The managed windows from the bottom to the top, as the window manager
    stacks them (their client windows, not its frames)."""
    shown = run("xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING").stdout
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", shown)]


def transient_for(window):
    """The window that `window` says it belongs to (WM_TRANSIENT_FOR), or None."""
    shown = run("xprop", "-id", window, "-notype", "WM_TRANSIENT_FOR", check=False).stdout
    match = re.search(r"window id # (0x[0-9a-f]+)", shown)
    return int(match.group(1), 16) if match else None


def close(window):
    """Uses the window's close control: asks the window manager to close that
    window (as a click on the close button of its frame does). Unlike the
    window manager's key for it, the request names the window, so it cannot
    reach another one that took the focus meanwhile."""
    wait_until(lambda: managed(window), "the window manager to manage window " + window)
    run("wmctrl", "-i", "-c", window)


def click(window, x, y):
    """Clicks at a point of the window's content area."""
    xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")


def keys(*names):
    """Presses keys through the X server's test extension, as a keyboard
    does, so that the window manager sees its own shortcuts."""
    xdotool("key", *names)


def type_text(text):
    xdotool("type", "--delay", "20", text)


def window_name(window):
    return xdotool("getwindowname", window).stdout.rstrip("\n")


def window_size(window):
    geometry = xdotool("getwindowgeometry", window).stdout
    match = re.search(r"Geometry: (\d+)x(\d+)", geometry)
    return (int(match.group(1)), int(match.group(2))) if match else None


def screenshot(path, window="root"):
    """Saves what the user sees: a window's content, or the whole screen."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run("import", "-window", window, path, timeout=5.0)


def pixels(path, points):
    """The colours of the given points of a picture, as text."""
    expression = "".join("%[pixel:p{{{},{}}}]\\n".format(x, y) for x, y in points)
    return run("convert", path, "-format", expression, "info:").stdout.split()


class _XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _WindowPixels:
    """Pixels read straight from the X server through Xlib (ctypes), in the
    test's own process: a look that takes well under a millisecond, for what
    the program shows only for a moment."""

    _ALL_PLANES = ctypes.c_ulong(-1).value
    _Z_PIXMAP = 2
    _ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
            [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        # A window that went makes XGetImage fail; Xlib's own handler would
        # end the test's process.
        self._handler = self._ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(self._handler)
        self._x = x
        self._display = x.XOpenDisplay(None)
        if not self._display:
            raise DesktopError("cannot open the display " + os.environ.get("DISPLAY", ""))

    def colours(self, window, points):
        left = min(x for x, _ in points)
        top = min(y for _, y in points)
        width = max(x for x, _ in points) - left + 1
        height = max(y for _, y in points) - top + 1
        image = self._x.XGetImage(self._display, int(window), left, top, width, height, self._ALL_PLANES,
                                  self._Z_PIXMAP)
        if not image:
            raise DesktopError("window {} cannot be read (gone or not shown)".format(window))
        try:
            return [self._x.XGetPixel(image, x - left, y - top) for x, y in points]
        finally:
            self._x.XDestroyImage(image)

    def root(self):
        return self._x.XDefaultRootWindow(self._display)

    def place(self, window):
        """Where the window stands on the screen and its size, or None."""
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self._x.XGetGeometry(self._display, int(window), ctypes.byref(root), ctypes.byref(x),
                                    ctypes.byref(y), ctypes.byref(width), ctypes.byref(height),
                                    ctypes.byref(border), ctypes.byref(depth)):
            return None
        child = ctypes.c_ulong()
        self._x.XTranslateCoordinates(self._display, int(window), self.root(), 0, 0, ctypes.byref(x),
                                      ctypes.byref(y), ctypes.byref(child))
        return x.value, y.value, width.value, height.value

    def picture(self, window):
        """The whole window: width, height and three bytes (red, green,
        blue) a pixel, rows from the top; None when it cannot be read."""
        place = self.place(window)
        if place is None:
            return None
        _, _, width, height = place
        image = self._x.XGetImage(self._display, int(window), 0, 0, width, height, self._ALL_PLANES,
                                  self._Z_PIXMAP)
        if not image:
            return None
        try:
            shown = ctypes.cast(image, ctypes.POINTER(_XImage)).contents
            if shown.bits_per_pixel != 32 or shown.bytes_per_line != 4 * width:
                raise DesktopError("the display does not have 32 bits a pixel")
            raw = ctypes.string_at(shown.data, 4 * width * height)
        finally:
            self._x.XDestroyImage(image)
        rgb = bytearray(3 * width * height)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]  # the server's order: blue, green, red
        return width, height, bytes(rgb)


_pixels = None


def _window_pixels():
    global _pixels
    if _pixels is None:
        _pixels = _WindowPixels()
    return _pixels


def window_place(window):
    """Where a window stands on the screen and its size: x, y, width, height."""
    return _window_pixels().place(window)


def window_picture(window="root"):
    """What a window shows now, read straight from the X server: width,
    height and the pixels as red, green and blue bytes; None when it went."""
    return _window_pixels().picture(_window_pixels().root() if window == "root" else window)


def window_colours(window, points):
    """The colours of points of a window as it shows now, as numbers; quick
    enough to catch a page that stays a moment only."""
    return _window_pixels().colours(window, points)
