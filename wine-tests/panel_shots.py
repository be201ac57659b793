#!/usr/bin/python3
"""Reads the panel's controls from screenshots of its window.

  panel_shots.py geometry REFERENCE OTHER
      Finds the black-filled controls (value and display fields, indicators)
      and the outlines (boxes, frame lines) in both pictures and checks that
      every one of them stands in OTHER where it stands in REFERENCE, within
      1 px per edge, and that neither picture has one the other lacks.
  panel_shots.py same-text PICTURE X,Y,W,H X,Y,W,H
      Exits 0 when the two fields (window pixels) show the same text, 1 if not.
  panel_shots.py origin PICTURE
      Prints where the client area starts in the picture: X Y.

Places are relative to the window's client area, found from the top box
(its top-left corner stands at 8, 8), so a picture may include a frame.
"""
import sys
from PIL import Image, ImageChops

TOP_BOX = (8, 8)  # Shape22 at 120, 120 twips
TOLERANCE = 1


def black_components(image):
    """Bounding boxes and pixel counts of the 4-connected pure black areas."""
    rgb = image.convert("RGB")
    width, height = rgb.size
    data = rgb.tobytes()
    black = bytearray(width * height)
    for i in range(width * height):
        r, g, b = data[3 * i], data[3 * i + 1], data[3 * i + 2]
        black[i] = r < 24 and g < 24 and b < 24
    seen = bytearray(width * height)
    found = []
    for start in range(width * height):
        if not black[start] or seen[start]:
            continue
        seen[start] = 1
        stack = [start]
        x0, y0, x1, y1, count = width, height, -1, -1, 0
        while stack:
            i = stack.pop()
            x, y = i % width, i // width
            count += 1
            x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
            for j, ok in ((i - 1, x > 0), (i + 1, x < width - 1), (i - width, y > 0), (i + width, y < height - 1)):
                if ok and black[j] and not seen[j]:
                    seen[j] = 1
                    stack.append(j)
        found.append((x0, y0, x1 - x0 + 1, y1 - y0 + 1, count))
    return found


def controls(path):
    """The solid controls and the outlines, relative to the client area."""
    parts = black_components(Image.open(path))
    solid = [p[:4] for p in parts if p[2] * p[3] >= 150 and p[4] >= 0.6 * p[2] * p[3]]
    outlines = [p[:4] for p in parts if p[2] >= 200 and p[3] >= 50 and p[4] < 0.2 * p[2] * p[3]]
    if not outlines:
        sys.exit(f"{path}: no box outline found")
    top = min(outlines, key=lambda r: (r[1], r[0]))
    dx, dy = top[0] - TOP_BOX[0], top[1] - TOP_BOX[1]
    shift = lambda rects: sorted((x - dx, y - dy, w, h) for x, y, w, h in rects)
    return shift(solid), shift(outlines), (dx, dy)


def distance(a, b):
    """The largest difference of the two rectangles' edges."""
    return max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[0] + a[2] - b[0] - b[2]), abs(a[1] + a[3] - b[1] - b[3]))


def geometry(reference, other):
    ref_solid, ref_outlines, _ = controls(reference)
    got_solid, got_outlines, origin = controls(other)
    print(f"client area of {other} at {origin[0]},{origin[1]} in the picture")
    bad = 0
    for kind, ref, got in (("filled", ref_solid, got_solid), ("outline", ref_outlines, got_outlines)):
        unmatched = list(got)
        worst = 0
        for r in ref:
            best = min(unmatched, key=lambda g: distance(r, g), default=None)
            if best is None or distance(r, best) > TOLERANCE:
                print(f"{kind} {r} (x, y, w, h): nothing within {TOLERANCE} px; nearest {best}")
                bad += 1
                continue
            worst = max(worst, distance(r, best))
            unmatched.remove(best)
        for g in unmatched:
            print(f"{kind} {g}: only in {other}")
            bad += 1
        print(f"{kind} controls: {len(ref)} in the reference, {len(got)} in the other, largest edge difference {worst} px")
    return 1 if bad or not ref_solid else 0


def same_text(path, first, second):
    image = Image.open(path).convert("RGB")
    _, _, (dx, dy) = controls(path)
    crop = lambda r: image.crop((r[0] + dx, r[1] + dy, r[0] + dx + r[2], r[1] + dy + r[3]))
    a, b = crop(first), crop(second)
    if a.size != b.size:
        sys.exit("the fields differ in size")
    return 0 if ImageChops.difference(a, b).getbbox() is None else 1


def rect(text):
    return tuple(int(v) for v in text.split(","))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "geometry":
        sys.exit(geometry(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "origin":
        print(*controls(sys.argv[2])[2])
        sys.exit(0)
    if len(sys.argv) == 5 and sys.argv[1] == "same-text":
        sys.exit(same_text(sys.argv[2], rect(sys.argv[3]), rect(sys.argv[4])))
    sys.exit(__doc__)
