#!/usr/bin/env python3
"""Writes the seeds of fuzz_resource_cache: cache directories as the resource tests leave
them (a PNG, a sound clip and raw bytes saved by type), and the broken files a crash or a
full disk leaves (cut short, a length past the file, a negative length, a stray name)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
PNG = open(os.path.join(HERE, "..", "data", "pngsuite", "basn2c08.png"), "rb").read()


def cache_file(rid, type_, data, length=None):
    body = struct.pack("<ii", type_, len(data) if length is None else length) + data
    return struct.pack("<BH", 0, 16 + len(body)) + bytes(rid) + body


def stray(name, data):
    n = name.encode()
    return struct.pack("<BH", 1, len(n) + len(data)) + n.ljust(64, b"\0")[: max(64, len(n))] + data


def wav():
    pcm = b"\0\1" * 80
    fmt = struct.pack("<HHIIHH", 1, 1, 16000, 32000, 2, 16)
    return b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(pcm)) + pcm


def write(name, data):
    path = os.path.join(HERE, "corpus", "resource_cache")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    write("saved_by_type", cache_file(range(16), 2, PNG) + cache_file([1] * 16, 1, wav()) + cache_file([2] * 16, 0, b"raw bytes"))
    write("cut_short", cache_file([3] * 16, 2, PNG[:100], length=len(PNG)))
    write("lengths", cache_file([4] * 16, 2, b"", length=-1) + cache_file([5] * 16, 3, b"x", length=2000000))
    write("stray_names", stray("0123456789ABCDEF0123456789ABCDEF.RES", b"\2\0\0\0\4\0\0\0abcd") + stray("notes.res", b"x"))
