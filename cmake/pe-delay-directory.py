"""Fills in the delay-import directory of a linked PE file from its link map.

The linker of this toolchain (GNU ld 2.40) lays out the delay-import descriptors that dlltool's
delay-import libraries bring (section .text$2, sorted together) but leaves the header's
delay-import directory empty, so neither the program itself nor any tool can find them. The
descriptors are located through the link map and checked to be one array ending in the zeroed
entry that app/DllSearchPath.cpp places right after them (section .text$2z).
usage: pe-delay-directory.py EXE MAP
"""

import array
import re
import struct
import sys

DESCRIPTOR = 32
DELAY_IMPORT = 13
END_SYMBOL = "qx_delay_import_table_end"


def fail(message):
    sys.exit("pe-delay-directory: " + message)


def checksum(data, field):
    """The PE image checksum: 16-bit one's-complement sum of the file (its own field as zero) plus the length."""
    padded = bytes(data[:field]) + b"\0\0\0\0" + bytes(data[field + 4:])
    if len(padded) % 2:
        padded += b"\0"
    words = array.array("H")
    words.frombytes(padded)
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(exe_path, map_path):
    addresses, end = [], None
    with open(map_path) as link_map:
        for line in link_map:
            match = re.match(r"\s+0x([0-9a-fA-F]+)\s+(\S+)\s*$", line)
            if not match:
                continue
            address, name = int(match.group(1), 16), match.group(2)
            if name.lstrip("_").startswith("DELAY_IMPORT_DESCRIPTOR_"):
                addresses.append(address)
            elif name.lstrip("_") == END_SYMBOL:
                end = address
    with open(exe_path, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    image_base = struct.unpack_from("<I" if magic == 0x10B else "<Q", data, opt + (28 if magic == 0x10B else 24))[0]
    # The linker writes the image checksum: it is checked here and written again after the change.
    checksum_field = opt + 64
    old_checksum = struct.unpack_from("<I", data, checksum_field)[0]
    if old_checksum not in (0, checksum(data, checksum_field)):
        fail("the image checksum does not match the file")
    directory = opt + (96 if magic == 0x10B else 112) + 8 * DELAY_IMPORT
    if not addresses:
        struct.pack_into("<II", data, directory, 0, 0)
    else:
        addresses.sort()
        first = addresses[0]
        if addresses != [first + DESCRIPTOR * i for i in range(len(addresses))]:
            fail("the delay-import descriptors are not one array")
        if end != first + DESCRIPTOR * len(addresses):
            fail("the end entry %s does not follow the descriptors" % END_SYMBOL)
        struct.pack_into("<II", data, directory, first - image_base, DESCRIPTOR * (len(addresses) + 1))
    if old_checksum:
        struct.pack_into("<I", data, checksum_field, checksum(data, checksum_field))
    with open(exe_path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail(__doc__)
    main(sys.argv[1], sys.argv[2])
