// Parent tests that run a half of themselves in a child process: the parent must see that the child ran.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

TEST(ChildTests, ReportsCountOnlyTestsThatRanToTheEnd) {
    const std::string ran = "<testcase name=\"A\" status=\"run\" result=\"completed\" classname=\"S\" />\n";
    const std::string failed = "<testcase name=\"B\" status=\"run\" result=\"completed\" classname=\"S\">\n"
                               "<failure message=\"x\" type=\"\"><![CDATA[x]]></failure>\n</testcase>\n";
    const std::string skipped = "<testcase name=\"C\" status=\"run\" result=\"skipped\" classname=\"S\">\n"
                                "<skipped message=\"y\"><![CDATA[y]]></skipped>\n</testcase>\n";
    const std::string notRun = "<testcase name=\"D\" status=\"notrun\" result=\"suppressed\" classname=\"S\" />\n";
    struct Case {
        std::string xml;
        int completed, failed;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"<testsuites tests=\"0\" failures=\"0\">\n</testsuites>\n", 0, 0},
        {ran, 1, 0},
        {failed, 1, 1},
        {skipped, 0, 0},
        {notRun, 0, 0},
        {failed + ran + skipped + notRun + ran, 3, 1},
    };
    for (const Case& c : cases) {
        qxtest::ChildReport report = qxtest::readChildReport(c.xml);
        EXPECT_EQ(report.completed, c.completed) << c.xml;
        EXPECT_EQ(report.failed, c.failed) << c.xml;
    }
}

TEST(ChildTests, OnlyAChildThatRanAndPassedCounts) {
    EXPECT_TRUE(qxtest::childTestsPass(L"ChildTestsChild.DISABLED_RunsOnlyAsAChild", 1));
    // A filter that matches nothing exits with 0 too: that was a pass before.
    EXPECT_FALSE(qxtest::childTestsPass(L"ChildTestsChild.DISABLED_Renamed", 1));
    EXPECT_FALSE(qxtest::childTestsPass(L"ChildTestsChild.DISABLED_Skips", 1));
    EXPECT_FALSE(qxtest::childTestsPass(L"ChildTestsChild.DISABLED_Fails", 1));
    EXPECT_FALSE(qxtest::childTestsPass(L"ChildTestsChild.DISABLED_RunsOnlyAsAChild", 2)) << "one test too few";
}

// The child halves of the test above, run only by it.
TEST(ChildTestsChild, DISABLED_RunsOnlyAsAChild) {
    EXPECT_TRUE(GTEST_FLAG_GET(also_run_disabled_tests)) << "started as a child, with disabled tests on";
}

TEST(ChildTestsChild, DISABLED_Skips) { GTEST_SKIP() << "a child that skips has not shown anything"; }

TEST(ChildTestsChild, DISABLED_Fails) { ADD_FAILURE() << "the failing child of ChildTests.OnlyAChildThatRanAndPassedCounts"; }

}  // namespace
