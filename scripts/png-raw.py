"""Rewrites the PNG files of a folder with unfiltered, uncompressed pixel rows where that packs smaller.

The skin archive is packed in solid LZMA2 blocks (scripts/pack-skin.sh). LZMA gains almost nothing on data
that deflate has already compressed, while plain pixel rows of flat interface images compress far
better. But the product decodes a block as a whole and keeps it in memory, so every byte stored
plain costs memory: a file is rewritten only when that takes at least one byte off the packed
archive for every RATIO bytes it adds to the block. The pixels, and every other chunk, stay as they
are; GDI+ reads such files like any other PNG.
usage: png-raw.py FOLDER
"""

import lzma
import os
import struct
import sys
import zlib

RATIO = 200
SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}  # colour type -> samples per pixel (palette files are left alone)


def chunks(data):
    at = len(SIGNATURE)
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        yield data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfiltered(filtered, height, stride, bpp):
    """The image rows with every row's filter undone, each row led by filter type 0."""
    out = bytearray()
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = filtered[at]
        row = bytearray(filtered[at + 1:at + 1 + stride])
        at += 1 + stride
        if kind == 1:
            for x in range(bpp, stride):
                row[x] = (row[x] + row[x - bpp]) & 0xFF
        elif kind == 2:
            for x in range(stride):
                row[x] = (row[x] + previous[x]) & 0xFF
        elif kind == 3:
            for x in range(stride):
                left = row[x - bpp] if x >= bpp else 0
                row[x] = (row[x] + ((left + previous[x]) >> 1)) & 0xFF
        elif kind == 4:
            for x in range(stride):
                left = row[x - bpp] if x >= bpp else 0
                upper_left = previous[x - bpp] if x >= bpp else 0
                row[x] = (row[x] + paeth(left, previous[x], upper_left)) & 0xFF
        elif kind != 0:
            raise ValueError("unknown filter type %d" % kind)
        out += b"\0" + row
        previous = row
    return bytes(out)


def packed(data):
    return len(lzma.compress(data, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA2, "preset": 9}]))


def plain_variant(data):
    """The file with plain pixel rows, or None when its kind is not handled."""
    if not data.startswith(SIGNATURE):
        return None
    parts = list(chunks(data))
    if not parts or parts[0][0] != b"IHDR":
        return None
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", parts[0][1])
    if depth not in (8, 16) or colour not in CHANNELS or interlace != 0:
        return None
    bpp = CHANNELS[colour] * depth // 8
    rows = unfiltered(zlib.decompress(b"".join(body for kind, body in parts if kind == b"IDAT")), height, width * bpp, bpp)
    out = bytearray(SIGNATURE)
    written = False
    for kind, body in parts:
        if kind != b"IDAT":
            out += chunk(kind, body)
        elif not written:
            out += chunk(b"IDAT", zlib.compress(rows, 0))
            written = True
    return bytes(out)


def main(folder):
    for root, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            if not name.lower().endswith(".png"):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                data = f.read()
            plain = plain_variant(data)
            if plain is None:
                continue
            if (packed(data) - packed(plain)) * RATIO >= len(plain) - len(data):
                with open(path, "wb") as f:
                    f.write(plain)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
