#!/usr/bin/env python3
"""Draws the installer's pictures and writes them next to this script.

Everything is procedural and uses only the Python standard library, so the
pictures can be regenerated anywhere with `python3 make_pictures.py`.  The
output is deterministic: no randomness, sorted palettes, a fixed zlib level.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Vertical samples per pixel row; horizontal coverage is computed exactly.
SUBROWS = 16


# --------------------------------------------------------------------------
# Colours and paints
# --------------------------------------------------------------------------

def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4)) + (alpha,)


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def gradient_colour(stops, t):
    if t <= stops[0][0]:
        return stops[0][1]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


def linear_gradient(p0, p1, stops):
    dx, dy = p1[0] - p0[0], p1[1] - p0[1]
    length2 = dx * dx + dy * dy

    def paint(x, y):
        t = ((x - p0[0]) * dx + (y - p0[1]) * dy) / length2
        return gradient_colour(stops, t)
    return paint


def radial_gradient(centre, radius, stops, squash=1.0):
    def paint(x, y):
        dx, dy = x - centre[0], (y - centre[1]) / squash
        return gradient_colour(stops, math.sqrt(dx * dx + dy * dy) / radius)
    return paint


# --------------------------------------------------------------------------
# Geometry: every shape is a list of closed contours (lists of points).
# Filled contours run one way and holes the other, so the nonzero rule
# makes overlapping pieces a union.
# --------------------------------------------------------------------------

def signed_area(contour):
    total = 0.0
    for (x0, y0), (x1, y1) in zip(contour, contour[1:] + contour[:1]):
        total += x0 * y1 - x1 * y0
    return total / 2.0


def solid(contour):
    return contour if signed_area(contour) >= 0 else contour[::-1]


def hole(contour):
    return contour if signed_area(contour) < 0 else contour[::-1]


def polygon(*points):
    return [solid(list(points))]


def rect(x0, y0, x1, y1):
    return polygon((x0, y0), (x1, y0), (x1, y1), (x0, y1))


def segments_for(radius, sweep=2 * math.pi):
    # Keep the chord error well below a tenth of a pixel.
    per_turn = math.pi * math.sqrt(max(radius, 0.5) / 0.02)
    return max(8, int(math.ceil(per_turn * sweep / (2 * math.pi))))


def arc_points(cx, cy, rx, ry, a0, a1, count=None):
    if count is None:
        count = segments_for(max(rx, ry), abs(a1 - a0))
    return [(cx + rx * math.cos(a0 + (a1 - a0) * i / count),
             cy + ry * math.sin(a0 + (a1 - a0) * i / count))
            for i in range(count + 1)]


def ellipse_contour(cx, cy, rx, ry):
    return arc_points(cx, cy, rx, ry, 0.0, 2 * math.pi)[:-1]


def circle(cx, cy, r):
    return [solid(ellipse_contour(cx, cy, r, r))]


def ellipse(cx, cy, rx, ry):
    return [solid(ellipse_contour(cx, cy, rx, ry))]


def ring(cx, cy, rx, ry, width):
    half = width / 2.0
    return [solid(ellipse_contour(cx, cy, rx + half, ry + half)),
            hole(ellipse_contour(cx, cy, rx - half, ry - half))]


def rounded_polygon(points, radius):
    """A convex or concave polygon whose corners are rounded by `radius`."""
    contour = []
    n = len(points)
    for i in range(n):
        prev, here, nxt = points[i - 1], points[i], points[(i + 1) % n]
        v0 = (prev[0] - here[0], prev[1] - here[1])
        v1 = (nxt[0] - here[0], nxt[1] - here[1])
        l0, l1 = math.hypot(*v0), math.hypot(*v1)
        u0, u1 = (v0[0] / l0, v0[1] / l0), (v1[0] / l1, v1[1] / l1)
        angle = math.acos(max(-1.0, min(1.0, u0[0] * u1[0] + u0[1] * u1[1])))
        cut = min(radius / math.tan(angle / 2.0), l0 / 2.0, l1 / 2.0)
        start = (here[0] + u0[0] * cut, here[1] + u0[1] * cut)
        end = (here[0] + u1[0] * cut, here[1] + u1[1] * cut)
        steps = max(2, segments_for(radius, math.pi - angle))
        for k in range(steps + 1):
            t = k / steps
            # A quadratic curve through the corner is close to a circular
            # fillet and needs no special case for the turning direction.
            a, b, c = (1 - t) ** 2, 2 * t * (1 - t), t * t
            contour.append((a * start[0] + b * here[0] + c * end[0],
                            a * start[1] + b * here[1] + c * end[1]))
    return [solid(contour)]


def rounded_rect(x0, y0, x1, y1, r):
    return rounded_polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], r)


def stroke(points, width, round_caps=True):
    """The outline of a polyline of the given width, with round joins."""
    half = width / 2.0
    shape = []
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        length = math.hypot(x1 - x0, y1 - y0)
        if length == 0:
            continue
        nx, ny = -(y1 - y0) / length * half, (x1 - x0) / length * half
        shape += polygon((x0 + nx, y0 + ny), (x1 + nx, y1 + ny),
                         (x1 - nx, y1 - ny), (x0 - nx, y0 - ny))
    joints = points if round_caps else points[1:-1]
    for x, y in joints:
        shape += circle(x, y, half)
    return shape


def cubic(p0, p1, p2, p3, count=32):
    def at(t):
        a, b, c, d = (1 - t) ** 3, 3 * t * (1 - t) ** 2, 3 * t * t * (1 - t), t ** 3
        return (a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0],
                a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1])
    return [at(i / count) for i in range(count + 1)]


def bounds(shape):
    xs = [x for contour in shape for x, _ in contour]
    ys = [y for contour in shape for _, y in contour]
    return min(xs), min(ys), max(xs), max(ys)


def transformed(shape, scale=1.0, dx=0.0, dy=0.0, angle=0.0, pivot=(0.0, 0.0)):
    cos_a, sin_a = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    px, py = pivot

    def move(x, y):
        x, y = x - px, y - py
        x, y = x * cos_a - y * sin_a, x * sin_a + y * cos_a
        return ((x + px) * scale + dx, (y + py) * scale + dy)
    return [[move(x, y) for x, y in contour] for contour in shape]


# --------------------------------------------------------------------------
# Rasteriser
# --------------------------------------------------------------------------

class Mask:
    """Per-pixel coverage in 0..1 over a canvas-sized grid."""

    def __init__(self, width, height, data=None):
        self.width, self.height = width, height
        self.data = data if data is not None else [0.0] * (width * height)

    def blurred(self, radius, passes=3):
        data = self.data
        for _ in range(passes):
            data = box_blur(data, self.width, self.height, radius, True)
            data = box_blur(data, self.width, self.height, radius, False)
        return Mask(self.width, self.height, data)


def box_blur(data, width, height, radius, horizontal):
    out = [0.0] * len(data)
    span = 2 * radius + 1
    lines, length = (height, width) if horizontal else (width, height)
    for line in range(lines):
        if horizontal:
            index = [line * width + i for i in range(length)]
        else:
            index = [i * width + line for i in range(length)]
        values = [data[k] for k in index]
        total = sum(values[0:radius + 1])
        for i in range(length):
            out[index[i]] = total / span
            enter, leave = i + radius + 1, i - radius
            if enter < length:
                total += values[enter]
            if leave >= 0:
                total -= values[leave]
    return out


def edges_of(shape):
    edges = []
    for contour in shape:
        for (x0, y0), (x1, y1) in zip(contour, contour[1:] + contour[:1]):
            if y0 == y1:
                continue
            direction = 1 if y1 > y0 else -1
            if y0 > y1:
                x0, y0, x1, y1 = x1, y1, x0, y0
            edges.append((y0, y1, x0, (x1 - x0) / (y1 - y0), direction))
    edges.sort()
    return edges


def add_span(acc, steps, xa, xb, width, weight):
    xa, xb = max(0.0, xa), min(float(width), xb)
    if xb <= xa:
        return
    ia, ib = int(xa), int(xb)
    if ia == ib:
        acc[ia] += (xb - xa) * weight
        return
    acc[ia] += (ia + 1 - xa) * weight
    steps[ia + 1] += weight
    steps[ib] -= weight
    acc[ib] += (xb - ib) * weight


def spans_at(active, y):
    crossings = sorted((x0 + (y - y0) * slope, direction)
                       for y0, y1, x0, slope, direction in active)
    winding, start = 0, 0.0
    for x, direction in crossings:
        if winding == 0:
            start = x
        winding += direction
        if winding == 0:
            yield start, x


def rasterise(shape, width, height):
    mask = Mask(width, height)
    edges = edges_of(shape)
    if not edges:
        return mask
    top = max(0, int(math.floor(edges[0][0])))
    bottom = min(height, int(math.ceil(max(e[1] for e in edges))))
    weight = 1.0 / SUBROWS
    pending, active = 0, []
    for row in range(top, bottom):
        acc = [0.0] * (width + 2)
        steps = [0.0] * (width + 2)
        for sub in range(SUBROWS):
            y = row + (sub + 0.5) * weight
            while pending < len(edges) and edges[pending][0] <= y:
                active.append(edges[pending])
                pending += 1
            active = [e for e in active if e[1] > y]
            for xa, xb in spans_at(active, y):
                add_span(acc, steps, xa, xb, width, weight)
        run, base = 0.0, row * width
        for x in range(width):
            run += steps[x]
            mask.data[base + x] = min(1.0, acc[x] + run)
    return mask


# --------------------------------------------------------------------------
# Canvas (premultiplied RGBA floats)
# --------------------------------------------------------------------------

class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def mask(self, shape):
        return rasterise(shape, self.width, self.height)

    def fill(self, shape, paint, opacity=1.0):
        self.fill_mask(self.mask(shape), paint, opacity)

    def fill_mask(self, mask, paint, opacity=1.0):
        constant = None if callable(paint) else paint
        width = self.width
        for index, coverage in enumerate(mask.data):
            if coverage <= 0.0:
                continue
            if constant is None:
                colour = paint(index % width + 0.5, index // width + 0.5)
            else:
                colour = constant
            alpha = coverage * opacity * colour[3]
            pixel = self.pixels[index]
            keep = 1.0 - alpha
            pixel[0] = colour[0] * alpha + pixel[0] * keep
            pixel[1] = colour[1] * alpha + pixel[1] * keep
            pixel[2] = colour[2] * alpha + pixel[2] * keep
            pixel[3] = alpha + pixel[3] * keep

    def shadow(self, shape, radius, colour, opacity, dx=0.0, dy=0.0):
        mask = self.mask(transformed(shape, dx=dx, dy=dy)).blurred(radius)
        self.fill_mask(mask, colour, opacity)

    def rgba_bytes(self):
        """Straight (not premultiplied) 8-bit RGBA tuples, row by row."""
        out = []
        for r, g, b, a in self.pixels:
            if a <= 0.0:
                out.append((0, 0, 0, 0))
                continue
            out.append(tuple(to_byte(c / a) for c in (r, g, b)) + (to_byte(a),))
        return out


def to_byte(value):
    return max(0, min(255, int(value * 255.0 + 0.5)))


# --------------------------------------------------------------------------
# Colour quantisation (median cut, splitting where the squared error drops
# most, then a few rounds of nearest-colour refinement)
# --------------------------------------------------------------------------

def box_stats(box):
    n = sum(count for _, count in box)
    means = [sum(c[i] * count for c, count in box) / n for i in range(3)]
    error = sum(count * sum((c[i] - means[i]) ** 2 for i in range(3))
                for c, count in box)
    return n, means, error


def split_box(box):
    best = None
    for channel in range(3):
        ordered = sorted(box, key=lambda item: (item[0][channel], item[0]))
        total_n = sum(count for _, count in ordered)
        total_s = sum(c[channel] * count for c, count in ordered)
        total_q = sum(c[channel] ** 2 * count for c, count in ordered)
        n = s = q = 0.0
        for cut in range(1, len(ordered)):
            colour, count = ordered[cut - 1]
            n += count
            s += colour[channel] * count
            q += colour[channel] ** 2 * count
            if colour[channel] == ordered[cut][0][channel]:
                continue
            rest_n, rest_s, rest_q = total_n - n, total_s - s, total_q - q
            error = (q - s * s / n) + (rest_q - rest_s * rest_s / rest_n)
            if best is None or error < best[0]:
                best = (error, ordered[:cut], ordered[cut:])
    return best


def median_cut(colours, limit):
    counts = {}
    for colour in colours:
        counts[colour] = counts.get(colour, 0) + 1
    if len(counts) <= limit:
        return sorted(counts)
    boxes = [sorted(counts.items())]
    errors = [box_stats(boxes[0])[2]]
    while len(boxes) < limit:
        worst = max(range(len(boxes)), key=lambda i: (errors[i], i))
        if errors[worst] <= 0.0:
            break
        _, left, right = split_box(boxes[worst])
        boxes[worst:worst + 1] = [left, right]
        errors[worst:worst + 1] = [box_stats(left)[2], box_stats(right)[2]]
    palette = [tuple(int(round(m)) for m in box_stats(box)[1]) for box in boxes]
    return refine_palette(counts, palette, rounds=3)


def nearest(colour, palette):
    r, g, b = colour
    best, best_distance = 0, None
    for index, (pr, pg, pb) in enumerate(palette):
        distance = (r - pr) ** 2 + (g - pg) ** 2 + (b - pb) ** 2
        if best_distance is None or distance < best_distance:
            best, best_distance = index, distance
    return best


def refine_palette(counts, palette, rounds):
    for _ in range(rounds):
        sums = [[0, 0, 0, 0] for _ in palette]
        for colour, count in counts.items():
            entry = sums[nearest(colour, palette)]
            for i in range(3):
                entry[i] += colour[i] * count
            entry[3] += count
        palette = [tuple(int(round(s[i] / s[3])) for i in range(3)) if s[3] else p
                   for s, p in zip(sums, palette)]
    return sorted(set(palette))


DITHER_LIMIT = 6.0


def quantise(pixels, width, limit):
    """Palette of at most `limit` colours for the opaque pixels, and per pixel
    its palette index (None where transparent).  Error diffusion keeps the
    smooth gradients free of bands."""
    opaque = [p[3] >= 128 for p in pixels]
    palette = median_cut([p[:3] for p, solid_pixel in zip(pixels, opaque) if solid_pixel], limit)
    lookup = {}
    indices = [None] * len(pixels)
    error = [[0.0, 0.0, 0.0] for _ in range(len(pixels) + width + 1)]
    for i, pixel in enumerate(pixels):
        if not opaque[i]:
            continue
        wanted = tuple(max(0, min(255, int(round(pixel[c] + error[i][c])))) for c in range(3))
        if wanted not in lookup:
            lookup[wanted] = nearest(wanted, palette)
        indices[i] = lookup[wanted]
        got = palette[indices[i]]
        # Clamped so that a colour the palette lacks cannot build up an error
        # that later flips a pixel to a far-off colour.
        residue = [max(-DITHER_LIMIT, min(DITHER_LIMIT, pixel[c] + error[i][c] - got[c]))
                   for c in range(3)]
        x = i % width
        for offset, share, allowed in ((1, 7, x + 1 < width), (width - 1, 3, x > 0),
                                       (width, 5, True), (width + 1, 1, x + 1 < width)):
            if allowed and i + offset < len(pixels) and opaque[i + offset]:
                for c in range(3):
                    error[i + offset][c] += residue[c] * share / 16.0
    return palette, indices


# --------------------------------------------------------------------------
# File writers
# --------------------------------------------------------------------------

def png_chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered_rows(rows, bpp):
    """Per row, the PNG filter with the smallest sum of absolute values."""
    previous = bytes(len(rows[0]))
    out = bytearray()
    for row in rows:
        candidates = []
        for kind in range(5):
            line = bytearray(len(row))
            for i, value in enumerate(row):
                left = row[i - bpp] if i >= bpp else 0
                up = previous[i]
                upleft = previous[i - bpp] if i >= bpp else 0
                predictor = (0, left, up, (left + up) // 2, paeth(left, up, upleft))[kind]
                line[i] = (value - predictor) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in line)
            candidates.append((cost, kind, line))
        _, kind, line = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(kind)
        out += line
        previous = row
    return bytes(out)


def write_png(path, width, height, pixels, alpha):
    channels = 4 if alpha else 3
    rows = []
    for y in range(height):
        row = bytearray()
        for pixel in pixels[y * width:(y + 1) * width]:
            row += bytes(pixel[:channels])
        rows.append(bytes(row))
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(filtered_rows(rows, channels), 9))
            + png_chunk(b"IEND", b""))
    write_file(path, data)


def write_bmp(path, width, height, palette, indices):
    stride = (width + 3) & ~3
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        pixels += bytes(indices[y * width:(y + 1) * width])
        pixels += bytes(stride - width)
    table = bytearray()
    for r, g, b in palette + [(0, 0, 0)] * (256 - len(palette)):
        table += bytes((b, g, r, 0))
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels),
                       2835, 2835, 256, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    write_file(path, header + info + bytes(table) + bytes(pixels))


XPM_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
XPM_NONE = "  "


def xpm_code(index):
    return XPM_CHARS[index // len(XPM_CHARS)] + XPM_CHARS[index % len(XPM_CHARS)]


def write_xpm(path, name, width, height, palette, indices):
    """`indices` holds a palette index per pixel, or None for transparent."""
    has_none = any(i is None for i in indices)
    lines = ['"%d %d %d 2"' % (width, height, len(palette) + has_none)]
    if has_none:
        lines.append('"%s c None"' % XPM_NONE)
    for index, (r, g, b) in enumerate(palette):
        lines.append('"%s c #%02X%02X%02X"' % (xpm_code(index), r, g, b))
    for y in range(height):
        row = indices[y * width:(y + 1) * width]
        lines.append('"' + "".join(XPM_NONE if i is None else xpm_code(i)
                                   for i in row) + '"')
    text = ("/* XPM */\nstatic const char* %s[] = {\n" % name
            + ",\n".join(lines) + "\n};\n")
    write_file(path, text.encode("ascii"))


def write_file(path, data):
    with open(path, "wb") as handle:
        handle.write(data)


# --------------------------------------------------------------------------
# The product's motif: an open carton with template sheets rising out of it.
# Drawn in a 256-unit square and placed with scale and offset.
# --------------------------------------------------------------------------

NAVY = "#0A2352"
TEAL = "#0E7C86"
CARTON_LIGHT = "#F4BE63"
CARTON = "#E9A23F"
CARTON_DARK = "#CF8428"
CARTON_SHADE = "#B86F1C"
INSIDE_DARK = "#6E3F10"
INSIDE = "#8E5418"
SHEET_EDGE = "#9FB3C8"
SHEET_LINE = "#B9C8D8"


class Placement:
    def __init__(self, scale, dx, dy):
        self.scale, self.dx, self.dy = scale, dx, dy

    def shape(self, shape):
        return transformed(shape, self.scale, self.dx, self.dy)

    def point(self, x, y):
        return (x * self.scale + self.dx, y * self.scale + self.dy)


def draw_sheet(canvas, at, centre_x, top, angle, header, lines, shade):
    """One template sheet: a page with a folded corner, a header and lines."""
    width, height, fold = 92.0, 118.0, 22.0
    x0, x1 = centre_x - width / 2, centre_x + width / 2
    y0, y1 = top, top + height
    pivot = (centre_x, y1)

    def place(shape):
        return at.shape(transformed(shape, angle=angle, pivot=pivot))
    outline = [(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)]
    border = 2.5
    inner = [(x0 + border, y0 + border), (x1 - fold - border * 0.4, y0 + border),
             (x1 - border, y0 + fold + border * 0.4), (x1 - border, y1),
             (x0 + border, y1)]
    canvas.fill(place(rounded_polygon(outline, 5)), hex_colour(SHEET_EDGE))
    paper = mix(hex_colour("#FFFFFF"), hex_colour("#DCE6F0"), shade)
    canvas.fill(place(rounded_polygon(inner, 3.5)), paper)
    corner = [(x1 - fold, y0 + 1), (x1 - fold, y0 + fold - 3),
              (x1 - fold + 3, y0 + fold), (x1 - 1, y0 + fold)]
    canvas.fill(place(rounded_polygon(corner, 2.5)), hex_colour("#C9D6E3"))
    if header:
        canvas.fill(place(rounded_rect(x0 + 12, y0 + 14, x1 - fold - 8, y0 + 30, 3)),
                    hex_colour(header))
    for i in range(lines):
        y = y0 + 44 + i * 15
        right = x1 - 12 - (24 if i % 3 == 2 else 0)
        canvas.fill(place(rounded_rect(x0 + 12, y, right, y + 7, 3.5)),
                    hex_colour(SHEET_LINE))


def draw_carton(canvas, at, sheets):
    # Back flap, standing up behind the sheets.
    canvas.fill(at.shape(rounded_polygon(
        [(58, 114), (198, 114), (188, 90), (68, 90)], 3)),
        linear_gradient(at.point(0, 90), at.point(0, 114),
                        [(0, hex_colour(CARTON_DARK)), (1, hex_colour(CARTON_SHADE))]))
    # Inside of the carton.
    canvas.fill(at.shape(polygon((58, 112), (198, 112), (216, 138), (40, 138))),
                linear_gradient(at.point(0, 112), at.point(0, 138),
                                [(0, hex_colour(INSIDE_DARK)), (1, hex_colour(INSIDE))]))
    for sheet in sheets:
        draw_sheet(canvas, at, **sheet)
    # Side flaps, folded outwards; the light falls from the left.
    canvas.fill(at.shape(rounded_polygon([(41, 138), (58, 112), (30, 80), (10, 110)], 3)),
                linear_gradient(at.point(4, 0), at.point(58, 0),
                                [(0, hex_colour(CARTON_LIGHT)), (1, hex_colour(CARTON))]))
    canvas.fill(at.shape(rounded_polygon([(215, 138), (198, 112), (226, 80), (246, 110)], 3)),
                linear_gradient(at.point(198, 0), at.point(252, 0),
                                [(0, hex_colour(CARTON_DARK)), (1, hex_colour(CARTON_SHADE))]))
    # Front of the carton.
    canvas.fill(at.shape(rounded_polygon([(40, 136), (216, 136), (216, 234), (40, 234)], 7)),
                linear_gradient(at.point(0, 136), at.point(0, 234),
                                [(0, hex_colour(CARTON_LIGHT)), (1, hex_colour(CARTON_DARK))]))
    # Packing tape across the front.
    canvas.fill(at.shape(rect(112, 160, 144, 234)), hex_colour("#FFFFFF"), 0.22)
    # Front flap, folded down towards the viewer.
    front_flap = rounded_polygon([(40, 136), (216, 136), (224, 162), (32, 162)], 3)
    canvas.shadow(at.shape(front_flap), max(1, int(3 * at.scale)), hex_colour("#5A3208"),
                  0.45, dy=3 * at.scale)
    canvas.fill(at.shape(front_flap), linear_gradient(
        at.point(0, 136), at.point(0, 162),
        [(0, hex_colour(CARTON)), (1, hex_colour(CARTON_LIGHT))]))
    canvas.fill(at.shape(polygon((111, 136), (145, 136), (146, 162), (110, 162))),
                hex_colour("#FFFFFF"), 0.22)


def draw_motif(canvas, at):
    draw_carton(canvas, at, [
        dict(centre_x=104, top=24, angle=-9, header=None, lines=5, shade=0.25),
        dict(centre_x=146, top=16, angle=7, header=TEAL, lines=5, shade=0.0),
    ])


# --------------------------------------------------------------------------
# A tiny geometric lettering for the product name (only "zqp8" is needed).
# Units: x-height 1, baseline at y = 1, y grows downwards.
# --------------------------------------------------------------------------

def glyph_strokes(char, w):
    bowl_rx, bowl_ry = 0.45 - w / 2, 0.5 - w / 2
    if char == "z":
        return 0.8, [[(w / 2, w / 2), (0.8 - w / 2, w / 2), (w / 2, 1 - w / 2),
                      (0.8 - w / 2, 1 - w / 2)]], []
    if char == "p":
        return 0.92, [[(w / 2, w / 2), (w / 2, 1.42)]], [(0.47, 0.5, bowl_rx, bowl_ry)]
    if char == "q":
        return 0.92, [[(0.92 - w / 2, w / 2), (0.92 - w / 2, 1.42)]], \
            [(0.45, 0.5, bowl_rx, bowl_ry)]
    if char == "8":
        return 0.84, [], [(0.42, 0.02, 0.32 - w / 2, 0.32 - w / 2),
                          (0.42, 0.64, 0.42 - w / 2, 0.36 - w / 2)]
    raise ValueError("no glyph for %r" % char)


def lettering(text, x, baseline, size, weight, tracking=0.22):
    """Shape of `text` with x-height `size` px, left edge `x`."""
    w = weight / size
    shape, pen = [], 0.0
    for char in text:
        advance, strokes, bowls = glyph_strokes(char, w)
        pieces = []
        for points in strokes:
            pieces += stroke(points, w, round_caps=False)
        for cx, cy, rx, ry in bowls:
            pieces += ring(cx, cy, rx, ry, w)
        shape += transformed(pieces, dx=pen)
        pen += advance + tracking
    return transformed(shape, size, x, baseline - size)


def lettering_width(text, size, weight, tracking=0.22):
    w = weight / size
    advances = [glyph_strokes(c, w)[0] for c in text]
    return (sum(advances) + tracking * (len(text) - 1)) * size


# --------------------------------------------------------------------------
# The pictures
# --------------------------------------------------------------------------

def banner():
    width, height = 158, 286
    canvas = Canvas(width, height)
    canvas.fill(rect(0, 0, width, height), linear_gradient(
        (0, 0), (70, height),
        [(0.0, hex_colour(NAVY)), (0.55, hex_colour("#0C4A78")), (1.0, hex_colour(TEAL))]))
    canvas.fill(rect(0, 0, width, height), radial_gradient(
        (79, 150), 110, [(0.0, hex_colour("#5FD0D8", 0.28)), (1.0, hex_colour("#5FD0D8", 0.0))],
        squash=1.15))
    draw_lattice(canvas)
    at = Placement(0.52, 79 - 128 * 0.52, 78)
    canvas.shadow(ellipse(79, at.point(0, 234)[1] + 1, 54, 6), 2, hex_colour("#021A33"), 0.55)
    draw_motif(canvas, at)
    size, weight = 8.0, 1.45
    text_width = lettering_width("zqp8", size, weight)
    canvas.fill(lettering("zqp8", (width - text_width) / 2, 264, size, weight),
                hex_colour("#FFFFFF"), 0.78)
    return canvas


def draw_lattice(canvas):
    """A faint triangular grid, strongest at the top and fading out downwards."""
    lines = []
    spacing = 22.0
    slope = math.tan(math.radians(30))
    for k in range(-20, 21):
        offset = k * spacing / math.cos(math.radians(30))
        lines += stroke([(-10, offset - 10 * slope), (170, offset + 170 * slope)], 0.7, False)
        lines += stroke([(-10, offset + 170 * slope), (170, offset - 10 * slope)], 0.7, False)
    fade = linear_gradient((0, 0), (0, 200),
                           [(0.0, hex_colour("#FFFFFF", 0.07)), (1.0, hex_colour("#FFFFFF", 0.0))])
    canvas.fill(lines, fade)


def icon():
    canvas = Canvas(256, 256)
    at = Placement(1.0, 0, 10)
    canvas.shadow(ellipse(128, 246, 104, 7), 3, hex_colour("#000000"), 0.28)
    draw_motif(canvas, at)
    return canvas


def round_badge(size, top, bottom, rim):
    canvas = Canvas(size, size)
    c, r = size / 2.0, size / 2.0 - size * 0.035
    canvas.shadow(circle(c, c + size * 0.012, r), max(1, int(size / 90)),
                  hex_colour("#000000"), 0.25)
    canvas.fill(circle(c, c, r), hex_colour(rim))
    canvas.fill(circle(c, c, r - size * 0.018), linear_gradient(
        (0, c - r), (0, c + r), [(0, hex_colour(top)), (1, hex_colour(bottom))]))
    canvas.fill(ellipse(c, c - r * 0.52, r * 0.68, r * 0.36), linear_gradient(
        (0, c - r), (0, c - r * 0.1),
        [(0, hex_colour("#FFFFFF", 0.24)), (1, hex_colour("#FFFFFF", 0.0))]))
    return canvas, c, r


def error_picture():
    canvas, c, r = round_badge(125, "#F0595B", "#C42126", "#A3181C")
    arm, width = r * 0.40, r * 0.23
    cross = (stroke([(c - arm, c - arm), (c + arm, c + arm)], width)
             + stroke([(c - arm, c + arm), (c + arm, c - arm)], width))
    canvas.shadow(cross, 1, hex_colour("#6B0A0D"), 0.35, dy=1.2)
    canvas.fill(cross, hex_colour("#FFFFFF"))
    return canvas


def question_picture():
    canvas, c, r = round_badge(256, "#4A9BF0", "#175DBE", "#124C9E")
    bowl, width = r * 0.30, r * 0.19
    hook_end = math.radians(380)
    hook = arc_points(0, 0, bowl, bowl, math.radians(195), hook_end)
    end = hook[-1]
    # Leave the hook along its own tangent, then drop vertically into the stem.
    lead = bowl * 0.55
    handle = (end[0] - math.sin(hook_end) * lead, end[1] + math.cos(hook_end) * lead)
    path = hook + cubic(end, handle, (0, bowl * 0.95), (0, bowl * 1.35))[1:]
    path.append((0, bowl * 1.6))
    mark = stroke(path, width) + circle(0, bowl * 2.45, width * 0.64)
    x0, y0, x1, y1 = bounds(mark)
    mark = transformed(mark, dx=c - (x0 + x1) / 2, dy=c - (y0 + y1) / 2)
    canvas.shadow(mark, 2, hex_colour("#0A2F66"), 0.35, dy=2.0)
    canvas.fill(mark, hex_colour("#FFFFFF"))
    return canvas


# --------------------------------------------------------------------------
# Output
# --------------------------------------------------------------------------

def save_banner(canvas):
    pixels = canvas.rgba_bytes()
    write_png(os.path.join(HERE, "banner.png"), canvas.width, canvas.height, pixels, False)
    palette, indices = quantise(pixels, canvas.width, 256)
    write_xpm(os.path.join(HERE, "banner.xpm"), "banner_xpm",
              canvas.width, canvas.height, palette, indices)
    write_bmp(os.path.join(HERE, "banner.bmp"), canvas.width, canvas.height, palette, indices)


def save_icon(canvas):
    pixels = canvas.rgba_bytes()
    write_png(os.path.join(HERE, "icon.png"), canvas.width, canvas.height, pixels, True)
    # XPM knows only opaque and transparent pixels; one code is kept for None.
    palette, indices = quantise(pixels, canvas.width, 210)
    write_xpm(os.path.join(HERE, "icon.xpm"), "icon_xpm",
              canvas.width, canvas.height, palette, indices)


def save_rgba(canvas, name):
    write_png(os.path.join(HERE, name), canvas.width, canvas.height,
              canvas.rgba_bytes(), True)


def main():
    save_banner(banner())
    save_icon(icon())
    save_rgba(error_picture(), "error.png")
    save_rgba(question_picture(), "question.png")


if __name__ == "__main__":
    main()
