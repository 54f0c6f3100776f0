"""Pictures of windows: X server captures (the screen file, GetImage replies), the program's own PNG renderings, and how far
two of them differ. Plain Python, so the tier needs no imaging library."""

import struct
import zlib


class Image:
    """Width, height and rows of RGB bytes."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    def crop(self, x, y, w, h):
        return Image(w, h, [bytes(r[3 * x:3 * (x + w)]) for r in self.rows[y:y + h]])


def _rgb_rows(data, start, width, height, bytes_per_line, bits_per_pixel, masks, little_endian):
    step = bits_per_pixel // 8
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    endian = "little" if little_endian else "big"
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        if step == 4 and little_endian and shifts == [16, 8, 0]:
            # The usual 32-bit BGRX layout: drop every fourth byte, swap B and R.
            out = bytearray(width * 3)
            out[0::3], out[1::3], out[2::3] = line[2::4], line[1::4], line[0::4]
        else:
            out = bytearray()
            for x in range(width):
                v = int.from_bytes(line[x * step:(x + 1) * step], endian)
                out += bytes(((v & m) >> s) & 0xFF for m, s in zip(masks, shifts))
        rows.append(bytes(out))
    return Image(width, height, rows)


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    header_size, _, fmt, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if fmt != 2 or bits_per_pixel not in (24, 32) or depth < 24:
        raise ValueError(f"unsupported capture: format {fmt}, depth {depth}, {bits_per_pixel} bpp")
    return _rgb_rows(data, header_size + 12 * ncolors, width, height, bytes_per_line, bits_per_pixel, masks,
                     byte_order == 0)


def from_ximage(data, width, height, bytes_per_line, bits_per_pixel, depth, masks, little_endian):
    """A ZPixmap image as the server's GetImage reply gave it (through Xlib)."""
    if bits_per_pixel not in (24, 32) or depth < 24:
        raise ValueError(f"unsupported capture: depth {depth}, {bits_per_pixel} bpp")
    return _rgb_rows(data, 0, width, height, bytes_per_line, bits_per_pixel, masks, little_endian)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, bit_depth, color_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if bit_depth != 8 or color_type not in (2, 6) or interlace:
                raise ValueError(f"unsupported PNG: depth {bit_depth}, colour type {color_type}")
            channels = 3 if color_type == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                up_left = prev[i - channels] if i >= channels else 0
                line[i] = (line[i] + _paeth(left, prev[i], up_left)) & 0xFF
        prev = line
        if channels == 4:
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[0::4], line[1::4], line[2::4]
            line = rgb
        rows.append(bytes(line))
    return Image(width, height, rows)


def write_png(image, path):
    raw = b"".join(b"\0" + r for r in image.rows)
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def differing_share(a, b, tolerance=48):
    """The share of pixels whose colours differ by more than the tolerance in some channel; images
    of different sizes differ wholly."""
    if (a.width, a.height) != (b.width, b.height):
        return 1.0
    differing = 0
    for ra, rb in zip(a.rows, b.rows):
        if ra == rb:
            continue
        for x in range(a.width):
            i = 3 * x
            if (abs(ra[i] - rb[i]) > tolerance or abs(ra[i + 1] - rb[i + 1]) > tolerance
                    or abs(ra[i + 2] - rb[i + 2]) > tolerance):
                differing += 1
    return differing / float(a.width * a.height)
