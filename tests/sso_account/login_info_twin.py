#!/usr/bin/env python3
"""The 444-byte login record as the SSO account fills it, built with struct.

usage: login_info_twin.py < lines "UIN KEY_HEX ST_OTHER_HEX TICKET_HEX WEB_SIG_HEX"
                                                  ->  one line of hex each on stdout
A key over 16 bytes or a ticket or web signature over 128 leaves that field zero, as does
a missing one; the flag is bit 0 of the last byte of "bufSTOther".
"""
import struct
import sys


def record(uin, key, other, ticket, web):
    key = key if len(key) <= 16 else b""
    ticket = ticket if len(ticket) <= 128 else b""
    web = web if len(web) <= 128 else b""
    flag = other[-1] & 1 if other else 0
    packed = struct.pack("<H2xI16s19xB8xB128s129xB128sxi",
                         0, uin, key, flag, len(ticket), ticket, len(web), web, 0)
    assert len(packed) == 444
    return packed


for line in sys.stdin:
    fields = line.rstrip("\n").split(" ")
    if len(fields) != 5:
        continue
    print(record(int(fields[0]), *(bytes.fromhex(f) for f in fields[1:])).hex())
