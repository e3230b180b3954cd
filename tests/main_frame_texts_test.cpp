// The main window's numbers and texts: size texts, progress values and titles, in tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "ui/MainFrameTexts.h"

namespace {

// Compares the strings and bar values computed in the mainframe namespace with fixed expectations,
// without creating a window. The text and bar functions are fed rows of byte counts or positions,
// while the two progress types are stepped by repeated tick calls because they keep their place
// between calls.
constexpr int64_t kMiB = 1048576;

TEST(MainFrameTexts, TheDownloadSizeText) {
    struct Row {
        int64_t downloaded, total;
        const wchar_t* text;
    };
    // The unit changes at 1024 bytes and again at 1 MiB. The last row, 2047 MiB, is 2146435072
    // bytes, just under the signed 32-bit limit.
    const Row rows[] = {
        {1000, 450 * kMiB, L"B<c b8b8ba> / 450M</c>"},  // below 1 KiB: the unit alone
        {1023, 450 * kMiB, L"B<c b8b8ba> / 450M</c>"},
        {1024, 450 * kMiB, L"1KB<c b8b8ba> / 450M</c>"},
        {512 * 1024, 450 * kMiB, L"512KB<c b8b8ba> / 450M</c>"},
        {12 * kMiB, 450 * kMiB, L"12M<c b8b8ba> / 450M</c>"},
        {450 * kMiB, 450 * kMiB, L"450M<c b8b8ba> / 450M</c>"},
        {2047 * kMiB, 2047 * kMiB, L"2047M<c b8b8ba> / 2047M</c>"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(mainframe::downloadSizeText(row.downloaded, row.total), row.text) << row.downloaded;
    }
    EXPECT_EQ(mainframe::downloadBarValue(0), 3);
    // Values below 3 are raised to 3, so the bar is not empty at the start.
    EXPECT_EQ(mainframe::downloadBarValue(2), 3);
    EXPECT_EQ(mainframe::downloadBarValue(3), 3);
    EXPECT_EQ(mainframe::downloadBarValue(57), 57);
}

TEST(MainFrameTexts, TheSimulatedInstallProgressClimbsToNinetyNineAndStays) {
    mainframe::SimulatedProgress progress;
    std::vector<int> shown;
    for (int i = 0; i < 30; ++i) shown.push_back(progress.tick());
    // Steps of 5 give 19 values from 3 to 93, steps of 1 reach 99 at the 25th tick, and the last
    // five ticks repeat it.
    const std::vector<int> expected = {3,  8,  13, 18, 23, 28, 33, 38, 43, 48, 53, 58, 63, 68, 73,
                                       78, 83, 88, 93, 94, 95, 96, 97, 98, 99, 99, 99, 99, 99, 99};
    EXPECT_EQ(shown, expected);

    mainframe::SimulatedProgress handedOver;
    // With oneStep set before the first tick the start is still 3, but the next step is 1 instead
    // of 5.
    handedOver.oneStep = true;
    EXPECT_EQ(handedOver.tick(), 3);
    EXPECT_EQ(handedOver.tick(), 4);
    EXPECT_EQ(handedOver.tick(), 5);
}

TEST(MainFrameTexts, TheGamePage) {
    EXPECT_EQ(mainframe::gameDownloadStatus(1, 1), L"正在下载游戏 ...");
    EXPECT_EQ(mainframe::gameDownloadStatus(1, 2), L"正在下载游戏 ... (1/2)");
    EXPECT_EQ(mainframe::gameDownloadStatus(2, 2), L"正在下载游戏 ... (2/2)");
    struct Row {
        int64_t downloaded, total;
        const wchar_t* text;
    };
    // Unlike the emulator's download text, this one keeps a number below 1 KiB: 0 bytes read
    // "0KB". 1536 bytes are 1.5 KiB and read "1KB".
    const Row rows[] = {
        {0, 3 * kMiB, L"0KB<c b8b8ba> / 3M</c>"},
        {1536, 3 * kMiB, L"1KB<c b8b8ba> / 3M</c>"},
        {kMiB - 1, 3 * kMiB, L"1023KB<c b8b8ba> / 3M</c>"},
        {kMiB + kMiB / 2, 3 * kMiB, L"1M<c b8b8ba> / 3M</c>"},  // whole units, cut
    };
    for (const Row& row : rows) EXPECT_EQ(mainframe::gameSizeText(row.downloaded, row.total), row.text);
    // Zero stays 0 here, 1 and 2 are raised to 3, and 100 is held at 99.
    const int bars[][2] = {{0, 0}, {1, 3}, {2, 3}, {3, 3}, {50, 50}, {99, 99}, {100, 99}};
    for (const auto& bar : bars) EXPECT_EQ(mainframe::gameBarValue(bar[0]), bar[1]) << bar[0];

    mainframe::GameInstallProgress install;
    std::vector<int> shown;
    // tick sets this flag through its argument; the limit of 200 ends the loop if it never does.
    bool stop = false;
    while (!stop && shown.size() < 200) shown.push_back(install.tick(stop));
    // One value per tick from 3 to 98 makes 96, counting the value returned by the tick that sets
    // the flag.
    ASSERT_EQ(shown.size(), 96u);
    EXPECT_EQ(shown.front(), 3);
    EXPECT_EQ(shown[1], 4);
    EXPECT_EQ(shown.back(), 98);
}

TEST(MainFrameTexts, TheTitleCarriesTheVersionWhenThereIsOne) {
    EXPECT_EQ(mainframe::titleText(L""), L"青槐模拟器");
    EXPECT_EQ(mainframe::titleText(L"9.2.3.2"), L"青槐模拟器 9.2.3.2");
}

}  // namespace
