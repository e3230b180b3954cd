"""Checks that the release binary carries none of the facilities the tests steer the product with."""

import os
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Names that only test builds may read: any program of the user can set an environment variable.
TEST_ONLY_NAMES = ["QX_SERVICE_BASE"]


def contains(data, text):
    return text.encode("ascii") in data or text.encode("utf-16-le") in data


def read(arch):
    path = os.path.join(ROOT, "build", arch, "QXDownloader.exe")
    with open(path, "rb") as f:
        return f.read()


class TestFacilitiesTest(unittest.TestCase):
    def test_release_binary_has_no_test_facility(self):
        data = read("i686")
        for name in TEST_ONLY_NAMES:
            self.assertFalse(contains(data, name), name)

    def test_tested_twin_has_them_so_the_check_above_can_see_them(self):
        data = read("x86_64")
        for name in TEST_ONLY_NAMES:
            self.assertTrue(contains(data, name), name)


if __name__ == "__main__":
    unittest.main()
