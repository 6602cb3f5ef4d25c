#!/usr/bin/env python3
"""Outside reference for the value text tests, from Python's datetime, calendar,
socket and struct modules (it shares no code with the runtime).

One case a line, fields separated by one blank:

  date <y> <m> <d> <valid 0/1> <text>   validity of a date, and "%4d-%02d-%02d"
                                       with its blanks written as "_"
  timegm <y> <m> <d> <h> <mi> <s> <t>   calendar time of a UTC datetime
  gmtime <t> <y> <m> <d> <h> <mi> <s>   UTC datetime of a calendar time
  week <U|W|V> <y> <week> <wday> <yday> day of the year (0-based, from 1 January
                                       of y, may be negative) of a week number
                                       and weekday (0 Sunday)
  ip <text> <b0.b1.b2.b3 | bad>         the classic address forms (inet_aton), the
                                       all-ones address refused (as inet_addr)
  float <f|d> <hex bits> <text>         "%f" of a float (widened) or double

reference.txt beside this script holds its output:
  python3 reference.py > reference.txt
"""

import calendar
import datetime
import socket
import struct


def dates():
    years = [1, 2, 4, 99, 100, 400, 1582, 1600, 1700, 1900, 1970, 1999, 2000,
             2004, 2007, 2008, 2100, 2400, 9996, 9999]
    for y in years:
        for m in range(1, 13):
            for d in (1, 27, 28, 29, 30, 31):
                try:
                    datetime.date(y, m, d)
                    valid = 1
                except ValueError:
                    valid = 0
                text = f"{y:4d}-{m:02d}-{d:02d}".replace(" ", "_")
                print(f"date {y} {m} {d} {valid} {text}")


def calendar_times():
    cases = [
        (1970, 1, 1, 0, 0, 0), (1969, 12, 31, 23, 59, 59), (2000, 2, 29, 12, 0, 0),
        (2008, 12, 31, 23, 59, 59), (2038, 1, 19, 3, 14, 8), (2100, 3, 1, 0, 0, 0),
        (1900, 1, 1, 0, 0, 0), (9999, 12, 31, 23, 59, 59), (1, 1, 1, 0, 0, 0),
        (2024, 2, 29, 6, 30, 15),
    ]
    for c in cases:
        t = calendar.timegm(c + (0, 0, 0))
        print("timegm", *c, t)
    for t in (0, -1, 86399, 951782400, 2147483647, 2147483648, 253402300799,
              -2208988800, 1709188215):
        d = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=t)
        print("gmtime", t, d.year, d.month, d.day, d.hour, d.minute, d.second)


def weeks():
    for y in (1970, 2000, 2001, 2004, 2005, 2009, 2012, 2016, 2021, 2024, 2100):
        first = datetime.date(y, 1, 1)
        for week in (0, 1, 2, 26, 52, 53):
            for wday in range(7):  # 0 Sunday
                for kind in "UW":
                    try:
                        t = datetime.datetime.strptime(f"{y} {week} {wday}", f"%Y %{kind} %w")
                    except ValueError:
                        continue
                    if t.year != y:
                        continue
                    if week == 0 and kind == "U" and first.isoweekday() == 7:
                        continue  # no week 0 when the year starts on a Sunday
                    if week == 0 and kind == "W" and first.isoweekday() == 1:
                        continue  # nor when it starts on a Monday
                    print("week", kind, y, week, wday, t.timetuple().tm_yday - 1)
                if week >= 1:
                    iso_day = 7 if wday == 0 else wday
                    try:
                        d = datetime.date.fromisocalendar(y, week, iso_day)
                    except ValueError:
                        continue
                    print("week V", y, week, wday, (d - first).days)


def ips():
    texts = [
        "0.0.0.0", "1.2.3.4", "127.0.0.1", "192.168.1.254", "255.255.255.255",
        "255.255.255.254", "10.0.0.256", "256.0.0.0", "1.2.3", "1.2", "1",
        "4294967295", "4294967296", "0x7f.1", "0x7F.0.0.1", "017.0.0.1", "010",
        "08.1.1.1", "1.2.3.4.5", "1..2.3", ".1.2.3", "1.2.3.", "", "a.b.c.d",
        "1.65536", "1.2.65535", "1.2.65536", "1.16777215", "1.16777216",
        "0xffffffff", "0x100000000", "-1.2.3.4", "+1.2.3.4", "1.2.3.0x4",
        "00000000001.2.3.4", "0.0.0.09",
    ]
    for text in texts:
        try:
            b = socket.inet_aton(text)
            result = ".".join(str(x) for x in b)
        except OSError:
            result = "bad"
        # The runtime's reader answers as inet_addr does: the all-ones address is its
        # refusal value, and callers take it as "not an address", however it is written.
        if result == "255.255.255.255":
            result = "bad"
        print("ip", text if text else "<empty>", result)


def floats():
    singles = [0.0, -0.0, 1.5, -2.25, 0.1, 3.4028234663852886e38, 1.1754943508222875e-38,
               1e-45, 16777216.0, 16777217.0, 123456.789, -1e10]
    for x in singles:
        bits = struct.unpack("<I", struct.pack("<f", x))[0]
        value = struct.unpack("<f", struct.pack("<I", bits))[0]
        print(f"float f {bits:08x} {value:f}")
    doubles = [0.0, -0.0, 1.5, 0.1, 1e308, 5e-324, 2.0 ** 53 + 1, -123456789.125,
               1.7976931348623157e308, 0.0000005, 0.0000015]
    for x in doubles:
        bits = struct.unpack("<Q", struct.pack("<d", x))[0]
        print(f"float d {bits:016x} {x:f}")


dates()
calendar_times()
weeks()
ips()
floats()
