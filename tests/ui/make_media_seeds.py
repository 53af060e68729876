#!/usr/bin/env python3
"""Writes the media-surface seeds of fuzz_mainwnd: local image surfaces (types 3 and 43) fed
PNG, JPEG, primitive, H.264 and chunked JPEG content, and a camera surface (type 19)
given media addresses. JPEG and H.264 bytes come from cjpeg and ffmpeg when they are present."""
import os
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IDS = [5500, 20001, 20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20124, 20125,
       20136, 20139, 20140, 20145, 20146, 20147, 20148, 20149, 20152, 20153, 20154, 20155,
       20161, 20168, 20172, 20184, 20185, 20300]


def i32(*v):
    return b"".join(struct.pack("<i", x) for x in v)


def i16(*v):
    return b"".join(struct.pack("<h", x) for x in v)


def msg(msg_id, sink, payload):
    return struct.pack("<HhH", IDS.index(msg_id), sink, len(payload)) + payload


def surf(sid, kind, style, payload, rect=(0, 0, 96, 72)):
    flags = kind | (255 << 20) | 0x10000000
    return i32(sid) + struct.pack("<I", flags) + i32(*rect) + i32(*rect) + struct.pack("<I", style) + payload


def pad4(b):
    return b + bytes(-len(b) % 4)


def string(s):
    b = s.encode()
    return struct.pack("<I", len(b)) + pad4(b)


def content(sid, flags, payload, tail=b""):
    return i32(sid) + struct.pack("<I", flags) + i32(len(payload)) + pad4(payload) + tail


def png(w, h, rgba):
    rows = b"".join(b"\0" + bytes(rgba) * w for _ in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def tool(args):
    try:
        return subprocess.run(args, check=True, capture_output=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return b""


def jpeg(w, h):
    with tempfile.TemporaryDirectory() as d:
        ppm = os.path.join(d, "p.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            f.write(bytes(((x * 7 + y * 13) & 0xFF) for y in range(h) for x in range(w) for _ in range(3)))
        return tool(["cjpeg", "-quality", "90", ppm])


def h264(w, h, frames):
    return tool(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=0x2060C0:s=%dx%d" % (w, h),
                 "-frames:v", str(frames), "-c:v", "libx264", "-bf", "0", "-x264-params", "aud=1", "-f", "h264", "-"])


def primitives():
    body = i16(0, 0) + i32(2)
    body += i16(1) + bytes([0, 0, 255]) + i32(255) + i32(1) + i16(5, 4, 30, 20)
    body += i16(3) + bytes([0, 255, 0]) + bytes([0]) + i32(2) + i16(0, 50, 60, 50)
    return body


def write(name, data):
    with open(os.path.join(HERE, "corpus", "mainwnd", name), "wb") as f:
        f.write(data)


def main():
    red = png(8, 6, (255, 0, 0, 128))
    pic = jpeg(61, 45)
    es = h264(64, 48, 2)

    # Local image surface: every encoding, the cache flags, a stats child, blend and fps cap.
    out = msg(20113, 0, i32(0) + surf(600, 3, 0x20000 | 0x800000 | 0x8000000, i32(0) + bytes([0])))
    out += msg(20113, 0, i32(600) + surf(601, 38, 0, b"", (0, 0, 40, 10)))
    out += msg(20125, 0, content(600, 5, red))
    out += msg(20125, 0, content(600, 0x100005, red, bytes(range(16))))
    out += msg(20125, 0, content(600, 0x80005, bytes(range(16))))
    if pic:
        out += msg(20125, 0, content(600, 2, pic))
        out += msg(20125, 0, content(600, 8, pic))
    out += msg(20125, 0, content(600, 7, primitives()))
    out += msg(20120, 0, i32(600, 0x40000, 500, 0))
    out += msg(20120, 0, i32(600, 0x10000000, 10, 0))
    if es:
        out += msg(20125, 0, content(600, 9, es))
        half = es[:len(es) // 2]
        out += msg(20125, 0, i32(600) + struct.pack("<I", 13 | 0x10000) + i32(0, 0, 50, 40) + i32(len(half)) +
                   pad4(half))
    out += msg(20125, 0, content(600, 100, b""))
    out += msg(20115, 0, i32(600))
    write("local_image", out)

    # Chunked JPEG (20140), in order and with hostile chunk headers between.
    out = msg(20113, 0, i32(0) + surf(610, 3, 0, i32(0) + bytes([0])))
    data = pic or bytes(2000)
    third = len(data) // 3
    out += msg(20140, 0, i32(610, 0, third, len(data)) + data[:third])
    out += msg(20140, 0, i32(610, -4, 8, len(data)) + bytes(8))
    out += msg(20140, 0, i32(610, 0x7FFFFFF0, 32, len(data)) + bytes(32))
    out += msg(20140, 0, i32(610, third, 100, 0))
    out += msg(20140, 0, i32(610, third, len(data) - third, len(data)) + data[third:])
    write("local_image_chunks", out)

    # Type 43 with a relay stream record (no relay host is set, so it never connects), and a
    # camera surface without a stream that receives media addresses.
    relay = i32(0, 0) + bytes(range(64)) + string("relay-cam") + i32(0) + bytes([1]) + bytes(8)
    out = msg(20113, 0, i32(0) + surf(620, 43, 0, relay))
    out += msg(20125, 0, content(620, 5, red))
    out += msg(20113, 0, i32(0) + surf(630, 19, 0x80000, i32(620) + bytes([0])))
    pair = bytes([2, 0, 0x25, 0x1C, 127, 0, 0, 1]) + bytes(8)
    out += msg(20300, 0, i32(630, 2) + pair + pair)
    out += msg(20300, 0, i32(630, 2) + pair[:5])
    out += msg(20300, 0, i32(620, 2) + pair)
    out += msg(20115, 0, i32(630))
    out += msg(20115, 0, i32(620))
    write("media_surfaces", out)


if __name__ == "__main__":
    main()
