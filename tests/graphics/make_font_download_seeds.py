#!/usr/bin/python3
"""Writes the seeds of fuzz_font_download: the text tests' font (DejaVu Sans, as fontconfig
gives it) cut down to a few glyphs (with python3-fonttools), sent as the controller sends a
font file: 8301 chunks of int32 total, int32 length and the bytes, each chunk behind the
harness's uint16 length."""
import io
import os
import struct

from fontTools import subset
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def small_font(text, hinting):
    font = TTFont(SOURCE)
    options = subset.Options()
    options.hinting = hinting
    options.name_IDs = [1, 2]
    s = subset.Subsetter(options)
    s.populate(text=text)
    s.subset(font)
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def chunks(data, size):
    out = b""
    for at in range(0, len(data), size):
        part = data[at:at + size]
        payload = struct.pack("<ii", len(data), len(part)) + part
        out += struct.pack("<H", len(payload)) + payload
    return out


def write(name, data):
    path = os.path.join(HERE, "corpus", "font_download")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    font = small_font("AB \u00e9", hinting=False)
    write("one_chunk", chunks(font, len(font)))
    write("four_chunks", chunks(font, (len(font) + 3) // 4))
    write("hinted", chunks(small_font("AB", hinting=True), 4096))
    # A chunk claiming more than the message holds ends the download.
    write("lying_chunk", struct.pack("<H", 12) + struct.pack("<ii", len(font), 5000) + font[:4])
