"""Encoder of the quality-of-service packages, written with the struct module from the
wire rules alone (it shares no code with the library, the runtime or their images):

  numbers   big-endian: smalluint 2 bytes; int, uint, long and ip 4 bytes
  string    4-byte big-endian length (text + NUL), then the text and its NUL
  arrays    exactly the counted elements; char arrays as raw bytes
  unions    only the member whose id equals the selector
  versions  members added above the version packed at are left out
  head      HeadLen = packed length of the head, BodyLen = packed length of the body

Used by the wire tests' reference (tests/qos_wire/golden.py) and by the peer
(tests/qos_peer/qos_peer.py).
"""

import struct


def be(fmt, *values):
    return struct.pack(">" + fmt, *values)


def string(text):
    data = (text if isinstance(text, bytes) else text.encode("ascii")) + b"\0"
    return be("I", len(data)) + data


def cs_package(cmd, seq, body, version=11):
    head_rest = be("H", cmd) + be("i", version) + be("I", seq)
    head_len = 2 + 2 + 2 + len(head_rest)
    return be("HHH", 0x7572, head_len, len(body)) + head_rest + body


def ss_package(cmd, body, echo=b"", version=11):
    rest = be("H", cmd)
    if version >= 11:
        rest += be("i", len(echo)) + echo
    head_len = 2 + 2 + 2 + len(rest)
    return be("HHH", 0x7573, head_len, len(body)) + rest + body


def cs_time(sec, usec):
    return be("ii", sec, usec)


def comm(ints, strings):
    return (be("i", len(ints)) + b"".join(be("i", v) for v in ints) +
            be("i", len(strings)) + b"".join(string(s) for s in strings))


def ad_info(stat_type, stat_id, r1, r2, ip, ints, strings, resv, blob):
    return (be("iiii", stat_type, stat_id, r1, r2) + string(ip) +
            be("i", len(ints)) + b"".join(be("i", v) for v in ints) +
            be("i", len(strings)) + b"".join(string(s) for s in strings) +
            be("i", len(resv)) + resv + be("i", len(blob)) + blob)


def qos_rep(qos_id, qos_val, flag, desc):
    return be("iii", qos_id, qos_val, flag) + desc


def get_res(score=0, qos=(), group=0, flags=0, connds=(), mask="0.0.0.0", servers=()):
    """The body of a QOS_GET_RES: qos is a list of (id, value, duration), connds of
    (ip, port)."""
    body = be("HHHH", score, len(qos), group, flags)
    body += b"".join(be("iii", *q) for q in qos)
    body += be("I", len(connds)) + b"".join(string(ip) + be("I", port) for ip, port in connds)
    body += string(mask) + be("i", len(servers)) + b"".join(string(s) for s in servers)
    return body
