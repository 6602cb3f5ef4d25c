#!/usr/bin/env python3
"""Expected results of the code page conversions, from Python's codecs as an outside
reference.

  gen_codepage_vectors.py           writes the case list (committed as codepage_vectors.txt)
  gen_codepage_vectors.py --table   writes the whole GBK table, for the full-table test

Code page 936 is Python's "gbk" codec plus the one byte Windows adds to it: 0x80 is the
euro sign U+20AC (Python's gbk codec leaves it undefined).

Case lines, tab-separated:
  <name> <conversion> <mode> <input hex> <expected>
conversion is gbk-decode, gbk-encode, utf8-decode or utf8-encode; UTF-16 text is written as
UTF-16LE hex. mode is strict or replace. expected is the output in hex ("-" when empty), or
"error@<offset>" with the offset in input units (bytes, or UTF-16 code units) of the first
unit that cannot be converted.
"""
import sys

EURO = ("\u20ac", b"\x80")


def gbk_encode(text, errors):
    out = b""
    for ch in text:
        if ch == EURO[0]:
            out += EURO[1]
        else:
            out += ch.encode("gbk", errors)
    return out


class GbkDecodeError(Exception):
    def __init__(self, offset):
        super().__init__(offset)
        self.offset = offset


def gbk_decode(data, errors):
    """Python's gbk decoding, character by character so that 0x80 can be the euro sign."""
    out = []
    i = 0
    while i < len(data):
        b = data[i]
        if b < 0x80:
            out.append(chr(b))
            i += 1
            continue
        if data[i:i + 1] == EURO[1]:
            out.append(EURO[0])
            i += 1
            continue
        if i + 1 < len(data):
            try:
                out.append(data[i:i + 2].decode("gbk"))
                i += 2
                continue
            except UnicodeDecodeError:
                pass
        if errors == "strict":
            raise GbkDecodeError(i)
        out.append("\ufffd")
        i += 1
    text = "".join(out)
    if EURO[1] not in data:  # the codec itself must agree on the whole input
        assert text == data.decode("gbk", errors), data
    return text


def u16hex(text):
    return text.encode("utf-16le", "surrogatepass").hex() or "-"


def bhex(data):
    return data.hex() or "-"


def units_before(text, index):
    """UTF-16 code units in text[:index]."""
    return len(text[:index].encode("utf-16le", "surrogatepass")) // 2


def emit(name, conv, mode, inp, expected):
    print(f"{name}\t{conv}\t{mode}\t{inp}\t{expected}")


def gbk_decode_case(name, data):
    for mode in ("strict", "replace"):
        try:
            emit(name, "gbk-decode", mode, bhex(data), u16hex(gbk_decode(data, mode)))
        except GbkDecodeError as e:
            emit(name, "gbk-decode", mode, bhex(data), f"error@{e.offset}")


def gbk_encode_case(name, text):
    for mode in ("strict", "replace"):
        try:
            data = gbk_encode(text, mode)
            emit(name, "gbk-encode", mode, u16hex(text), bhex(data))
        except UnicodeEncodeError as e:
            bad = next(i for i, ch in enumerate(text)
                       if ch != EURO[0] and not can_gbk(ch))
            emit(name, "gbk-encode", mode, u16hex(text), f"error@{units_before(text, bad)}")


def can_gbk(ch):
    try:
        ch.encode("gbk")
        return True
    except UnicodeEncodeError:
        return False


def utf8_decode_case(name, data):
    try:
        text = data.decode("utf-8")
        emit(name, "utf8-decode", "strict", bhex(data), u16hex(text))
    except UnicodeDecodeError as e:
        emit(name, "utf8-decode", "strict", bhex(data), f"error@{e.start}")
    emit(name, "utf8-decode", "replace", bhex(data), u16hex(data.decode("utf-8", "replace")))


def utf8_encode_case(name, text):
    try:
        emit(name, "utf8-encode", "strict", u16hex(text), bhex(text.encode("utf-8")))
    except UnicodeEncodeError as e:
        emit(name, "utf8-encode", "strict", u16hex(text), f"error@{units_before(text, e.start)}")
    # A lone surrogate becomes U+FFFD.
    fixed = "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text)
    emit(name, "utf8-encode", "replace", u16hex(text), bhex(fixed.encode("utf-8")))


def cases():
    round_trips = [
        ("ascii", "Hello, world! 0123"),
        ("empty", ""),
        ("chinese", "中文汉字测试"),
        ("mixed", "A中B文C"),
        ("gbk_only", "丂亐"),  # outside GB2312, inside GBK
        ("fullwidth", "ＡＢＣａｂｃ１２３"),
        ("symbols", "①②③·—…《》"),
        ("greek_cyrillic", "ΑΒΓαβγДжЁё"),
        ("euro", "€100"),
        ("embedded_nul", "a\x00中"),
        ("message", "澜帆平台错误：%d"),
    ]
    for name, text in round_trips:
        gbk_encode_case(name, text)
        gbk_decode_case(name, gbk_encode(text, "strict"))
        utf8_encode_case(name, text)
        utf8_decode_case(name, text.encode("utf-8"))

    # Characters outside the BMP: fine in UTF-8, not in GBK.
    for name, text in [("emoji", "😀"), ("clef_mixed", "a𝄞b"), ("cjk_ext_b", "𠀀")]:
        gbk_encode_case(name, text)
        utf8_encode_case(name, text)
        utf8_decode_case(name, text.encode("utf-8"))
    # BMP characters GBK lacks.
    for name, text in [("hangul", "한국"), ("mixed_hangul", "中한")]:
        gbk_encode_case(name, text)
    # Lone surrogates.
    for name, text in [("lone_high", "a\ud800b"), ("lone_low", "\udc00"),
                       ("high_at_end", "ab\ud83d")]:
        gbk_encode_case(name, text)
        utf8_encode_case(name, text)

    bad_gbk = [
        ("lone_lead", b"\x81"),
        ("lead_at_end", b"ab\xd6"),
        ("bad_trail_space", b"\x81\x20"),
        ("bad_trail_7f", b"a\xd6\x7fz"),
        ("byte_ff", b"\xff"),
        ("byte_ff_mid", b"\xd6\xd0\xff\xce\xc4"),
    ]
    for name, data in bad_gbk:
        gbk_decode_case(name, data)

    bad_utf8 = [
        ("overlong_nul", b"\xc0\x80"),
        ("overlong_3", b"\xe0\x80\xaf"),
        ("surrogate", b"\xed\xa0\x80"),
        ("above_max", b"\xf4\x90\x80\x80"),
        ("byte_f5", b"a\xf5b"),
        ("byte_ff", b"\xff"),
        ("lone_continuation", b"a\x80b"),
        ("truncated_3", b"\xe4\xb8"),
        ("truncated_4", b"x\xf0\x9f\x98"),
        ("truncated_then_ascii", b"\xe4\xb8a"),
        ("two_bad", b"\xe4\xb8\xe4\xb8\xad"),
    ]
    for name, data in bad_utf8:
        utf8_decode_case(name, data)


def table():
    # Every BMP character: its GBK bytes or "-".
    for c in range(0x10000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        ch = chr(c)
        try:
            data = gbk_encode(ch, "strict")
        except UnicodeEncodeError:
            data = b""
        print(f"E {c:04x} {bhex(data)}")
    # Every byte above 0x7F and every two-byte sequence: its character or "-".
    seqs = [bytes([b]) for b in range(0x80, 0x100)]
    seqs += [bytes([a, b]) for a in range(0x81, 0xFF) for b in range(0x40, 0x100)]
    for data in seqs:
        try:
            text = gbk_decode(data, "strict")
        except GbkDecodeError:
            text = ""
        print(f"D {data.hex()} {u16hex(text)}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--table"]:
        table()
    else:
        cases()
