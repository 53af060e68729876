#!/usr/bin/env bash
# Regenerates the media fuzzers' seed inputs in this folder (needs ffmpeg, cjpeg, python3).
# Packet files hold records of a 2-byte big-endian length and that many bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$here"/jpegdecoders "$here"/rtpjpeg "$here"/vpxbuffer "$here"/h264depacketizer "$here"/h264sps

ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=48x32 -frames:v 1 "$tmp/in.ppm"
cjpeg -quality 60 -outfile "$here/jpegdecoders/colour.jpg" "$tmp/in.ppm"
cjpeg -grayscale -quality 60 -outfile "$here/jpegdecoders/gray.jpg" "$tmp/in.ppm"
cjpeg -quality 60 -restart 1 -outfile "$here/jpegdecoders/restart.jpg" "$tmp/in.ppm"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 3 -c:v libvpx -b:v 200k \
  -f ivf "$tmp/v.ivf"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v libx264 \
  -pix_fmt yuv420p -bsf:v h264_mp4toannexb -f h264 "$tmp/v.h264"

python3 - "$here" "$tmp" <<'PY'
import struct, sys
here, tmp = sys.argv[1], sys.argv[2]

def records(path, packets):
    with open(path, "wb") as f:
        for p in packets:
            f.write(struct.pack(">H", len(p)) + p)

def rtp(seq, pt, payload):
    return struct.pack(">BBHII", 0x80, pt, seq & 0xFFFF, 0, 0x11223344) + payload

# RFC 2435 payloads of the colour JPEG's scan data at Q 60, two frames.
jpeg = open(here + "/jpegdecoders/colour.jpg", "rb").read()
i = 2
while jpeg[i + 1] != 0xDA:
    i += 2 + struct.unpack(">H", jpeg[i + 2:i + 4])[0]
scan = jpeg[i + 2 + struct.unpack(">H", jpeg[i + 2:i + 4])[0]:-2]
pk, seq = [], 65534
for frame in range(2):
    for off in range(0, len(scan), 300):
        main = struct.pack(">B", 0) + off.to_bytes(3, "big") + bytes([1, 60, 6, 4])
        pk.append(rtp(seq, 26, main + scan[off:off + 300])); seq += 1
records(here + "/rtpjpeg/two-frames.bin", pk)

# The viewer's VP8 fragments (frame number, length, offset, flags; little-endian).
ivf = open(tmp + "/v.ivf", "rb").read()
at, n, pk = 32, 0, []
while at + 12 <= len(ivf):
    size = struct.unpack("<I", ivf[at:at + 4])[0]
    frame = ivf[at + 12:at + 12 + size]; at += 12 + size
    for off in range(0, len(frame), 500):
        part = frame[off:off + 500]
        last = 1 if off + len(part) == len(frame) else 0
        pk.append(struct.pack("<HHII", n, len(part), off, last) + part)
    n += 1
records(here + "/vpxbuffer/frames.bin", pk)

# H.264 as RTP: single NAL units, a STAP-A of SPS and PPS, FU-A for larger units.
data = open(tmp + "/v.h264", "rb").read()
nals = [x.lstrip(b"\0") for x in data.split(b"\0\0\1") if x.strip(b"\0")]
pk, seq = [], 100
sps = [x for x in nals if x[0] & 0x1F == 7]
pps = [x for x in nals if x[0] & 0x1F == 8]
if sps and pps:
    stap = bytes([24]) + struct.pack(">H", len(sps[0])) + sps[0] + struct.pack(">H", len(pps[0])) + pps[0]
    pk.append(rtp(seq, 96, stap)); seq += 1
for nal in nals:
    if len(nal) <= 400:
        pk.append(rtp(seq, 96, nal)); seq += 1
        continue
    body = nal[1:]
    for off in range(0, len(body), 400):
        fu = 0x80 if off == 0 else (0x40 if off + 400 >= len(body) else 0)
        pk.append(rtp(seq, 96, bytes([(nal[0] & 0xE0) | 28, fu | (nal[0] & 0x1F)]) + body[off:off + 400])); seq += 1
records(here + "/h264depacketizer/stream.bin", pk)
# The same with seven strays 30000 ahead, a replay of packets played, and the stream again
# numbered 20000 further on (taken up: the fuzz clock steps 50 ms a packet).
def renumbered(p, by):
    return p[:2] + struct.pack(">H", (struct.unpack(">H", p[2:4])[0] + by) & 0xFFFF) + p[4:]
half = len(pk) // 2
moved = pk[:half] + [renumbered(p, 30000) for p in pk[1:8]] + pk[half:] + pk[:half]
moved += [renumbered(p, 20000) for p in pk]
records(here + "/h264depacketizer/renumbered.bin", moved)
for k, s in enumerate(sps):
    open(here + "/h264sps/sps%d.bin" % k, "wb").write(b"\0\0\0\1" + s)
PY
