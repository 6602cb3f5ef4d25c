#!/usr/bin/env python3
"""The answer bytes the SSO account sends for one password-protection method, built with struct.

usage: guard_answer_twin.py < lines "METHOD ANSWER_UTF16LE_HEX SIG_HEX EXTRA_HEX"
                                                  ->  one line of hex each on stdout
The answer is UTF-8 of at most 255 bytes, cut before the first character that would pass
them (a surrogate pair is one four-byte character, a lone surrogate three bytes), after its
length byte; an empty answer gives no length byte. Method 3 appends the card signature with
a big-endian u16 length, method 6 the product token's extra bytes with a u8 length.
"""
import struct
import sys


def answer(method, text, sig, extra):
    encoded = b""
    for ch in text:
        piece = ch.encode("utf-8", "surrogatepass")
        if len(encoded) + len(piece) > 255:
            break
        encoded += piece
    out = struct.pack("B", len(encoded)) + encoded if encoded else b""
    if method == 3:
        out += struct.pack(">H", len(sig)) + sig
    elif method == 6:
        out += struct.pack("B", len(extra)) + extra
    return out


for line in sys.stdin:
    fields = line.split(" ")
    if len(fields) != 4:
        continue
    method, text, sig, extra = fields
    print(answer(int(method), bytes.fromhex(text).decode("utf-16-le", "surrogatepass"),
                 bytes.fromhex(sig), bytes.fromhex(extra.strip())).hex())
