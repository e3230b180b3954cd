"""Checks the built release and test executables as Windows will read them: header, subsystem, resources."""

import os
import struct
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeImage:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        assert self.data[pe:pe + 4] == b"PE\0\0"
        self.machine, sections, _, _, _, opt_size, self.characteristics = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", self.data, opt)[0]
        self.subsystem = struct.unpack_from("<H", self.data, opt + 68)[0]
        self.image_base = struct.unpack_from("<I" if self.magic == 0x10B else "<Q", self.data,
                                             opt + (28 if self.magic == 0x10B else 24))[0]
        self.image_size = struct.unpack_from("<I", self.data, opt + 56)[0]
        dirs = opt + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", self.data, dirs + 8 * i) for i in range(16)]
        self.rsrc_rva = self.directories[2][0]
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            _, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva outside every section")

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def thunks(self, rva):
        """The entries of an import name or address table, up to its zero entry."""
        width, form = (4, "<I") if self.magic == 0x10B else (8, "<Q")
        at, entries = self.offset(rva), []
        while True:
            value = struct.unpack_from(form, self.data, at)[0]
            if value == 0:
                return entries
            entries.append(value)
            at += width

    def names(self, table_rva):
        ordinal_flag = 1 << (31 if self.magic == 0x10B else 63)
        return ["#%d" % (e & 0xFFFF) if e & ordinal_flag else self.text(e + 2) for e in self.thunks(table_rva)]

    def imports(self):
        """{dll name (lower case): [function names]} of the ordinary import table."""
        rva, _ = self.directories[1]
        found, at = {}, self.offset(rva) if rva else None
        while at is not None:
            lookup, _, _, name, address = struct.unpack_from("<IIIII", self.data, at)
            if name == 0:
                break
            found[self.text(name).lower()] = self.names(lookup or address)
            at += 20
        return found

    def delay_descriptors(self):
        """(attributes, dll name, module-handle rva, address-table rva, name-table rva) of each
        delay-import descriptor, up to the zero entry, which must lie inside the directory."""
        rva, size = self.directories[13]
        found = []
        if rva == 0:
            return found
        for at in range(self.offset(rva), self.offset(rva) + size, 32):
            fields = struct.unpack_from("<8I", self.data, at)
            if fields[1] == 0:
                assert fields == (0,) * 8, "the table ends with an all-zero entry"
                return found
            found.append((fields[0], self.text(fields[1]), fields[2], fields[3], fields[4]))
        raise AssertionError("the delay-import table has no end entry inside its directory")

    def resources(self):
        """Yields (type, id, bytes) of every resource, walking the three directory levels."""
        base = self.offset(self.rsrc_rva)

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield name, target

        for rtype, t in entries(base):
            for rid, n in entries(base + (t & 0x7FFFFFFF)):
                for _, leaf in entries(base + (n & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    yield rtype, rid, self.data[start:start + size]


class ReleaseBinaryTest(unittest.TestCase):
    def check(self, arch, machine, magic, manifest_arch):
        path = os.path.join(ROOT, "build", arch, "QXDownloader.exe")
        self.assertTrue(os.path.exists(path), path)
        image = PeImage(path)
        self.assertEqual(image.machine, machine)
        self.assertEqual(image.magic, magic)
        self.assertEqual(image.subsystem, 2, "a GUI program")
        res = {(t, i): body for t, i, body in image.resources()}
        manifest = res[(RT_MANIFEST, 1)].decode("utf-8")
        self.assertIn('<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>', manifest)
        self.assertIn(">true</dpiAware>", manifest)
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', manifest)
        self.assertIn('processorArchitecture="%s"' % manifest_arch, manifest)
        self.assertIn((RT_GROUP_ICON, 108), res)
        self.assertTrue(any(t == RT_ICON for t, _ in res))
        self.assertIn("26.04.01".encode("utf-16-le"), res[(RT_VERSION, 1)])

    def test_release_is_a_32_bit_gui_program_that_asks_for_administrator_rights(self):
        self.check("i686", 0x14C, 0x10B, "x86")

    def test_tested_twin_is_the_same_program_for_64_bit(self):
        self.check("x86_64", 0x8664, 0x20B, "amd64")


if __name__ == "__main__":
    unittest.main()
