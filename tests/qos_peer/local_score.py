#!/usr/bin/env python3
"""The connd's local score of (Rtt, StdDev, LostRate), computed from the published
factors in double precision, for the client's tests. Reads "rtt stddev lost" lines on
standard input and prints one score a line."""

import sys


def f(r):
    if r <= 50:
        return 1.0
    if r <= 100:
        return (100 - r) * 0.002 + 0.9
    if r <= 300:
        return (300 - r) * 0.0005 + 0.8
    if r <= 1000:
        return (1000 - r) * 0.00042857142857142855 + 0.5
    if r <= 2000:
        return (2000 - r) * 0.0005
    return 0.0


def g(s):
    if s <= 10:
        return 1.0
    if s <= 30:
        return (30 - s) * 0.010000000000000002 + 0.8
    if s <= 100:
        return (100 - s) * 0.002857142857142857 + 0.6
    if s <= 300:
        return (300 - s) * 0.0005 + 0.5
    if s <= 500:
        return (500 - s) * 0.0025
    return 0.0


def h(lost):
    if lost <= 2:
        return (2 - lost) * 0.05 + 0.9
    if lost <= 10:
        return (10 - lost) * 0.0125 + 0.8
    if lost <= 30:
        return (30 - lost) * 0.015 + 0.5
    if lost <= 60:
        return (60 - lost) * 0.016666666666666666
    return 0.0


for line in sys.stdin:
    if line.strip():
        r, s, lost = (int(x) for x in line.split())
        print(int((h(lost) * (g(s) * f(r))) * 100.0))
