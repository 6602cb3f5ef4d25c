#!/usr/bin/env python3
"""Reference encoder of the quality-of-service packages for the wire tests.

Writes, one line per case, "<case> <hex>": the datagram of each sample message,
encoded by the independent encoder the peer uses too (tests/qos_peer/qos_encoding.py,
written from the wire rules alone).

The samples are the ones golden_test.cc fills. golden.txt beside this script
holds its output:  python3 golden.py > golden.txt
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qos_peer"))

from qos_encoding import (ad_info, be, comm, cs_package, cs_time,  # noqa: E402
                          qos_rep, ss_package, string)


def reporter_rep():
    # The reporter's form: empty ids, one entry in the common form.
    entry = qos_rep(12, 0, 2, comm([i * i for i in range(30)],
                                   ["s%d" % i for i in range(10)]))
    return be("i", 100) + string("") + string("") + be("i", 1) + entry


def kxgame_rep():
    kx = be("ii", 12345, 1700000000) + ad_info(
        1, 2, 3, 4, "1.2.3.4", [7, -8], ["abc"], b"\x01\x02\x03",
        b"\xde\xad\xbe\xef")
    entries = qos_rep(1, -7, 1, kx) + qos_rep(2, 5, 0, be("i", 77))
    return be("i", 100) + string("client-1") + string("server-9") + be("i", 2) + entries


def get_res_body():
    body = be("HHHH", 87, 2, 3, 28)
    body += be("iii", 101, -1000, 60) + be("iii", 102, 2000, 120)
    body += be("I", 2) + string("10.0.0.1") + be("I", 8000) + string("10.0.0.2") + be("I", 8001)
    servers = ["192.168.1.%d" % i for i in (1, 2, 3)]
    body += string("255.255.255.0") + be("i", 3) + b"".join(string(s) for s in servers)
    return body


def ss_get_req_body():
    return be("iIHHiIHH", 100, 0x0A000001, 5000, 80, 11, 42, 24, 0)


def cases():
    yield "spdtst_req", cs_package(1, 0x01020304, cs_time(1700000000, 123456))
    yield "spdtst_res", cs_package(2, 0x01020305, cs_time(1700000000, 123456) +
                                   cs_time(1700000001, 5) + cs_time(1700000001, 999999))
    # The connd-list request: 24 bytes.
    yield "get_req", cs_package(3, 0xA1B2C3D4, be("iHH", 100, 24, 0))
    yield "get_req_spd", cs_package(3, 2, be("iHH", 100, 2, 1) + be("HHHH", 35, 4, 1, 0))
    yield "get_res", cs_package(4, 0x12345678, get_res_body())
    # Nothing but an empty mask.
    yield "get_res_empty", cs_package(4, 9, be("HHHH", 0, 0, 0, 0) + be("I", 0) +
                                      string("") + be("i", 0))
    yield "rep_v11", cs_package(5, 7, reporter_rep() + be("i", 1))
    yield "rep_v10", cs_package(5, 7, reporter_rep(), version=10)
    yield "rep_kxgame", cs_package(5, 8, kxgame_rep() + be("i", 0))
    yield "ss_get_req", ss_package(1, ss_get_req_body(), echo=b"abc")
    yield "ss_get_req_v10", ss_package(1, ss_get_req_body(), version=10)
    yield "ss_get_res", ss_package(2, be("iIHHiIHH", 100, 0xC0A80001, 6000, 90, 11, 43, 4, 1) +
                                   be("iii", 5, 6, 7))
    yield "ss_rep", ss_package(3, be("iI", 100, 0x7F000001) + string("c") + string("s") +
                               be("i", 1) + qos_rep(3, 4, 2, comm([9], [])),
                               echo=b"\x00\xff")


if __name__ == "__main__":
    for name, data in cases():
        print(name, data.hex())
