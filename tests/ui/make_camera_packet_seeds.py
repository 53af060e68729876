#!/usr/bin/env python3
"""Writes the seeds of fuzz_camera_packets: a cjpeg picture cut into RFC 2435 packets (in-band
tables, then the standard-table form) and an ffmpeg/libvpx VP8 stream cut into the viewer's
own 12-byte-header fragments. Each seed: a selector byte (0 Motion-JPEG, 1 VP8), then packets
of uint16 length and bytes."""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "camera_packets")


def rtp(seq, ts, marker, pt):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts, 0x1234)


def seed(selector, packets):
    return bytes([selector]) + b"".join(struct.pack("<H", len(p)) + p for p in packets)


def jpeg_parts(path):
    data = open(path, "rb").read()
    i, tables, w, h, scan = 2, [], 0, 0, b""
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        body = data[i + 4:i + 2 + length]
        if marker == 0xDB:
            j = 0
            while j < len(body):
                tables.append(body[j + 1:j + 65])
                j += 65
        elif marker == 0xC0:
            h, w = struct.unpack(">HH", body[1:5])
        elif marker == 0xDA:
            end = data.rindex(b"\xff\xd9")
            scan = data[i + 2 + length:end]
            break
        i += 2 + length
    return w, h, tables, scan


def mjpeg(w, h, tables, scan, q, frames=2, chunk=700):
    packets, seq = [], 0
    for f in range(frames):
        off = 0
        while off < len(scan):
            piece = scan[off:off + chunk]
            header = struct.pack(">B", 0) + off.to_bytes(3, "big") + bytes([1, q, w // 8, h // 8])
            if off == 0 and q >= 128:
                header += bytes([0, 0]) + struct.pack(">H", 64 * len(tables)) + b"".join(tables)
            last = off + len(piece) >= len(scan)
            packets.append(rtp(seq, 9000 * f, last, 26) + header + piece)
            seq += 1
            off += len(piece)
    return packets


def vp8_frames(path):
    data = open(path, "rb").read()
    i, frames = 32, []
    while i + 12 <= len(data):
        n = struct.unpack("<I", data[i:i + 4])[0]
        frames.append(data[i + 12:i + 12 + n])
        i += 12 + n
    return frames


def vp8(frames, flags=0, chunk=500):
    packets, seq = [], 0
    for num, frame in enumerate(frames):
        off = 0
        while off < len(frame):
            piece = frame[off:off + chunk]
            last = off + len(piece) >= len(frame)
            head = struct.pack("<HHII", num, len(piece), off, flags | (1 if last else 0))
            packets.append(rtp(seq, 3000 * num, last, 110) + head + piece)
            seq += 1
            off += len(piece)
    return packets


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as d:
        ppm = os.path.join(d, "p.ppm")
        w, h = 96, 64
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            f.write(bytes(((x * 5 + y * 3 + c * 80) & 0xFF) for y in range(h) for x in range(w) for c in range(3)))
        jpg = os.path.join(d, "p.jpg")
        subprocess.run(["cjpeg", "-quality", "80", "-outfile", jpg, ppm], check=True)
        w, h, tables, scan = jpeg_parts(jpg)
        with open(os.path.join(OUT, "mjpeg_inband_tables"), "wb") as f:
            f.write(seed(0, mjpeg(w, h, tables, scan, 255)))
        with open(os.path.join(OUT, "mjpeg_standard_q50"), "wb") as f:
            f.write(seed(0, mjpeg(w, h, tables, scan, 50)))
        ivf = os.path.join(d, "v.ivf")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=64x48:r=10",
                        "-frames:v", "3", "-c:v", "libvpx", "-f", "ivf", ivf], check=True)
        frames = vp8_frames(ivf)
        with open(os.path.join(OUT, "vp8_frames"), "wb") as f:
            f.write(seed(1, vp8(frames)))
        with open(os.path.join(OUT, "vp8_half_turn"), "wb") as f:
            f.write(seed(1, vp8(frames, flags=4, chunk=200)))


if __name__ == "__main__":
    main()
