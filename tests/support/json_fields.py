"""Reads one JSON document from standard input with Python's own parser and
prints each top-level field as a line "key=value", the value in canonical
JSON (ASCII only, keys sorted), for tests written in another language.

Exits 1 when the input is not valid UTF-8 or not exactly one JSON document.
"""
import json
import sys


def main():
    data = sys.stdin.buffer.read()
    try:
        document = json.loads(data.decode("utf-8", errors="strict"))
    except (UnicodeDecodeError, ValueError) as error:
        print("not a JSON document: %s" % error, file=sys.stderr)
        return 1
    if not isinstance(document, dict):
        print("not a JSON object", file=sys.stderr)
        return 1
    for key in sorted(document):
        print("%s=%s" % (key, json.dumps(document[key], ensure_ascii=True, sort_keys=True)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
