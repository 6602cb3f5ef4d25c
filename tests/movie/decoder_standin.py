#!/usr/bin/env python3
# A stand-in for kdrm-movie-decoder <width> <height> that answers as MOVIE_STANDIN_MODE says,
# for the movie layer's checks of what its decoder sends (modules/movie/src/decoder_protocol.h).
import os
import struct
import sys
import time

width, height = int(sys.argv[1]), int(sys.argv[2])
mode = os.environ.get("MOVIE_STANDIN_MODE", "")
out = sys.stdout.buffer
OPENED, FAILED, FRAME = 1, 2, 3
frame_bytes = width * height * 4


def message(kind, body=b"", length=None):
    out.write(struct.pack("=II", kind, len(body) if length is None else length) + body)


def opened(interval=100, probed=0, reader=b"flv"):
    message(OPENED, struct.pack("=iB", interval, probed) + reader)


# Exits with os._exit: its code is then fixed before the pipe closes, whatever the layer does
# when it sees the pipe close.
if mode == "exit":
    os._exit(3)
elif mode == "wrong-type":
    message(99, struct.pack("=iB", 100, 0) + b"flv")
elif mode == "long-reader":
    opened(reader=b"f" * 65)
elif mode == "odd-reader":
    opened(reader=b"flv\n; rm")
elif mode == "bad-interval":
    opened(interval=0)
elif mode == "unknown-failure":
    message(FAILED, struct.pack("=I", 77))
elif mode == "env":
    # "no video" when the host's command line stayed behind, an unknown failure when it came.
    message(FAILED, struct.pack("=I", 78 if "KDRM_COMMAND_LINE" in os.environ else 3))
elif mode == "no-video":
    message(FAILED, struct.pack("=I", 3))
elif mode == "oversized-frame":
    opened()
    message(FRAME, b"\x40" * (frame_bytes + 4))
elif mode == "huge-frame":
    opened()
    message(FRAME, length=0xFFFFFFFF)
elif mode == "short-frame":
    opened()
    message(FRAME, b"\x40" * (frame_bytes - 4))
elif mode == "garbage-after-a-frame":
    opened()
    message(FRAME, b"\x40" * frame_bytes)
    out.write(b"\xff" * 64)
elif mode == "cut-frame":
    opened()
    message(FRAME, b"\x40" * frame_bytes)
    message(FRAME, length=frame_bytes)
    out.write(b"\x40" * (frame_bytes // 2))
    out.flush()
    os._exit(0)
out.flush()
# A decoder stays until the layer ends it.
time.sleep(30)
