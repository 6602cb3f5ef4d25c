#!/usr/bin/env python3
"""The game's shared-memory block, built with struct from the records it is written from.

usage: block_twin.py SOURCES.json  ->  hex of the block's used bytes on stdout

The sources are the raw records: byte strings and texts in hex (texts as UTF-16LE code
units up to their end in the record, row texts as the 8-bit bytes), lengths and counts as the
records hold them. Lengths and counts are bounded by their records here, independently of the
writer: tickets 128, signature data 0-1024, rows 128, row data 0-1024, net-bar 0-512.
"""
import json
import struct
import sys

FIELDS = 32


def clamp(value, low, high):
    return max(low, min(high, value))


class Block:
    def __init__(self):
        self.data = bytearray(struct.pack("<i", FIELDS) + b"\0" * (4 * FIELDS))

    def here(self):
        return len(self.data)

    def offset(self, field):
        struct.pack_into("<i", self.data, 4 * field, self.here())

    def int_body(self, value):
        self.data += struct.pack("<ii", 4, value)

    def bytes_body(self, raw):
        self.data += struct.pack("<i", len(raw)) + raw

    def string_body(self, units, limit_bytes):
        # units: UTF-16LE bytes; cut to limit/2 code units, never inside a pair
        n = min(len(units) // 2, limit_bytes // 2)
        if n < len(units) // 2 and n > 0:
            last = struct.unpack_from("<H", units, 2 * (n - 1))[0]
            if 0xD800 <= last <= 0xDBFF:
                n -= 1
        body = units[:2 * n] + b"\0\0"
        self.data += struct.pack("<i", len(body)) + body

    def put(self, field, kind, *args):
        self.offset(field)
        getattr(self, kind + "_body")(*args)


def main():
    s = json.load(open(sys.argv[1]))
    h = bytes.fromhex
    b = Block()
    ticket_len = clamp(s["st_length"], 0, 128)
    extra_len = clamp(s["web_length"], 0, 128)
    sig_len = clamp(s["sig_length"], 0, 1024)
    count = clamp(s["count"], 0, 128)
    b.put(1, "int", s["service_id"])
    b.put(2, "int", s["uin"])
    b.put(6, "int", s["time"])
    b.put(3, "bytes", bytes([ticket_len]))
    b.put(4, "bytes", h(s["st"])[:ticket_len])
    b.put(5, "bytes", h(s["key"]))
    b.put(26, "bytes", bytes([extra_len]))
    b.put(27, "bytes", h(s["web"])[:extra_len])
    b.put(30, "int", sig_len)
    b.put(31, "bytes", h(s["sig"])[:sig_len])
    b.put(17, "int", count)
    b.put(18, "int", s["selected"] + 1)
    b.put(19, "string", h(s["name"]), 520)
    b.put(28, "int", s["value"])
    b.put(29, "string", h(s["text"]), 512)
    b.offset(20)
    table = b.here()
    b.data += b"\0" * (4 * count)
    for r, row in enumerate(s["rows"][:count]):
        start = b.here()
        struct.pack_into("<i", b.data, table + 4 * r, start)
        b.data += b"\0" * 64

        def column(c, kind, *args):
            struct.pack_into("<i", b.data, start + 4 * (c - 1), b.here())
            getattr(b, kind + "_body")(*args)

        data_len = clamp(row["data_length"], 0, 1024)
        column(1, "string", h(row["name"]), 1040)
        column(2, "string", h(row["address"]), 128)
        column(3, "int", row["port"])
        column(4, "string", h(row["channel"]), 128)
        column(5, "int", row["server_id"])
        column(6, "int", row["attribute"])
        column(7, "int", data_len)
        column(8, "bytes", h(row["data"])[:data_len])
        column(9, "string", h(row["text"]).decode("gbk").encode("utf-16-le"), 512)
    netbar = h(s["netbar"])
    b.put(7, "bytes", netbar[:clamp(s["netbar_length"], 0, 512)])
    p = s.get("proxy")
    if p:
        b.put(8, "int", p["type"])
        b.put(9, "string", h(p["host"]), 64)
        b.put(10, "int", p["port"])
        b.put(11, "string", h(p["user"]), 520)
        b.put(12, "string", h(p["password"]), 520)
        b.put(13, "string", h(p["domain"]), 520)
    if s["host_path"]:
        b.put(14, "string", h(s["host_path"]), 1040)
    if s["receiver"]:
        b.put(15, "string", h(s["receiver"]), 1040)
    b.put(16, "string", h(s["version"]), 520)
    print(bytes(b.data).hex())


main()
