"""The wrapper that runs each test program under Wine for CTest: one more start after a start that Wine
failed, said in the output and recorded for the end of the run, where CTest would not show it; a pass
only with the test framework's closing line."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WRAPPER = os.path.join(ROOT, "scripts", "wine-test-run.sh")

# Stands in for wine: each start takes the next step of FAKE_WINE_PLAN, "silent:N" (prints nothing,
# exits N), "refused:N" (prints Wine's own message that it could not start the program, exits N),
# "prints:N" (the program begins its tests, printing its arguments, and stops, exits N), "passes:N" or
# "fails:N" (begins, then prints GoogleTest's closing lines for a pass or a failure, exits N), and counts
# itself in FAKE_WINE_STARTS.
FAKE_WINE = """#!/usr/bin/env bash
n=$(($(cat "$FAKE_WINE_STARTS" 2>/dev/null || echo 0) + 1))
echo "$n" >"$FAKE_WINE_STARTS"
step=$(echo "$FAKE_WINE_PLAN" | cut -d' ' -f"$n")
begin() { echo "Running main() from fake: $*"; }
ran() { echo "[==========] 1 test from 1 test suite ran. (1 ms total)"; }
case "$step" in
  silent:*) exit "${step#silent:}" ;;
  refused:*) echo "ShellExecuteEx failed: Internal error."; exit "${step#refused:}" ;;
  prints:*) begin "$@"; exit "${step#prints:}" ;;
  passes:*) begin "$@"; ran; echo "[  PASSED  ] 1 test."; exit "${step#passes:}" ;;
  fails:*) begin "$@"; ran; echo "[  PASSED  ] 0 tests."; echo "[  FAILED  ] 1 test, listed below:"; exit "${step#fails:}" ;;
esac
exit 99
"""


class WineTestRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        bin_dir = os.path.join(self.dir.name, "bin")
        os.mkdir(bin_dir)
        wine = os.path.join(bin_dir, "wine")
        with open(wine, "w") as f:
            f.write(FAKE_WINE)
        os.chmod(wine, 0o755)
        self.starts = os.path.join(self.dir.name, "starts")
        self.record = os.path.join(self.dir.name, "restarts.txt")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], FAKE_WINE_STARTS=self.starts,
                        QX_TEST_RESTARTS=self.record)

    def tearDown(self):
        self.dir.cleanup()

    def run_wrapper(self, plan, env=None):
        env = dict(env or self.env, FAKE_WINE_PLAN=plan)
        done = subprocess.run([WRAPPER, "qx_tests.exe", "--gtest_filter=Suite.Name"], env=env,
                              capture_output=True, text=True, timeout=60)
        with open(self.starts) as f:
            starts = int(f.read())
        record = ""
        if os.path.exists(self.record):
            with open(self.record) as f:
                record = f.read()
        return done.returncode, done.stdout, starts, record

    def test_a_silent_failure_is_started_again_and_recorded_even_when_it_then_passes(self):
        rc, out, starts, record = self.run_wrapper("silent:1 passes:0")
        self.assertEqual((rc, starts), (0, 2))
        self.assertIn("starting it again", out)
        self.assertIn("Running main() from fake: qx_tests.exe --gtest_filter=Suite.Name", out)
        self.assertEqual(record.count("\n"), 1, record)
        self.assertIn("qx_tests.exe --gtest_filter=Suite.Name", record)
        self.assertIn("wine exited with 1", record)
        self.assertIn("exit code 0", record)

    def test_a_start_that_wine_refused_with_a_message_is_started_again(self):
        rc, out, starts, record = self.run_wrapper("refused:1 passes:0")
        self.assertEqual((rc, starts), (0, 2))
        self.assertIn("before the program began its tests", record)

    def test_a_second_silent_failure_fails_with_its_code(self):
        rc, out, starts, record = self.run_wrapper("silent:1 silent:3")
        self.assertEqual((rc, starts), (3, 2))
        self.assertIn("exit code 3", record)

    def test_a_program_that_began_its_tests_runs_once_and_passes_only_with_the_closing_line(self):
        # 0 without the closing line: the program ended early (under Wine even a stack overflow can end with 0).
        for plan, code, early in (("prints:1", 1, False), ("passes:0", 0, False), ("prints:0", 1, True),
                                  ("silent:0", 1, True)):
            with self.subTest(plan=plan):
                if os.path.exists(self.starts):
                    os.remove(self.starts)
                rc, out, starts, record = self.run_wrapper(plan)
                self.assertEqual((rc, starts, record), (code, 1, ""))
                self.assertNotIn("starting it again", out)
                self.assertEqual("before its tests had run to the end" in out, early, out)

    def test_a_listing_of_the_tests_needs_no_closing_line(self):
        env = dict(self.env, FAKE_WINE_PLAN="prints:0")
        done = subprocess.run([WRAPPER, "qx_tests.exe", "--gtest_list_tests"], env=env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_a_signal_after_the_tests_passed_is_started_again_and_recorded(self):
        rc, out, starts, record = self.run_wrapper("passes:139 passes:0")
        self.assertEqual((rc, starts), (0, 2))
        self.assertIn("killed by signal 11 after the tests passed", out)
        self.assertIn("killed by signal 11", record)
        self.assertIn("exit code 0", record)

    def test_a_signal_after_a_failure_or_an_ordinary_failing_code_is_not_started_again(self):
        for plan, code in (("fails:139 passes:0", 139), ("passes:1 passes:0", 1), ("prints:139 passes:0", 139)):
            with self.subTest(plan=plan):
                if os.path.exists(self.starts):
                    os.remove(self.starts)
                rc, out, starts, record = self.run_wrapper(plan)
                self.assertEqual((rc, starts, record), (code, 1, ""))

    def test_without_a_record_file_the_restart_is_still_said(self):
        env = {k: v for k, v in self.env.items() if k != "QX_TEST_RESTARTS"}
        rc, out, starts, record = self.run_wrapper("silent:1 passes:0", env)
        self.assertEqual((rc, starts, record), (0, 2, ""))
        self.assertIn("starting it again", out)


if __name__ == "__main__":
    unittest.main()
