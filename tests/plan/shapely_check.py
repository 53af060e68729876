#!/usr/bin/env python3
"""Checks the plan model's geometry (through the dump tool named on the command line) against
shapely: triangulations, the crossing test, wall outlines and top faces, arc fans."""
import math
import random
import subprocess
import sys

try:
    from shapely.geometry import LineString, Point, Polygon, box
    from shapely.geometry.polygon import orient
    from shapely.ops import unary_union
except ImportError:
    print("python3-shapely is not installed: skipped")
    sys.exit(77)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


class Tool:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().split()

    def lines_until_end(self):
        out = []
        while True:
            words = self.p.stdout.readline().split()
            if words == ["end"]:
                return out
            out.append(words)


def flat(points):
    return " ".join(f"{x} {y}" for x, y in points)


def signed2(pts):
    return sum(pts[i][0] * pts[(i + 1) % len(pts)][1] - pts[(i + 1) % len(pts)][0] * pts[i][1] for i in range(len(pts)))


def ccw_points(poly):
    ring = list(orient(poly, 1.0).exterior.coords)[:-1]
    return [(int(round(x)), int(round(y))) for x, y in ring]


# ---- shapes

def square(s=100):
    return [(0, 0), (s, 0), (s, s), (0, s)]


L = [(100, 300), (0, 300), (0, 0), (300, 0), (300, 100), (100, 100)]
T = [(0, 200), (0, 300), (300, 300), (300, 200), (200, 200), (200, 0), (100, 0), (100, 200)]
U = [(0, 0), (300, 0), (300, 300), (200, 300), (200, 100), (100, 100), (100, 300), (0, 300)]


def comb(teeth):
    p = [(0, 0), (20 * teeth, 0)]
    for k in range(teeth - 1, -1, -1):
        p += [(20 * k + 20, 300), (20 * k + 10, 300), (20 * k + 10, 10), (20 * k, 10)]
    return p


def star(n, r1, r2):
    p = []
    for i in range(2 * n):
        r = r1 if i % 2 == 0 else r2
        t = math.pi * i / n
        p.append((int(round(r * math.cos(t))), int(round(r * math.sin(t)))))
    return p


def random_room(rng):
    cells = set()
    x, y = 0, 0
    for _ in range(rng.randint(2, 12)):
        cells.add((x, y))
        dx, dy = rng.choice([(1, 0), (-1, 0), (0, 1), (0, -1)])
        x, y = x + dx, y + dy
    u = unary_union([box(cx * 100, cy * 100, cx * 100 + 100, cy * 100 + 100) for cx, cy in cells]).simplify(0)
    if u.geom_type != "Polygon" or len(u.interiors):
        return None
    pts = ccw_points(u)
    k = rng.randrange(len(pts))  # a random start point
    return pts[k:] + pts[:k]


def oriented(pts):
    return pts if signed2(pts) > 0 else pts[::-1]


def check_fill(tool, name, pts):
    words = tool.ask("tri " + flat(pts))
    check(words == ["ok"], f"{name}: triangulated")
    if words != ["ok"]:
        return
    tris = [[(int(w[0]), int(w[1])), (int(w[2]), int(w[3])), (int(w[4]), int(w[5]))] for w in tool.lines_until_end()]
    poly = Polygon(pts)
    total = 0
    for t in tris:
        a = signed2(t)
        check(a >= 0, f"{name}: triangle {t} is negative")
        total += a
    check(total == signed2(pts), f"{name}: triangle areas {total / 2} for {signed2(pts) / 2}")
    union = unary_union([Polygon(t) for t in tris if signed2(t) > 0])
    check(abs(union.area - poly.area) < 1e-6, f"{name}: union area {union.area} for {poly.area}")
    check(union.symmetric_difference(poly).area < 1e-6, f"{name}: union differs from the polygon")


def fills(tool, rng):
    cases = [("square", square()), ("L", L), ("T", oriented(T)), ("U", oriented(U)), ("comb", oriented(comb(12))),
             ("star", oriented(star(7, 400, 150))), ("star 5", oriented(star(5, 1000, 380))),
             ("repeated point", [(0, 0), (100, 0), (100, 0), (100, 100), (0, 100)])]
    for i in range(300):
        room = random_room(rng)
        if room:
            cases.append((f"room {i}", room))
    for name, pts in cases:
        check_fill(tool, name, pts)
    return cases


def crossings(tool, rng, cases):
    n = 0
    for name, pts in cases:
        poly = Polygon(pts)
        rows = {y for _, y in pts}
        xs = [x for x, _ in pts]
        ys = [y for _, y in pts]
        for _ in range(40):
            px = rng.randint(min(xs) - 20, max(xs) + 20)
            py = rng.randint(min(ys) - 20, max(ys) + 20)
            if py in rows or poly.boundary.distance(Point(px, py)) < 1e-9:
                continue
            got = tool.ask(f"pip {px} {py} " + flat(pts))
            want = "1" if poly.contains(Point(px, py)) else "0"
            check(got == [want], f"{name}: point ({px}, {py}) inside {got} for {want}")
            n += 1
    return n


def walls(tool, rng):
    shapes = [
        ((0, 0), [(100, 0)]),
        ((0, 0), [(100, 0), (100, 1)]),
        ((0, 0), [(-100, 1)]),
        ((50, 50), [(300, 0), (200, 1), (100, 0), (400, 1)]),
        ((0, 0), [(200, 0), (200, 1), (0, 0)]),
    ]
    for i in range(100):
        start = (rng.randint(-500, 500), rng.randint(-500, 500))
        x, y = start
        steps = []
        axis = rng.randint(0, 1)
        # Runs of 40 or more that turn one way (a spiral of growing arms): the runs stay apart.
        turn = rng.choice([1, -1])
        length = 40
        d = rng.randint(0, 3)
        for _ in range(rng.randint(1, 6)):
            length += rng.randint(30, 80)
            dx, dy = [(1, 0), (0, 1), (-1, 0), (0, -1)][d]
            x, y = x + dx * length, y + dy * length
            steps.append((x, 0) if dx else (y, 1))
            d = (d + turn) % 4
        shapes.append((start, steps))
    for start, steps in shapes:
        words = tool.ask("wall 0 %d %d %s" % (start[0], start[1], " ".join(f"{v} {a}" for v, a in steps)))
        outline = [(int(words[i]), int(words[i + 1])) for i in range(1, len(words), 2)]
        rects = [tuple(float(v) for v in w[1:]) for w in tool.lines_until_end()]
        pts = [start]
        for v, a in steps:
            pts.append((v, pts[-1][1]) if a == 0 else (pts[-1][0], v))
        band = LineString(pts).buffer(6, cap_style=2, join_style=2)
        name = f"wall {start} {steps}"
        out = Polygon(outline)
        check(out.is_valid, f"{name}: outline is a simple polygon")
        check(out.symmetric_difference(band).area < 1e-6, f"{name}: outline against buffer(6)")
        top = unary_union([box(min(r[0], r[2]), min(r[1], r[3]), max(r[0], r[2]), max(r[1], r[3])) for r in rects])
        check(top.symmetric_difference(band).area < 1e-6, f"{name}: top face against buffer(6)")
    return len(shapes)


def arcs(tool, rng):
    n = 0
    for _ in range(200):
        r = rng.choice([20, 50, 100, 333, 1000, 5000])
        a = rng.randint(-720, 720)
        span = rng.randint(1, 359)
        b = a + span if rng.random() < 0.5 else a - span
        words = tool.ask(f"arc 0 0 {r} {a} {b} 0")
        pts = [(int(words[i]), int(words[i + 1])) for i in range(1, len(words), 2)]
        fan = Polygon(pts)
        lo, hi = min(a, b), max(a, b)
        sector = Polygon([(0, 0)] + [(r * math.cos(math.radians(lo + (hi - lo) * k / 2000)),
                                      r * math.sin(math.radians(lo + (hi - lo) * k / 2000))) for k in range(2001)])
        step = max(1, min(10, 500 // r))
        s = math.radians(step)
        chord = (span / step + 1) * r * r * (s - math.sin(s)) / 2
        # Truncated coordinates move each point up to sqrt(2) toward the centre.
        truncation = math.radians(span) * r * 2 + 4
        name = f"arc r {r} from {a} to {b}"
        check(fan.is_valid, f"{name}: a simple fan")
        check(fan.difference(sector).area <= r + 1, f"{name}: fan outside the sector")
        check(abs(sector.area - fan.area) <= chord + truncation, f"{name}: fan {fan.area} for sector {sector.area}")
        n += 1
    return n


def main():
    tool = Tool(sys.argv[1])
    rng = random.Random(27)
    cases = fills(tool, rng)
    points = crossings(tool, rng, cases)
    nwalls = walls(tool, rng)
    narcs = arcs(tool, rng)
    print(f"{len(cases)} fills, {points} crossing points, {nwalls} walls, {narcs} arcs; {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
