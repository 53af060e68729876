#!/usr/bin/python3
"""Writes the small TrueType fonts of the FreeType server's tests into tests/data/fonts (with
python3-fonttools). Each is a font a controller could send, made to show one thing:

- ft-em-past-box.ttf: a head box a quarter of the em, with a line as tall as the box: a box
  request maps a size to an em four times the size on a line of the size itself.
- ft-glyph-bounds.ttf: a box of an ordinary font, and glyphs past 8 ems in one way each:
  "A" tall only, "B" wide only, "C" with a far advance only; "D" ordinary.
- ft-short-box.ttf: a box and a line of 0.9 em: the em is larger than the size, so the baseline
  lies below a text's own height.
- ft-tall-line.ttf: a box of half an em and a line of a whole one, as much as the 2-to-1 bound
  lets through: "A" is drawn at twice the size and advances 2 ems, past what FreeType's
  small-bitmap cache holds from size 64 on.
- ft-long-hinting.ttf: "B" to "J" each a composite of 8 copies of a 1,000-point glyph whose
  hinting program calls a function 33 times that runs 30,000 IUP[y]; "A" an ordinary square
  without a program.
- ft-long-hinting-mingliu.ttf: the same font named "MingLiU", which FreeType counts as tricky
  (such a face is hinted by its own program even when a load asks for no hinting).
- ft-wide-glyphs.ttf: letters whose outlines, of 160 points each, are 8 ems wide and advance
  8 ems, as far as the glyph bound lets through: from a small size on they pass what FreeType's
  small-bitmap cache holds.
"""
import math
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data", "fonts")
EM = 1000


def rect(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def build(name, glyphs, metrics, ascent, descent, cmap, box=None, prep=None, family=None):
    """glyphs: name -> glyph; metrics: name -> (advance, lsb); box: the head box to claim, or
    None for the glyphs' own; family: the family name, else the file's name."""
    order = list(glyphs)
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ascent, descent=descent)
    fb.setupNameTable({"familyName": family or name, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ascent, sTypoDescender=descent, usWinAscent=ascent,
                usWinDescent=-descent)
    fb.setupPost()
    if prep is not None:
        prep(fb.font)
    path = os.path.join(OUT, name + ".ttf")
    fb.save(path)
    if box is not None:
        # Saved again without the box computed from the glyphs (maxp stays as computed).
        font = TTFont(path)
        font.recalcBBoxes = False
        head = font["head"]
        head.xMin, head.yMin, head.xMax, head.yMax = box
        font.save(path)
    return path


def em_past_box():
    glyphs = {".notdef": empty(), "space": empty(), "A": rect(0, 0, 250, 250)}
    metrics = {".notdef": (250, 0), "space": (250, 0), "A": (250, 0)}
    build("ft-em-past-box", glyphs, metrics, 250, 0, {32: "space", 65: "A"})


def glyph_bounds():
    glyphs = {
        ".notdef": empty(),
        "space": empty(),
        "A": rect(100, 0, 400, 9000),      # 9 ems tall
        "B": rect(0, 0, 9000, 500),        # 9 ems wide
        "C": rect(100, 0, 400, 500),       # 9 ems of advance
        "D": rect(100, 0, 500, 700),
    }
    metrics = {".notdef": (600, 0), "space": (300, 0), "A": (600, 100), "B": (1000, 0),
               "C": (9000, 100), "D": (600, 100)}
    build("ft-glyph-bounds", glyphs, metrics, 800, -200,
          {32: "space", 65: "A", 66: "B", 67: "C", 68: "D"}, box=(0, -200, 1000, 800))


def short_box():
    glyphs = {".notdef": empty(), "space": empty(), "A": rect(0, 0, 900, 900)}
    metrics = {".notdef": (900, 0), "space": (300, 0), "A": (900, 0)}
    build("ft-short-box", glyphs, metrics, 900, 0, {32: "space", 65: "A"})


def tall_line():
    glyphs = {".notdef": empty(), "space": empty(), "A": rect(0, 0, 500, 500)}
    metrics = {".notdef": (500, 0), "space": (250, 0), "A": (1000, 0)}
    build("ft-tall-line", glyphs, metrics, 1000, 0, {32: "space", 65: "A"})


def program(ops):
    p = ttProgram.Program()
    p.fromBytecode(bytes(ops))
    return p


IUP_Y, PUSHB_0, PUSHB_1, FDEF, ENDF, LOOPCALL = 0x30, 0xB0, 0xB1, 0x2C, 0x2D, 0x2A


def long_hinting(name="ft-long-hinting", family=None):
    # A 1,000-point polygon near a circle of 400 units about (500, 500).
    pen = TTGlyphPen(None)
    n = 1000
    for i in range(n):
        a = 2 * math.pi * i / n
        pt = (500 + round(400 * math.cos(a)), 500 - round(400 * math.sin(a)))
        if i == 0:
            pen.moveTo(pt)
        else:
            pen.lineTo(pt)
    pen.closePath()
    base = pen.glyph()
    base.program = program([PUSHB_1, 33, 0, LOOPCALL])
    glyphs = {".notdef": empty(), "space": empty(), "A": rect(100, 0, 900, 800), "dot": base}
    metrics = {".notdef": (1000, 0), "space": (300, 0), "A": (1000, 100), "dot": (1000, 100)}
    cmap = {32: "space", 65: "A"}
    letters = "BCDEFGHIJ"
    for ch in letters:
        g = Glyph()
        g.numberOfContours = -1
        g.components = []
        for k in range(8):
            c = GlyphComponent()
            c.glyphName = "dot"
            c.x, c.y = 0, 0
            c.flags = 0x0004 | (0x0200 if k == 0 else 0)  # ROUND_XY_TO_GRID, USE_MY_METRICS
            g.components.append(c)
        glyphs[ch] = g
        metrics[ch] = (1000, 100)
        cmap[ord(ch)] = ch

    def prep(font):
        fpgm = newTable("fpgm")
        fpgm.program = program([PUSHB_0, 0, FDEF] + [IUP_Y] * 30000 + [ENDF])
        font["fpgm"] = fpgm
        maxp = font["maxp"]
        maxp.maxFunctionDefs = 1
        maxp.maxStackElements = 8
        maxp.maxSizeOfInstructions = 4
        maxp.maxZones = 1
        maxp.maxTwilightPoints = 0
        maxp.maxStorage = 0
        maxp.maxInstructionDefs = 0

    build(name, glyphs, metrics, 900, -100, cmap, prep=prep, family=family)


def wide_glyphs():
    # A zigzag band 8 ems wide: 80 teeth along the top, the bottom straight.
    def band():
        pen = TTGlyphPen(None)
        pen.moveTo((0, 0))
        for i in range(79):
            x = i * 100
            pen.lineTo((x, 600))
            pen.lineTo((x + 50, 700))
        pen.lineTo((7950, 600))
        pen.lineTo((7999, 0))
        pen.closePath()
        return pen.glyph()

    glyphs = {".notdef": empty(), "space": empty()}
    metrics = {".notdef": (1000, 0), "space": (300, 0)}
    cmap = {32: "space"}
    for ch in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz":
        name = ch if ch.isupper() else ch + ".lc"
        glyphs[name] = band()
        metrics[name] = (8000, 0)
        cmap[ord(ch)] = name
    build("ft-wide-glyphs", glyphs, metrics, 800, -200, cmap)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    em_past_box()
    glyph_bounds()
    short_box()
    tall_line()
    long_hinting()
    long_hinting("ft-long-hinting-mingliu", "MingLiU")
    wide_glyphs()
