#!/usr/bin/env python3
"""A quality-of-service connd on UDP for the tests, written from the wire protocol alone
(Python 3 and struct only; it shares nothing with the library or the runtime).

It answers connd-list, score and game-server requests (QOS_GET_REQ) and speed-test probes
(QOS_SPDTST_REQ), takes reports (QOS_REP) without answering, and logs every datagram it
received as one JSON line: the raw bytes in hex and, when it decodes, the head and the
body with every int and string. Fault options make it misbehave on purpose.

It prints "qos-peer listening <ip>:<port>" first and ends when its standard input closes.
"""

import argparse
import heapq
import json
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qos_encoding import be, cs_package, cs_time, get_res  # noqa: E402

MAGIC = 0x7572
CURRENT_VERSION = 11
MAX_QOSLIST = 32
MAX_GAMESVR = 64
MAX_CONNDIP = 32
MAX_REP = 8
MAX_INT = 30
MAX_STR = 10
BLOB_LEN = 512


class Malformed(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if n < 0 or self.at + n > len(self.data):
            raise Malformed("short datagram at byte %d" % self.at)
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def num(self, fmt):
        return struct.unpack(">" + fmt, self.take(struct.calcsize(">" + fmt)))[0]

    def count(self, fmt, limit):
        n = self.num(fmt)
        if n < 0 or n > limit:
            raise Malformed("count %d above %d" % (n, limit))
        return n

    def string(self, size):
        n = self.num("I")
        if n < 1 or n > size:
            raise Malformed("string of %d bytes in a buffer of %d" % (n, size))
        raw = self.take(n)
        if raw[-1] != 0 or 0 in raw[:-1]:
            raise Malformed("string not terminated")
        return raw[:-1].decode("latin-1")


def decode_comm(r):
    ints = [r.num("i") for _ in range(r.count("i", MAX_INT))]
    strings = [r.string(128) for _ in range(r.count("i", MAX_STR))]
    return {"IntNum": len(ints), "IntList": ints, "StrNum": len(strings), "StrList": strings}


def decode_kxgame(r):
    kx = {"Uin": r.num("i"), "Time": r.num("i")}
    ad = {k: r.num("i") for k in ("StatType", "StatID", "Reserved1", "Reserved2")}
    ad["IP"] = r.string(32)
    ad["IntList"] = [r.num("i") for _ in range(r.count("i", MAX_INT))]
    ad["StrList"] = [r.string(128) for _ in range(r.count("i", MAX_STR))]
    ad["Resv"] = r.take(r.count("i", BLOB_LEN)).hex()
    ad["Blob"] = r.take(r.count("i", BLOB_LEN)).hex()
    kx["AdInfo"] = ad
    return kx


def decode_rep(r, version):
    rep = {"BusinessID": r.num("i"), "CltID": r.string(32), "ServerID": r.string(32)}
    entries = []
    for _ in range(r.count("i", MAX_REP)):
        entry = {"QosID": r.num("i"), "QosVal": r.num("i"), "AppendDescFlag": r.num("i")}
        flag = entry["AppendDescFlag"]
        if flag == 0:
            entry["No"] = {"Res": r.num("i")}
        elif flag == 1:
            entry["KXGame"] = decode_kxgame(r)
        elif flag == 2:
            entry["Comm"] = decode_comm(r)
        entries.append(entry)
    rep["QosNum"] = len(entries)
    rep["QosList"] = entries
    if version >= 11:
        rep["Flag"] = r.num("i")
    return rep


def decode_body(cmd, r, version):
    if cmd == 1:
        return {"CSendTime": [r.num("i"), r.num("i")]}
    if cmd == 2:
        return {k: [r.num("i"), r.num("i")] for k in ("CSendTime", "SRecvTime", "SSendTime")}
    if cmd == 3:
        req = {"BusinessID": r.num("i"), "QosResFlag": r.num("H")}
        req["SpdFlag"] = r.count("H", 1)
        req["SpdData"] = [{"Rtt": r.num("H"), "StdDev": r.num("H"), "LostRate": r.num("H"),
                           "Res": r.num("H")} for _ in range(req["SpdFlag"])]
        return req
    if cmd == 5:
        return decode_rep(r, version)
    return {}


def decode(data):
    """The head and body of a client datagram, or Malformed."""
    r = Reader(data)
    head = {"Magic": r.num("H"), "HeadLen": r.num("H"), "BodyLen": r.num("H"), "Cmd": r.num("H"),
            "ProtoVer": r.num("i"), "Seq": r.num("I")}
    if head["Magic"] != MAGIC:
        raise Malformed("magic %#x" % head["Magic"])
    if head["HeadLen"] != r.at:
        raise Malformed("HeadLen %d" % head["HeadLen"])
    version = head["ProtoVer"]
    if version == 0 or version > CURRENT_VERSION:
        version = CURRENT_VERSION
    if version < 10:
        raise Malformed("version %d" % head["ProtoVer"])
    start = r.at
    body = decode_body(head["Cmd"], r, version)
    if r.at - start != head["BodyLen"] or r.at != len(data):
        raise Malformed("BodyLen %d, %d bytes" % (head["BodyLen"], len(data)))
    return head, body


def number_list(text):
    return [int(x) for x in text.split(",") if x != ""] if text else []


def now_pair():
    t = time.time()
    sec = int(t)
    return sec, int((t - sec) * 1_000_000)


class Peer:
    def __init__(self, args, sock, log):
        self.args = args
        self.sock = sock
        self.log = log
        self.ip, self.port = sock.getsockname()
        self.probes = 0
        self.gets = 0
        self.pending = []  # (due, order, datagram, address)
        self.order = 0

    def note(self, record):
        self.log.write(json.dumps(record, sort_keys=True) + "\n")
        self.log.flush()

    def later(self, delay_ms, data, address):
        self.order += 1
        heapq.heappush(self.pending, (time.monotonic() + delay_ms / 1000.0, self.order, data, address))

    def flush_due(self):
        while self.pending and self.pending[0][0] <= time.monotonic():
            _, _, data, address = heapq.heappop(self.pending)
            if callable(data):
                data = data()
            self.sock.sendto(data, address)

    def wait(self):
        if not self.pending:
            return None
        return max(0.0, self.pending[0][0] - time.monotonic())

    def answer_version(self):
        return self.args.answer_version

    def on_get(self, head, req, address):
        a = self.args
        self.gets += 1
        flags = req["QosResFlag"]
        if a.stray_after >= 0 and self.gets > a.stray_after:
            # Another sender's guess: the score of its choice under a Seq well off the request's.
            stray = get_res(score=99, qos=[], group=a.group, flags=flags, connds=[], mask=a.mask,
                            servers=a.gamesvr if flags & 8 else [])
            self.later(0, cs_package(4, (head["Seq"] + 777777) & 0xFFFFFFFF, stray,
                                     self.answer_version()), address)
        if a.silent or (a.answer_gets >= 0 and self.gets > a.answer_gets):
            return
        seq = head["Seq"] + (1 if a.wrong_seq else 0)
        if a.wrong_cmd:
            data = cs_package(2, seq, cs_time(1, 2) + cs_time(3, 4) + cs_time(5, 6), self.answer_version())
        elif a.malformed:
            # QosNum 33 is above the list's maximum.
            data = cs_package(4, seq, be("HHHH", 1, 33, 0, flags) + b"\0" * 12, self.answer_version())
        else:
            connds = []
            if flags & 16 and not a.empty_list:
                if a.other_first:
                    connds.append((a.other_first, self.port))
                connds.append((self.ip, self.port))
                connds += [(c.rsplit(":", 1)[0], int(c.rsplit(":", 1)[1])) for c in a.extra_connd]
            body = get_res(score=a.score if flags & 2 else 0, qos=[(1, 2, 3)] if flags & 4 else [],
                           group=a.group, flags=flags, connds=connds, mask=a.mask,
                           servers=a.gamesvr if flags & 8 else [])
            data = cs_package(4, seq, body, self.answer_version())
        if a.garbage_first:
            self.later(0, b"\xff" * 7, address)
        self.later(a.answer_delay_ms, data, address)

    def on_probe(self, head, req, address):
        a = self.args
        index = self.probes
        self.probes += 1
        if a.silent or index in a.lose_probes:
            return
        delays = a.probe_delays
        delay = delays[index % len(delays)] if delays else 0
        seq = head["Seq"]
        csend = req["CSendTime"]

        # The server's times are taken when the answer leaves, so the delay counts as the
        # network's and not as time spent in the server.
        def build():
            sec, usec = now_pair()
            return cs_package(2, seq, cs_time(*csend) + cs_time(sec, usec) + cs_time(sec, usec),
                              self.answer_version())
        self.later(delay, build, address)

    def on_datagram(self, data, address):
        record = {"from": "%s:%d" % address, "hex": data.hex()}
        try:
            head, body = decode(data)
        except Malformed as e:
            record["error"] = str(e)
            self.note(record)
            return
        record["head"] = head
        record["body"] = body
        self.note(record)
        if head["Cmd"] == 3:
            self.on_get(head, body, address)
        elif head["Cmd"] == 1:
            self.on_probe(head, body, address)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--listen", default="127.0.0.1:0", help="address and port (0: a free one)")
    p.add_argument("--log", required=True, help="file of JSON lines, one per datagram")
    p.add_argument("--score", type=int, default=87)
    p.add_argument("--group", type=int, default=1)
    p.add_argument("--mask", default="0.0.0.0", help="the game-server list's mask")
    p.add_argument("--gamesvr", action="append", default=[], help="a game-server address")
    p.add_argument("--extra-connd", action="append", default=[], help="a further list entry ip:port")
    p.add_argument("--silent", action="store_true", help="answer nothing")
    p.add_argument("--answer-gets", type=int, default=-1, help="answer only this many get requests")
    p.add_argument("--answer-delay-ms", type=int, default=0, help="delay of every get answer")
    p.add_argument("--wrong-seq", action="store_true", help="answer get requests with another Seq")
    p.add_argument("--stray-after", type=int, default=-1,
                   help="get requests after this many first get an answer with score 99 and another Seq")
    p.add_argument("--wrong-cmd", action="store_true", help="answer get requests with Cmd 2")
    p.add_argument("--malformed", action="store_true", help="answer get requests with a bad package")
    p.add_argument("--garbage-first", action="store_true",
                   help="send a datagram that is no package before every get answer")
    p.add_argument("--other-first", default="", help="list this address before the peer's own")
    p.add_argument("--empty-list", action="store_true", help="answer the connd list with no entry")
    p.add_argument("--answer-version", type=int, default=11, help="ProtoVer of every answer")
    p.add_argument("--probe-delays", type=number_list, default=[], help="ms per probe, cycled")
    p.add_argument("--lose-probes", type=number_list, default=[], help="probe numbers never answered")
    args = p.parse_args()

    host, port = args.listen.rsplit(":", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, int(port)))
    with open(args.log, "a", encoding="utf-8") as log:
        peer = Peer(args, sock, log)
        print("qos-peer listening %s:%d" % (peer.ip, peer.port), flush=True)
        stdin = sys.stdin.fileno()
        while True:
            ready, _, _ = select.select([sock, stdin], [], [], peer.wait())
            if stdin in ready and not os.read(stdin, 4096):
                break
            if sock in ready:
                data, address = sock.recvfrom(65536)
                peer.on_datagram(data, address)
            peer.flush_due()


if __name__ == "__main__":
    main()
