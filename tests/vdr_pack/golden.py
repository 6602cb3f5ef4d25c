#!/usr/bin/env python3
"""Reference network encoder for the pack tests.

Writes, one line per case, "<case> <hex>" to stdout: the network form of the
"kinds" sample records, encoded with the struct module from the wire rules
alone (it shares no code with the runtime):

  numbers      big-endian in their width; float, double, date, time, datetime,
               money, ip and wchar are their host word byte-reversed
  string       big-endian length prefix (bytes with the NUL), then the bytes
  wide string  prefix holding the byte count with the 2-byte terminator, then
               the UTF-16LE units unchanged
  records      members in order; a size field holds the record's length
  unions       the chosen member only; nothing when no member is chosen
  arrays       the counted elements back to back

golden.txt beside this script holds its output:  python3 golden.py > golden.txt
"""

import struct
import sys


def be(fmt, *values):
    return struct.pack(">" + fmt, *values)


def host_reversed(fmt, *values):
    """Value types that travel as their little-endian host word, reversed."""
    return struct.pack("<" + fmt, *values)[::-1]


def string(text, prefix="I"):
    data = text.encode("ascii") + b"\0"
    return be(prefix, len(data)) + data


def wstring(text, prefix="I"):
    data = text.encode("utf-16-le") + b"\0\0"
    return be(prefix, len(data)) + data


def scalars():
    return b"".join([
        be("b", -2),                       # I8 tinyint
        be("B", 0xAB),                     # U8 tinyuint
        be("h", 0x1234),                   # I16 smallint
        be("H", 0xFEDC),                   # U16 smalluint
        be("i", -123456789),               # I32 int
        be("I", 0x89ABCDEF),               # U32 uint
        be("i", -5),                       # L long
        be("I", 0xDEADBEEF),               # UL ulong
        be("q", -0x0123456789ABCDEF),      # I64 bigint
        be("Q", 0xFEDCBA9876543210),       # U64 biguint
        be("f", 1.5),                      # F float
        be("d", -2.25),                    # D double
        be("f", 3.75),                     # Dec decimal
        host_reversed("hBB", 2024, 5, 17),  # Dt date
        host_reversed("hBB", 13, 45, 30),   # Tm time
        host_reversed("hBBhBB", 2024, 5, 17, 13, 45, 30),  # DtTm datetime
        be("i", -1000),                    # Mo money
        be("I", 0xC0A80101),               # Ip ip (192.168.1.1)
        be("H", ord("中")),                # Wc wchar
        be("B", 0x7F),                     # By byte
        be("B", 0x01),                     # Vo void
        be("b", ord("A")),                 # Ch char
        be("B", 0xFF),                     # UCh uchar
        be("b", -128),                     # N8 int8
        be("B", 200),                      # UN8 uint8
        be("h", -300),                     # N16 int16
        be("H", 40000),                    # UN16 uint16
        be("i", 2**31 - 1),                # N32 int32
        be("I", 4000000000),               # UN32 uint32
        be("q", -2**63),                   # N64 int64
        be("Q", 2**64 - 1),                # UN64 uint64
        be("h", -1),                       # Sh short
        be("H", 1),                        # USh ushort
        be("q", 1 << 40),                  # LL longlong
        be("Q", 1 << 63),                  # ULL ulonglong
    ])


def texts(s, e, s1, s2, w, wz, wl, sl):
    return b"".join([
        string(s),
        string(e),
        string(s1, "B"),
        string(s2, "H"),
        wstring(w),
        wstring(wz),
        be("B", len(wl)),
        b"".join(wstring(t, "H") for t in wl),
        be("H", len(sl)),
        b"".join(string(t) for t in sl),
    ])


def item(ident, tag, vals):
    return be("I", ident) + string(tag) + be("3h", *vals)


def pair(x, y):
    record = be("ib", x, y)
    return be("H", len(record)) + record


def pkg(cmd, ver, body, items, blob, kind, pick, pairs, later=None, note=None):
    head = be("HHIHi", 0x5A5A, 14, len(body), cmd, ver)
    out = head + body
    out += be("B", len(items)) + b"".join(items)
    out += be("H", len(blob)) + bytes(blob)
    out += be("i", kind)
    if pick is not None:
        out += be("B", len(pick)) + pick
    out += b"".join(pairs)
    if later is not None:
        out += be("i", later) + wstring(note)
    return out


def cases():
    yield "scalars", scalars()
    yield "texts", texts("hello", "", "x" * 200, "tag", "ab", "中😀", ["one", ""],
                         ["a", "bc", "def"])
    yield "pkg_item", pkg(
        1, 2, item(0xCAFEBABE, "pen", [1, -1, 300]),
        [item(1, "a", [10, 20, 30]), item(2, "bb", [-10, -20, -30])],
        [0, 1, 2, 0xFE, 0xFF],
        3, pair(-7, 9),
        [pair(1, 2), pair(-1, -2)],
        later=1234, note="hé")
    yield "pkg_texts_v1", pkg(
        2, 1, texts("v1", "", "", "", "", "z", [], ["only"]),
        [], [],
        2, string("hi"),
        [pair(0, 0), pair(0, 0)])
    yield "pkg_scalars", pkg(
        3, 2, scalars(),
        [item(i, "t" + str(i), [i, -i, i * 100]) for i in range(4)],
        list(range(16)),
        1, be("i", 0x01020304),
        [pair(100, -100), pair(2**31 - 1, 127)],
        later=-1, note="")
    yield "pkg_nothing", pkg(
        9, 2, b"", [], [], 7, None, [pair(5, 6), pair(7, 8)], later=0, note="ok")


def main():
    for name, data in cases():
        sys.stdout.write("%s %s\n" % (name, data.hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
