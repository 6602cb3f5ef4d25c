"""The SSO demos' pictures, drawn here: the verify code "B7D2" over a few crossing lines
(verify.png) and a password card of columns A-E and rows 1-3 (card.ppm, for cjpeg), whose
cells A1, B2 and C3 read 12, 34 and 56.

    python3 sso_pictures.py FOLDER   writes FOLDER/verify.png and FOLDER/card.ppm
"""
import struct, sys, zlib
# A 3x5 pixel font: five rows of three bits each.
glyphs = {"0": "75557", "1": "26227", "2": "71747", "3": "71717", "4": "55711", "5": "74717",
          "6": "74757", "7": "71111", "8": "75757", "9": "75717", "A": "25755", "B": "65656",
          "C": "74447", "D": "65556", "E": "74747"}

def canvas(w, h, colour):
    return [[colour] * w for _ in range(h)]

def text(px, t, x0, y0, colour, scale=3):
    for k, ch in enumerate(t):
        for r, bits in enumerate(glyphs[ch]):
            for c in range(3):
                if (int(bits) >> (2 - c)) & 1:
                    for dy in range(scale):
                        for dx in range(scale):
                            px[y0 + r * scale + dy][x0 + (k * 4 + c) * scale + dx] = colour

def rgb(px):
    return b"".join(bytes(v for p in line for v in p) for line in px)

# The card: columns A-E, rows 1-3.
w, h, cw, ch = 300, 100, 50, 25
card = canvas(w, h, (250, 250, 240))
cells = dict(zip([c + r for r in "123" for c in "ABCDE"],
                 "12 83 25 78 09 47 34 96 61 90 38 72 56 14 55".split()))
for x in range(0, w, cw):
    for y in range(h): card[y][x] = (120, 120, 140)
for y in range(0, h, ch):
    for x in range(w): card[y][x] = (120, 120, 140)
for i, col in enumerate("ABCDE"):
    text(card, col, cw * (i + 1) + 20, 5, (30, 60, 160))
    for row in "123":
        text(card, row, 20, ch * int(row) + 5, (30, 60, 160))
        text(card, cells[col + row], cw * (i + 1) + 14, ch * int(row) + 5, (20, 20, 20))
with open(sys.argv[1] + "/card.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb(card))

# The verify code, over a few crossing lines.
w, h = 130, 53
code = canvas(w, h, (236, 242, 250))
for k in range(0, w, 7):
    for x in range(w):
        y = (x * (k % 5 + 1) // 3 + k) % h
        code[y][x] = (180, 190, 215)
for k, ch in enumerate("B7D2"):
    text(code, ch, 12 + k * 28, 10 + (k % 2) * 6, (40 + k * 40, 60, 140 - k * 20), scale=5)
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
raw = b"".join(b"\0" + bytes(v for p in line for v in p) for line in code)
with open(sys.argv[1] + "/verify.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
