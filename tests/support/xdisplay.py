#!/usr/bin/env python3
"""A private X display for one GUI test, and what was on it when a test gave up.

    xdisplay.py run --screens DIR --deadline SECONDS -- COMMAND...
        Starts an Xvfb of its own, runs COMMAND with DISPLAY set to it, and
        stops the server and whatever COMMAND left running. No window, key or
        click of one test can reach another: each has its own server, its own
        pointer and its own focus. A command still running at the deadline is
        described (screenshot and window list) and stopped. The exit status is
        COMMAND's, or 124 at the deadline.

    xdisplay.py describe NAME
        Prints a screenshot path (DIR/NAME.png, DIR from ZQ_SCREENS) and the
        visible windows of the display with the keyboard focus: what a test
        that waited in vain saw, readable from the test log alone.
"""

import argparse
import os
import re
import select
import signal
import subprocess
import sys
import time

SERVER_START_SECONDS = 30
STOP_SECONDS = 5


def start_server():
    """Xvfb picks a free display number itself and writes it to the pipe once
    it accepts clients, so nothing has to guess a number or poll. Without
    -noreset the server starts over whenever its last client leaves, and a
    client that connects meanwhile is turned away: a test's short-lived
    xdotool or xprop would make the next connection fail now and then."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    text = b""
    deadline = time.monotonic() + SERVER_START_SECONDS
    while not text.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
            break
        piece = os.read(read_end, 64)
        if not piece:
            break
        text += piece
    os.close(read_end)
    if not text.strip().isdigit():
        stop(server)
        raise SystemExit("xdisplay: Xvfb did not start")
    return server, ":" + text.strip().decode()


def stop(process):
    """Asks a process to end, then makes it end."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=STOP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def signal_group(group, number):
    try:
        os.killpg(group, number)
    except ProcessLookupError:
        pass


def stop_group(process):
    """Ends the test and every process it started in its group (a window
    manager, xdotool, the program under test)."""
    signal_group(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=STOP_SECONDS)
    except subprocess.TimeoutExpired:
        pass
    signal_group(process.pid, signal.SIGKILL)
    process.wait()


def output(*argv):
    try:
        result = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return result.stdout if result.returncode == 0 else ""


def describe(name):
    """The screen and its windows, as text for the log."""
    lines = []
    folder = os.environ.get("ZQ_SCREENS") or "/tmp"
    path = os.path.join(folder, re.sub(r"[^A-Za-z0-9_.-]", "_", name) + ".png")
    os.makedirs(folder, exist_ok=True)
    # `import` can hang on a window that goes while it is read.
    try:
        taken = subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=10)
        lines.append("screen: " + path if taken.returncode == 0 else "screen: none (import failed)")
    except (OSError, subprocess.TimeoutExpired):
        lines.append("screen: none (import did not finish)")
    focus = output("xdotool", "getwindowfocus").strip()
    lines.append("keyboard focus: {} {!r}".format(focus, output("xdotool", "getwindowname", focus).strip())
                 if focus else "keyboard focus: none")
    lines.append("visible windows with a name:")
    for window in output("xdotool", "search", "--onlyvisible", "--name", ".").split():
        geometry = output("xdotool", "getwindowgeometry", "--shell", window)
        place = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        lines.append("  {} {!r} {}x{} at {},{}".format(
            window, output("xdotool", "getwindowname", window).strip(), place.get("WIDTH"),
            place.get("HEIGHT"), place.get("X"), place.get("Y")))
    return "\n".join(lines)


def run(screens, deadline, command):
    # ctest ends a test that overruns its own limit with a signal; the
    # server and the test's processes must not outlive it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    server, display = start_server()
    environment = dict(os.environ, DISPLAY=display, ZQ_SCREENS=screens,
                       ZQ_SCREEN_TOOL=os.path.abspath(__file__))
    try:
        test = subprocess.Popen(command, env=environment, start_new_session=True)
        try:
            return test.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            os.environ.update(environment)
            print("xdisplay: the test did not end within {} s; on its display:\n{}".format(
                deadline, describe("deadline-" + os.path.basename(command[-1]))), file=sys.stderr)
            return 124
        finally:
            stop_group(test)
    finally:
        stop(server)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    verbs = parser.add_subparsers(dest="verb", required=True)
    running = verbs.add_parser("run")
    running.add_argument("--screens", required=True)
    running.add_argument("--deadline", type=float, required=True)
    running.add_argument("command", nargs="+")
    describing = verbs.add_parser("describe")
    describing.add_argument("name")
    arguments = parser.parse_args()
    if arguments.verb == "describe":
        print(describe(arguments.name))
        return 0
    return run(arguments.screens, arguments.deadline, arguments.command)


if __name__ == "__main__":
    sys.exit(main())
