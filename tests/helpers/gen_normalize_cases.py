#!/usr/bin/env python3
"""Writes normalize_cases.inc, the NormalizePath table of path_helpers_test.cc.

Rows marked NTPATH take their expected text from Python's ntpath.normpath, lower-cased: an
outside reference for the cases where its rules and ours agree. The other rows state the
expectation by hand, with the reason the two differ.

    gen_normalize_cases.py           rewrite normalize_cases.inc
    gen_normalize_cases.py --check   exit 1 when the committed file is not what this writes
"""
import ntpath
import os
import sys

NTPATH = object()

# (input, count, expectation): expectation is NTPATH, or (result, text after the call).
CASES = [
    # "\.\" and "\..\" resolved, slashes turned, lower-cased.
    ("C:/A/B/../C/./D", 260, NTPATH),
    ("C:\\Game\\Config\\.\\Prompt.INI", 260, NTPATH),
    ("C:\\a\\b\\..\\..\\c", 260, NTPATH),
    ("C:\\a\\.\\.\\b", 260, NTPATH),
    ("C:\\a\\.\\..\\b", 260, NTPATH),
    ("C:\\a\\b\\..", 260, NTPATH),
    ("C:\\a\\.", 260, NTPATH),
    ("Z:\\Opt\\GAME\\Bin\\..\\Data\\Update.CFG", 260, NTPATH),
    ("\\Root\\Sub\\..\\File", 260, NTPATH),
    ("a\\b\\..\\c", 260, NTPATH),
    ("Mixed\\CASE\\\u00dcber\\\u00c9T\u00c9", 260, NTPATH),
    # A leading ".." stays; one that climbs into it is resolved.
    ("..\\Client\\Config", 260, NTPATH),
    ("..\\a\\..\\b", 260, NTPATH),
    ("C:", 260, NTPATH),
    (".", 260, NTPATH),
    # Climbing back to a drive root keeps the root's "\".
    ("C:\\a\\..", 260, NTPATH),
    ("C:/Game/../", 260, NTPATH),
    # ntpath drops a trailing "\"; ours keeps a "\" the caller wrote.
    ("C:\\A\\B\\", 260, (1, "c:\\a\\b\\")),
    ("C:\\A\\B\\.\\", 260, (1, "c:\\a\\b\\")),
    # ntpath collapses "\\" and drops a leading ".\"; ours leaves both.
    ("C:\\a\\\\b", 260, (1, "c:\\a\\\\b")),
    (".\\Config\\A.ini", 260, (1, ".\\config\\a.ini")),
    # ntpath keeps surrounding spaces; ours trims them (spaces only).
    ("  C:\\Game\\..\\Bin  ", 260, (1, "c:\\bin")),
    ("\t C:\\A", 260, (1, "\t c:\\a")),
    ("   ", 260, (1, "")),
    ("", 260, (1, "")),
    # ".." above the drive root, or with no component before it: refused, path unchanged.
    # (ntpath stops at the root, or keeps the "..".)
    ("C:\\..\\x", 260, (0, "C:\\..\\x")),
    ("C:\\a\\..\\..\\x", 260, (0, "C:\\a\\..\\..\\x")),
    ("a\\..", 260, (0, "a\\..")),
    ("Config\\..\\Prompt.ini", 260, (0, "Config\\..\\Prompt.ini")),
    ("..\\..\\a", 260, (0, "..\\..\\a")),
    # Length limits: the "\" appended for the work must fit in count.
    ("Abc", 4, (0, "Abc")),
    ("Abc", 5, (1, "abc")),
    ("Ab\\", 4, (1, "ab\\")),
    ("A\\.", 4, (0, "A\\.")),
    ("A\\.", 5, (1, "a")),
]


def c_literal(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\t":
            out.append("\\t")
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            out.append("\\u%04x" % ord(ch))
    return 'u"' + "".join(out) + '"'


def render():
    lines = [
        "// Written by gen_normalize_cases.py; edit that script, not this file.",
        "// {input, count, result, text after the call, source of the expectation}",
    ]
    for text, count, expect in CASES:
        if expect is NTPATH:
            result, after, source = 1, ntpath.normpath(text).lower(), "ntpath"
        else:
            (result, after), source = expect, "rule"
        lines.append("{%s, %d, %d, %s, \"%s\"}," %
                     (c_literal(text), count, result, c_literal(after), source))
    return "\n".join(lines) + "\n"


def main():
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "normalize_cases.inc")
    text = render()
    if "--check" in sys.argv[1:]:
        with open(target, encoding="ascii") as f:
            if f.read() != text:
                print("normalize_cases.inc is out of date: run gen_normalize_cases.py")
                return 1
        return 0
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
