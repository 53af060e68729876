#!/usr/bin/env python3
"""Writes the GIF test images that ImageMagick does not make: files without a global colour
table, LZW streams with a deferred clear, the code that refers to the entry being defined,
and a few hostile headers. Run once; the outputs are committed. giflib decodes the valid ones
as the tests' reference."""
import struct


def lzw_codes(indices, min_size, clear_every=None, defer=False):
    """Classic GIF LZW. defer: when the table is full keep sending 12-bit codes without a
    clear code (a deferred clear), and clear only after 'clear_every' more codes."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    codes = [(clear, min_size + 1)]
    table = {(i,): i for i in range(clear)}
    nxt, size = end + 1, min_size + 1
    w = ()
    sent_full = 0
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        codes.append((table[w], size))
        if nxt < 4096:
            table[wk] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        elif defer:
            sent_full += 1
            if clear_every and sent_full >= clear_every:
                codes.append((clear, size))
                table = {(i,): i for i in range(clear)}
                nxt, size, sent_full = end + 1, min_size + 1, 0
        else:
            codes.append((clear, size))
            table = {(i,): i for i in range(clear)}
            nxt, size = end + 1, min_size + 1
        w = (k,)
    if w:
        codes.append((table[w], size))
    codes.append((end, size))
    return codes


def pack(codes):
    out, acc, n = bytearray(), 0, 0
    for code, size in codes:
        acc |= code << n
        n += size
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 255)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out) + b"\0"


def gif(width, height, frames, global_table=None, bits=8):
    """frames: list of (w, h, indices, min_size, options) where options may hold
    'local' (colour list), 'transparent' (index), 'interlace', 'codes' (raw code bytes)."""
    out = bytearray(b"GIF89a")
    packed = 0
    if global_table is not None:
        packed = 0x80 | (bits - 1)
    out += struct.pack("<HHBBB", width, height, packed, 0, 0)
    if global_table is not None:
        for i in range(1 << bits):
            out += bytes(global_table[i] if i < len(global_table) else (0, 0, 0))
    for w, h, indices, min_size, opt in frames:
        if "transparent" in opt:
            out += bytes([0x21, 0xF9, 4, 1, 0, 0, opt["transparent"], 0])
        ipacked = 0x40 if opt.get("interlace") else 0
        local = opt.get("local")
        if local is not None:
            lbits = opt.get("local_bits", 8)
            ipacked |= 0x80 | (lbits - 1)
        out += b"," + struct.pack("<HHHHB", 0, 0, w, h, ipacked)
        if local is not None:
            for i in range(1 << lbits):
                out += bytes(local[i] if i < len(local) else (0, 0, 0))
        rows = list(range(h))
        if opt.get("interlace"):
            rows = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
        if "codes" in opt:
            out += bytes([min_size]) + sub_blocks(opt["codes"])
            continue
        ordered = [indices[r * w + x] for r in rows for x in range(w)]
        data = pack(lzw_codes(ordered, min_size, opt.get("clear_every"), opt.get("defer", False)))
        out += bytes([min_size]) + sub_blocks(data)
    out += b";"
    return bytes(out)


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


palette = [((i * 37) & 255, (i * 91) & 255, (i * 13) & 255) for i in range(256)]

# No global colour table: indices show as grey levels.
write("nogct.gif", gif(9, 4, [(9, 4, [(x * 28 + y * 3) & 255 for y in range(4) for x in range(9)], 8, {})]))

# Noise in 256 colours over 200 x 150: the table fills many times; with a deferred clear the
# encoder keeps 12-bit codes after the table is full and clears much later.
import random
rng = random.Random(7)
noise = [rng.randrange(256) for _ in range(200 * 150)]
write("deferred_clear.gif", gif(200, 150, [(200, 150, noise, 8, {"defer": True, "clear_every": 3000})], palette))
write("deferred_never.gif", gif(200, 150, [(200, 150, noise, 8, {"defer": True})], palette))

# a b a b a ...: codes that refer to the entry being defined.
write("kwkwk.gif", gif(64, 1, [(64, 1, [0, 1] * 32, 2, {})], [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)], 2))

# An interlaced image 3 rows high, and transparency at index 0 (stride columns transparent?).
write("interlace3.gif", gif(5, 3, [(5, 3, list(range(15)), 4, {"interlace": True})], palette[:16], 4))
write("transparent0.gif", gif(5, 2, [(5, 2, [0, 1, 2, 0, 1, 2, 0, 1, 2, 0], 2, {"transparent": 0})],
                             palette[:4], 2))
write("transparent3.gif", gif(5, 2, [(5, 2, [0, 1, 2, 3, 1, 2, 3, 1, 2, 0], 2, {"transparent": 3})],
                             palette[:4], 2))

# Frames: the last one is smaller, with its own table, transparency and interlace.
frames = [
    (30, 20, [(x + y) % 200 for y in range(20) for x in range(30)], 8, {}),
    (13, 11, [(x * y) % 16 for y in range(11) for x in range(13)], 4,
     {"local": palette[100:116], "local_bits": 4, "transparent": 5, "interlace": True}),
]
write("frames_local.gif", gif(30, 20, frames, palette))

# Hostile or broken files (the tests expect null).
write("bad_zero_width.gif", gif(0, 5, [(0, 5, [], 2, {"codes": b"\x04\x01"})], palette[:4], 2))
write("bad_huge.gif", gif(9000, 2, [(9000, 2, [], 2, {"codes": b"\x04\x01"})], palette[:4], 2))
write("bad_min_code_size.gif", gif(4, 4, [(4, 4, [0] * 16, 12, {"codes": b"\xff\xff\xff"})], palette[:4], 2))
# After a clear the first code must be a root: 0b100 (clear) then code 6 (the next free one).
write("bad_code_after_clear.gif", gif(4, 1, [(4, 1, [0] * 4, 2, {"codes": pack([(4, 3), (6, 3), (5, 3)])})],
                                      palette[:4], 2))
# A code beyond those defined.
write("bad_undefined_code.gif", gif(4, 1, [(4, 1, [0] * 4, 2, {"codes": pack([(4, 3), (1, 3), (7, 3), (5, 3)])})],
                                    palette[:4], 2))
# LZW data that ends before the image is complete.
write("bad_truncated_data.gif", gif(40, 40, [(40, 40, [], 2, {"codes": pack([(4, 3), (1, 3), (2, 3)])})],
                                    palette[:4], 2))
