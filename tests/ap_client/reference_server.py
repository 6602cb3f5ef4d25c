#!/usr/bin/env python3
"""Reference authentication server for the client tests: the server side of the protocol
written again, with its own packing (struct) and its own keys (python3-cryptography), so
that the C++ client is checked against something that shares none of its code.

First output line: "reference-server listening 127.0.0.1:<port> publickey <file>".
Serves connections one after another until its standard input closes.
"""

import argparse
import hashlib
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import symmetric_cipher  # noqa: E402  (the cipher of "Config\\APClient.dat", written again)

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PRIME = int(
    "b7a8f083cba5eb1279910d86a2dbd7f6fa8881348a08b21fdd36157a1516cdba"
    "884501aafc100b84386cbd0be699eeb2551a966dfc74ca6d18a6e4021851aa57", 16)
IV = bytes.fromhex("3f9e21a7d05c88b4e61f7a2d90c3b5e8")
SYNC_WORD = b"HNNW"
CMD_SYNC, CMD_SYNC_ACK, CMD_AUTH, CMD_RESULT, CMD_RESULT_ACK = 1, 2, 3, 4, 5


class Refused(Exception):
    pass


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise Refused("peer closed")
        data += chunk
    return data


def head(body, cmd):
    return struct.pack(">HHIH", len(body), 1, 0, cmd)


def pack_string(text, size):
    raw = text[: size - 1] + b"\0"
    return struct.pack(">I", len(raw)) + raw


def unpack_string(data, at, size):
    (length,) = struct.unpack_from(">I", data, at)
    if length == 0 or length > size or at + 4 + length > len(data):
        raise Refused("bad string")
    raw = data[at + 4: at + 4 + length]
    if raw[-1] != 0 or b"\0" in raw[:-1]:
        raise Refused("bad string end")
    return raw[:-1], at + 4 + length


def aes(key, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.CBC(IV))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def seal(key, plain):
    r = len(plain) % 16 or 16
    tail = plain[len(plain) - r:].ljust(16, b"\0") + bytes([16 - r]) + b"\0" * 15
    return aes(key, plain[: len(plain) - r] + tail, True)


def open_sealed(key, cipher):
    if len(cipher) < 32 or len(cipher) % 16:
        raise Refused("cipher length")
    plain = aes(key, cipher, False)
    fill = plain[-16]
    if fill > 15 or any(plain[-15:]) or any(plain[len(plain) - 16 - fill: -16]):
        raise Refused("tail")
    return plain[: len(plain) - 16 - fill]


def big_endian(n):
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


class Server:
    def __init__(self, args):
        self.args = args
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        self.accounts = {}
        for spec in args.account:
            name, md5hex, uid, ticket = spec.split(":", 3)
            self.accounts[name] = (md5hex, int(uid), ticket.encode())

    def serve(self, conn):
        first = recv_exact(conn, 14)
        if first[:4] != SYNC_WORD:
            raise Refused("sync word")
        msgsize, version, _seq, cmd = struct.unpack(">HHIH", first[4:])
        if version != 1 or cmd != CMD_SYNC or msgsize > 1390:
            raise Refused("sync head")
        body = recv_exact(conn, msgsize)
        size, = struct.unpack_from(">H", body, 0)
        p = int.from_bytes(body[2:66], "big")
        auth_type, app_code = struct.unpack_from(">HI", body, 66)
        data = body[72: 72 + size]
        if p != PRIME or auth_type != self.args.auth_type or app_code != self.args.app_code:
            raise Refused("sync fields")
        sync_plain = self.key.decrypt(data, padding.PKCS1v15())
        seq, = struct.unpack_from(">I", sync_plain, 0)
        a = int.from_bytes(sync_plain[4:], "big")
        if not 1 < a < PRIME - 1 or sync_plain[4] == 0:
            raise Refused("A range")

        while True:
            b = int.from_bytes(os.urandom(63), "big") | 1
            secret = big_endian(pow(a, b, PRIME))
            if not self.args.short_secret or len(secret) < 64:
                break
        # The key buffer: the secret without leading zeros at its start, zeros after it.
        key = hashlib.md5(secret.ljust(64, b"\0")).digest()
        b_bytes = big_endian(pow(2, b, PRIME))
        ack_data = seal(key, struct.pack(">I", seq + 1) + os.urandom(16))
        sign = self.key.sign(b_bytes + ack_data, padding.PKCS1v15(), hashes.SHA1())
        ack = (struct.pack(">HiHB", 0, 9, len(ack_data), len(b_bytes)) + b_bytes + ack_data + sign)
        conn.sendall(SYNC_WORD + head(ack, CMD_SYNC_ACK) + ack)

        enc_head = recv_exact(conn, 6)
        if enc_head[:4] != SYNC_WORD:
            raise Refused("auth sync word")
        length, = struct.unpack(">H", enc_head[4:])
        package = open_sealed(key, recv_exact(conn, length))
        msgsize, version, _seq, cmd = struct.unpack_from(">HHIH", package, 0)
        if version != 1 or cmd != CMD_AUTH or msgsize != len(package) - 10:
            raise Refused("auth head")
        auth_size, = struct.unpack_from(">H", package, 10)
        info = package[12: 12 + auth_size]
        uin, at = unpack_string(info, 0, 128)
        passwd, at = unpack_string(info, at, 256)
        _vcode, at = unpack_string(info, at, 8)
        if len(passwd) != 32 or passwd.strip(b"0123456789abcdef"):
            raise Refused("passwd form")

        account = self.accounts.get(uin.decode(errors="replace"))
        if account is None or account[0].encode() != passwd:
            result = struct.pack(">ii", 1010, 0) + pack_string(b"wrong account or password", 256)
            result += struct.pack(">IIH", 0, 0, 0)
        else:
            _md5, uid, ticket = account
            result = struct.pack(">ii", 0, 0) + pack_string(b"", 256)
            result += struct.pack(">IIH", uid, 1700000001, len(ticket)) + ticket
        sealed = seal(key, head(result, CMD_RESULT) + result)
        conn.sendall(SYNC_WORD + struct.pack(">H", len(sealed)) + sealed)

        enc_head = recv_exact(conn, 6)
        length, = struct.unpack(">H", enc_head[4:])
        package = open_sealed(key, recv_exact(conn, length))
        if struct.unpack_from(">H", package, 8)[0] != CMD_RESULT_ACK:
            raise Refused("result ack")
        print("RESULT_ACK", flush=True)

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        pem = self.key.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
        with open(self.args.public_key, "wb") as out:
            out.write(pem)
        if self.args.client_dat:
            # The direct account's key file, enciphered by this side's own cipher.
            with open(self.args.client_dat, "wb") as out:
                out.write(symmetric_cipher.encrypt(pem, self.args.client_dat_key.encode("latin-1")))
        print("reference-server listening 127.0.0.1:%d publickey %s"
              % (listener.getsockname()[1], self.args.public_key), flush=True)
        threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
        while True:
            conn, _ = listener.accept()
            conn.settimeout(10)
            try:
                self.serve(conn)
            except (Refused, OSError, ValueError, struct.error) as e:
                print("refused: %s" % e, flush=True)
            finally:
                conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--public-key", required=True)
    parser.add_argument("--account", action="append", default=[],
                        help="name:md5hex:uid:ticket")
    parser.add_argument("--auth-type", type=int, default=0)
    parser.add_argument("--app-code", type=int, default=0)
    parser.add_argument("--client-dat", default="",
                        help='also write the public key enciphered, as "Config\\APClient.dat"')
    parser.add_argument("--client-dat-key", default="5273948160573829",
                        help="the 16-character key of --client-dat")
    parser.add_argument("--short-secret", action="store_true",
                        help="pick the key pair so that the shared secret is under 64 bytes")
    Server(parser.parse_args()).run()


if __name__ == "__main__":
    main()
