#!/usr/bin/env python3
"""The chained block cipher of "Config\\APClient.dat", written again from its description:
TEA with 16 rounds over 8-byte blocks (big-endian halves and key words); the plaintext is
one byte (random & 0xF8 | pad), pad + 2 random bytes, the data and seven zeros, with pad
making the whole a multiple of 8; C_i = TEA(P_i ^ C_(i-1)) ^ Q_(i-1), Q_i = P_i ^ C_(i-1).

  symmetric_cipher.py encrypt KEY IN OUT    (KEY: the 16 key characters)
  symmetric_cipher.py decrypt KEY IN OUT    (exit status 1 when IN does not decipher)
  symmetric_cipher.py batch KEY JOBS        (JOBS: a line "encrypt|decrypt<TAB>IN<TAB>OUT"
                                             per job; exit status 1 when any does not decipher)
"""

import os
import struct
import sys

DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def _tea(block, key, decrypt):
    y, z = struct.unpack(">II", block)
    a, b, c, d = struct.unpack(">IIII", key)
    if not decrypt:
        total = 0
        for _ in range(16):
            total = (total + DELTA) & MASK
            y = (y + ((((z << 4) + a) & MASK) ^ ((z + total) & MASK) ^ (((z >> 5) + b) & MASK))) & MASK
            z = (z + ((((y << 4) + c) & MASK) ^ ((y + total) & MASK) ^ (((y >> 5) + d) & MASK))) & MASK
    else:
        total = (DELTA * 16) & MASK
        for _ in range(16):
            z = (z - ((((y << 4) + c) & MASK) ^ ((y + total) & MASK) ^ (((y >> 5) + d) & MASK))) & MASK
            y = (y - ((((z << 4) + a) & MASK) ^ ((z + total) & MASK) ^ (((z >> 5) + b) & MASK))) & MASK
            total = (total - DELTA) & MASK
    return struct.pack(">II", y, z)


def _xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def encrypt(plain, key, random_bytes=None):
    if len(key) != 16:
        raise ValueError("the key has 16 bytes")
    pad = (len(plain) + 10) % 8
    if pad:
        pad = 8 - pad
    rnd = random_bytes if random_bytes is not None else os.urandom(10)
    data = bytes([(rnd[0] & 0xF8) | pad]) + rnd[1:1 + pad + 2] + plain + b"\0" * 7
    prev_c = prev_q = b"\0" * 8
    out = b""
    for i in range(0, len(data), 8):
        q = _xor(data[i:i + 8], prev_c)
        c = _xor(_tea(q, key, False), prev_q)
        out += c
        prev_c, prev_q = c, q
    return out


def decrypt(cipher, key):
    """The plaintext, or None when the text does not decipher."""
    if len(key) != 16 or len(cipher) < 16 or len(cipher) % 8:
        return None
    prev_c = prev_q = b"\0" * 8
    data = b""
    for i in range(0, len(cipher), 8):
        c = cipher[i:i + 8]
        q = _tea(_xor(c, prev_q), key, True)
        data += _xor(q, prev_c)
        prev_c, prev_q = c, q
    pad = data[0] & 7
    size = len(cipher) - pad - 10
    if size < 0 or data[-7:] != b"\0" * 7:
        return None
    return data[3 + pad:3 + pad + size]


def _job(mode, key, source, target):
    with open(source, "rb") as f:
        data = f.read()
    result = encrypt(data, key) if mode == "encrypt" else decrypt(data, key)
    if result is None:
        sys.stderr.write("%s does not decipher\n" % source)
        return 1
    with open(target, "wb") as f:
        f.write(result)
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "batch":
        key = argv[2].encode("latin-1")
        status = 0
        with open(argv[3], encoding="utf-8") as f:
            for line in f.read().splitlines():
                mode, source, target = line.split("\t")
                if mode not in ("encrypt", "decrypt"):
                    sys.stderr.write("unknown job %r\n" % mode)
                    return 2
                status |= _job(mode, key, source, target)
        return status
    if len(argv) != 5 or argv[1] not in ("encrypt", "decrypt"):
        sys.stderr.write(__doc__)
        return 2
    return _job(argv[1], argv[2].encode("latin-1"), argv[3], argv[4])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
