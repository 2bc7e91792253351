#!/usr/bin/env python3
"""Runs a page tour (a test program that shows every page and box of an
installer in every language, checks that no text is cut off, and saves a
picture of each) and joins the pictures into one contact sheet.

    contact_sheet.py --tour PROGRAM --pictures DIR --sheet FILE
                     [--shards N] [--deadline SECONDS]

The tour is split into N shards (GoogleTest's sharding), each on an X
display of its own (xdisplay.py), run side by side. The tour saves its
pictures as DIR/LANGUAGE/NN-PAGE.png; the sheet has a row per language and
a column per page, each picture labelled with its language and page, with
an empty cell where a picture is missing. The sheet is made even when the
tour fails, since that is when a person wants to see it. The exit status is
the tour's, or 1 when the sheet cannot be made.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURE = re.compile(r"^(\d+)-(.+)\.png$")


def run_tour(tour, pictures, shards, deadline):
    """Runs every shard at once and returns whether all succeeded."""
    runs = []
    for index in range(shards):
        environment = dict(os.environ, ZQ_PAGE_PICTURES=pictures, GTEST_TOTAL_SHARDS=str(shards),
                           GTEST_SHARD_INDEX=str(index))
        runs.append(subprocess.Popen(
            [sys.executable, "-B", os.path.join(HERE, "xdisplay.py"), "run", "--screens",
             os.path.dirname(os.path.abspath(pictures)), "--deadline", str(deadline), "--", tour],
            env=environment))
    return all([run.wait() == 0 for run in runs])


def pages_by_language(pictures):
    """{language: {page: path}} and the pages in the order the tour shows them."""
    found = {}
    order = {}
    for language in sorted(os.listdir(pictures)) if os.path.isdir(pictures) else []:
        folder = os.path.join(pictures, language)
        for name in sorted(os.listdir(folder)):
            match = PICTURE.match(name)
            if match:
                found.setdefault(language, {})[match.group(2)] = os.path.join(folder, name)
                order.setdefault(match.group(2), int(match.group(1)))
    return found, sorted(order, key=order.get)


def picture_size(path):
    """A PNG's width and height, from its header."""
    with open(path, "rb") as f:
        header = f.read(24)
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def make_sheet(pictures, sheet):
    """A montage per language makes its row, and the rows are put one under
    the other: one montage of the whole sheet takes many times as long."""
    found, pages = pages_by_language(pictures)
    if not found:
        print("contact_sheet: the tour saved no pictures", file=sys.stderr)
        return False
    # Every cell as large as the largest picture, so that the pages line up
    # in columns; a font of its own spares montage a look for one.
    sizes = [picture_size(path) for shots in found.values() for path in shots.values()]
    cell = "{}x{}>+6+6".format(max(size[0] for size in sizes), max(size[1] for size in sizes))
    rows = tempfile.mkdtemp(prefix="zq-sheet-")
    try:
        commands = []
        for language in sorted(found):
            arguments = ["montage"]
            for page in pages:
                arguments += ["-label", "{}  {}".format(language, page), found[language].get(page, "null:")]
            arguments += ["-tile", "{}x1".format(len(pages)), "-geometry", cell, "-font", "DejaVu-Sans",
                          "-pointsize", "16", "-background", "#d8d8d8", "-depth", "8",
                          "MIFF:" + os.path.join(rows, language + ".miff")]
            commands.append(arguments)
        stack = ["convert"] + [command[-1] for command in commands]
        stack += ["-append", "+repage", "-depth", "8", os.path.abspath(sheet)]
        os.makedirs(os.path.dirname(os.path.abspath(sheet)), exist_ok=True)
        if not run_all(commands) or not run_all([stack]):
            return False
    finally:
        shutil.rmtree(rows, ignore_errors=True)
    print("contact sheet: {} ({} languages, {} pages each)".format(sheet, len(found), len(pages)))
    return True


def run_all(commands):
    """Runs the commands, as many at a time as there are processors."""
    waiting = list(commands)
    running = []
    failed = []
    while waiting or running:
        while waiting and len(running) < (os.cpu_count() or 1):
            command = waiting.pop(0)
            running.append((command, subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                                      stderr=subprocess.PIPE, text=True)))
        command, process = running.pop(0)
        errors = process.communicate()[1]
        if process.returncode != 0:
            failed.append("{} failed: {}".format(command[0], errors.strip()))
    for failure in failed:
        print("contact_sheet: " + failure, file=sys.stderr)
    return not failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tour", required=True)
    parser.add_argument("--pictures", required=True)
    parser.add_argument("--sheet", required=True)
    parser.add_argument("--shards", type=int, default=2)
    parser.add_argument("--deadline", type=float, default=170)
    options = parser.parse_args()
    shutil.rmtree(options.pictures, ignore_errors=True)
    passed = run_tour(options.tour, options.pictures, options.shards, options.deadline)
    made = make_sheet(options.pictures, options.sheet)
    return 0 if passed and made else 1


if __name__ == "__main__":
    sys.exit(main())
