#!/usr/bin/env python3
"""Reference encoder of the authentication protocol for the wire tests.

Writes, one line per case, "<case> <hex>": the bytes of each sample message,
encoded with the struct module from the wire rules alone (it shares no code with
the runtime or its image):

  numbers   big-endian: u8 1 byte, u16 2, i32/u32 4; no padding
  arrays    fixed arrays whole; counted arrays exactly their count bytes
  string    u32 big-endian length (text + NUL), then the text and its NUL
  unions    only the member whose id equals the selector
  package   head msgsize (u16, body length), version (u16, 1), seqno (u32),
            cmd (u16), then the body
  frames    plain: "HNNW" + package; encrypted: "HNNW" + u16 length + bytes
  padding   first L - r bytes, the last r zero-filled to 16, a block starting
            with 16 - r (r = L mod 16, or 16)

The samples are the ones golden_test.cc fills. golden.txt beside this script
holds its output:  python3 golden.py > golden.txt
"""

import struct


def be(fmt, *values):
    return struct.pack(">" + fmt, *values)


def string(text):
    data = text.encode("ascii") + b"\0"
    return be("I", len(data)) + data


def package(cmd, seqno, body, version=1):
    return be("HHIH", len(body), version, seqno, cmd) + body


def plain_frame(pkg):
    return b"HNNW" + pkg


def enc_frame(data):
    return b"HNNW" + be("H", len(data)) + data


def pad(plain):
    rest = len(plain) % 16 or 16
    whole = len(plain) - rest
    return plain[:whole] + plain[whole:] + bytes(16 - rest) + bytes([16 - rest]) + bytes(15)


def seq(n, mul=1, add=0):
    return bytes((i * mul + add) & 0xFF for i in range(n))


def sync():
    data = seq(128, 7, 1)
    return be("H", len(data)) + seq(64, 1, 0x80) + be("HI", 3, 0x01020304) + data


def sync_ack():
    b = bytes([1, 2, 3])
    data = bytes([9, 8, 7, 6])
    return be("HiHB", 0, -5, len(data), len(b)) + b + data + seq(128, 3, 5)


def auth():
    data = b"abcde"
    return be("H", len(data)) + data


def result():
    ticket = bytes([0xAA, 0xBB, 0xCC])
    return (be("ii", 0, -1) + string("ok") + be("IIH", 1234, 0x6553F100, len(ticket)) + ticket)


def auth_info(uin="user"):
    xarg = bytes([0x10, 0x20])
    return (string(uin) + string("0123456789abcdef0123456789abcdef") + string("") +
            be("H", len(xarg)) + xarg)


def ticket():
    oas = bytes([1, 2, 3, 4, 5])
    return (be("IHIII", 77, 3, 1234, 0x6553F100, 0x7F000001) + seq(16, 11, 2) +
            string("oas-user") + be("H", len(oas)) + oas)


def main():
    cases = [
        ("sync", plain_frame(package(1, 0, sync()))),
        ("sync_ack", plain_frame(package(2, 9, sync_ack()))),
        ("auth", package(3, 7, auth())),
        ("result", package(4, 0, result())),
        ("result_ack", package(5, 0, be("i", 0))),
        ("no_body", package(9, 3, b"")),
        ("auth_info", auth_info()),
        ("auth_info_long_uin", auth_info("u" * 127)),
        ("svr_ticket_verify_resp", package(4, 5, be("iI", -2, 0xCAFEBABE) + ticket())),
        ("svr_ping", package(5, 0, be("I", 42), version=3)),
        ("client_msg_enc", be("IB", 17, 1) + be("H", 3) + bytes([7, 8, 9])),
        ("client_msg_plain", be("IB", 18, 0) + package(5, 1, be("i", 6))),
        ("enc_frame", enc_frame(seq(48, 5, 3))),
        ("pad_20", pad(seq(20, 1, 1))),
        ("pad_32", pad(seq(32, 1, 1))),
    ]
    for name, data in cases:
        print(name, data.hex())


if __name__ == "__main__":
    main()
