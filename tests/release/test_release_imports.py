"""Checks what the executables import: only DLLs that Windows always takes from the system folder
are imported the ordinary way; everything else is delay-imported, and the 32-bit table is right."""

import os
import struct
import unittest

from test_release_binary import PeImage

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Known DLLs of Windows 7 and every later version (and of their 32-bit WOW64 lists): the loader
# maps these from the system folder whatever lies next to the executable. Anything else would be
# looked for first in the folder the browser saved the installer in.
ALLOWED_STATIC = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
                  "oleaut32.dll", "shlwapi.dll", "ws2_32.dll", "msvcrt.dll"}
# What the product needs beyond those today; they must arrive through the delay-import table.
NEEDED_DELAYED = {"wininet.dll", "iphlpapi.dll", "crypt32.dll", "bcrypt.dll", "gdiplus.dll", "comctl32.dll"}


def image(arch):
    path = os.path.join(ROOT, "build", arch, "QXDownloader.exe")
    return PeImage(path)


class ImportsTest(unittest.TestCase):
    def loads_its_slot(self, pe, thunk, slot):
        """Whether the code at thunk (an address) hands its slot's address to the loader and jumps
        on: "mov eax, slot" (i686) or "lea rax, [rip + slot]" (x86_64), then "jmp"."""
        at = pe.offset(thunk - pe.image_base)
        code = pe.data[at:at + 12]
        if pe.magic == 0x10B:
            return code[0] == 0xB8 and struct.unpack_from("<I", code, 1)[0] == slot and code[5] == 0xE9
        return (code[:3] == b"\x48\x8d\x05" and thunk + 7 + struct.unpack_from("<i", code, 3)[0] == slot
                and code[7] == 0xE9)

    def delayed(self, pe):
        """{dll name (lower case): [function names]} of the delay-import table, with its checks."""
        found = {}
        width = 4 if pe.magic == 0x10B else 8
        for attributes, name, module_rva, address_rva, name_rva in pe.delay_descriptors():
            self.assertEqual(attributes & 1, 1, "%s: addresses are image-relative" % name)
            self.assertTrue(0 < module_rva < pe.image_size and 0 < address_rva < pe.image_size, name)
            functions = pe.names(name_rva)
            thunks = pe.thunks(address_rva)
            self.assertEqual(len(thunks), len(functions), "%s: one address slot per function" % name)
            for i, thunk in enumerate(thunks):
                # Until the DLL is loaded each slot points at the thunk that loads it, which must
                # name that very slot: this is where the two architectures differ.
                slot = pe.image_base + address_rva + width * i
                self.assertTrue(self.loads_its_slot(pe, thunk, slot), "%s: %s" % (name, functions[i]))
            found[name.lower()] = functions
        return found

    def test_each_build_imports_only_known_dlls_the_ordinary_way(self):
        for arch in ("i686", "x86_64"):
            with self.subTest(arch=arch):
                pe = image(arch)
                static = set(pe.imports())
                self.assertLessEqual(static, ALLOWED_STATIC, "ordinary imports outside the known DLLs")
                delayed = self.delayed(pe)
                self.assertLessEqual(NEEDED_DELAYED, set(delayed), "DLLs the product needs")
                self.assertFalse(static & set(delayed), "a DLL in both tables")

    def test_the_32_bit_delay_imports_name_what_the_tested_64_bit_twin_loads(self):
        # The x86_64 twin runs under Wine, so its table is known to resolve. The i686 one comes from
        # definitions with "@n" decorations that must not reach the names looked up at run time.
        release, twin = self.delayed(image("i686")), self.delayed(image("x86_64"))
        self.assertEqual(set(release), set(twin))
        for dll, functions in release.items():
            self.assertEqual(sorted(functions), sorted(twin[dll]), dll)
            for function in functions:
                self.assertNotIn("@", function, dll)


if __name__ == "__main__":
    unittest.main()
