#!/usr/bin/env python3
"""The 444-byte login record as the SSO account fills it, built with struct.

usage: login_info_twin.py UIN KEY_HEX ST_OTHER_HEX TICKET_HEX WEB_SIG_HEX  ->  hex on stdout
A key over 16 bytes or a ticket or web signature over 128 leaves that field zero, as does
a missing one; the flag is bit 0 of the last byte of "bufSTOther".
"""
import struct
import sys

uin = int(sys.argv[1])
key, other, ticket, web = (bytes.fromhex(a) for a in sys.argv[2:6])
key = key if len(key) <= 16 else b""
ticket = ticket if len(ticket) <= 128 else b""
web = web if len(web) <= 128 else b""
flag = other[-1] & 1 if other else 0
record = struct.pack("<H2xI16s19xB8xB128s129xB128sxi",
                     0, uin, key, flag, len(ticket), ticket, len(web), web, 0)
assert len(record) == 444
print(record.hex())
