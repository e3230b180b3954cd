// Drive scores, the best drive, path validity and clean-up, on given drives and on Wine's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_drives.h"
#include "support/test_support.h"
#include "utility/disk.h"

namespace {

using helper::disk::DeviceAnswer;
using qxtest::FakeDrive;
using qxtest::FakeDrives;
using qxtest::drive;

// Takes the drive by value and hands the copy to the change, so a table row can adjust a drive
// within one expression.
template <typename Change>
FakeDrive with(FakeDrive d, Change change) {
    change(d);
    return d;
}

TEST(DiskRules, DriveScore) {
    // The ssd here is the answer expected from getDriveScore, not the drive's own property: the
    // exFAT row has an SSD, yet expects false.
    struct Row {
        const char* what;
        FakeDrive drive;
        double score;
        bool ssd;
    };
    // A boosted score is the free space times 1000: 17409 gives 17409000. The limit is compared in
    // whole megabytes, so 17408.5 counts as 17408 and stays unboosted, while the score itself
    // keeps the fraction.
    const Row rows[] = {
        {"hard disk: its free megabytes", drive(L"D:\\", 1000.5), 1000.5, false},
        {"SSD above 17408 MB is boosted", drive(L"D:\\", 17409, true), 17409000, true},
        {"SSD at exactly 17408 MB is not", drive(L"D:\\", 17408, true), 17408, true},
        {"whole megabytes count", drive(L"D:\\", 17408.5, true), 17408.5, true},
        {"FAT32 counts", drive(L"D:\\", 500, false, L"FAT32"), 500, false},
        {"exFAT scores 0 and is not asked about SSD", drive(L"D:\\", 50000, true, L"exFAT"), 0, false},
        {"FAT scores 0", drive(L"D:\\", 500, false, L"FAT"), 0, false},
        {"unreadable volume information still counts", drive(L"D:\\", 500, false, L""), 500, false},
        {"unreadable free space scores 0", with(drive(L"D:\\", 500, true), [](FakeDrive& d) { d.freeReadable = false; }),
         0, true},
        {"refused seek query: no SSD", with(drive(L"D:\\", 20000, true), [](FakeDrive& d) {
             d.seekAnswer = DeviceAnswer::QueryFailed;
         }),
         20000, false},
        {"device that cannot be opened: no SSD", with(drive(L"D:\\", 20000, true), [](FakeDrive& d) {
             d.seekAnswer = DeviceAnswer::NotOpened;
         }),
         20000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The object is not passed to the calls below; it stands in for the system's drives while
        // it is in scope, so each row starts with its own drive.
        FakeDrives drives({row.drive});
        // Starts as the opposite of the expected answer, so a call that leaves the flag unset
        // fails the row.
        bool ssd = !row.ssd;
        EXPECT_DOUBLE_EQ(helper::disk::getDriveScore(L"D:\\", ssd), row.score);
        EXPECT_EQ(ssd, row.ssd);
        // isSSD asks the device alone, so it is true for the exFAT row although the score call
        // reports no SSD there. It also takes the drive without its backslash.
        EXPECT_EQ(helper::disk::isSSD(L"D:"), row.drive.ssd && row.drive.seekAnswer == DeviceAnswer::Answered);
    }
}

TEST(DiskRules, FixedDrivesAndBestDrive) {
    // The returned change outlives this call, so it holds its own copy of t; the hotplug helper
    // copies its three arguments for the same reason.
    auto type = [](unsigned t) { return [t](FakeDrive& d) { d.type = t; }; };
    auto hotplug = [](DeviceAnswer answer, bool removable, bool hot) {
        return [=](FakeDrive& d) {
            d.hotplugAnswer = answer;
            d.removableMedia = removable;
            d.hotplug = hot;
        };
    };
    struct Row {
        const char* what;
        std::vector<FakeDrive> drives;
        std::vector<std::wstring> fixed;
        std::wstring best;
        bool ssd;
    };
    const Row rows[] = {
        {"no drives", {}, {}, L"", false},
        {"equal scores: the first listed wins", {drive(L"C:\\", 100), drive(L"D:\\", 100)}, {L"C:\\", L"D:\\"}, L"C:\\",
         false},
        {"more space wins", {drive(L"C:\\", 100), drive(L"D:\\", 100.01)}, {L"C:\\", L"D:\\"}, L"D:\\", false},
        {"a boosted SSD beats hard disks with fewer megabytes than its score",
         {drive(L"C:\\", 17408999), drive(L"D:\\", 17409, true)}, {L"C:\\", L"D:\\"}, L"D:\\", true},
        {"an SSD at 17408 MB competes with its free space",
         {drive(L"C:\\", 17409), drive(L"D:\\", 17408, true)}, {L"C:\\", L"D:\\"}, L"C:\\", false},
        {"an exFAT drive alone is still the best", {drive(L"E:\\", 90000, false, L"exFAT")}, {L"E:\\"}, L"E:\\", false},
        {"exFAT loses to any counted drive", {drive(L"E:\\", 90000, false, L"exFAT"), drive(L"F:\\", 1)},
         {L"E:\\", L"F:\\"}, L"F:\\", false},
        {"only fixed drives",
         {with(drive(L"A:\\", 1e6), type(DRIVE_REMOVABLE)), with(drive(L"B:\\", 1e6), type(DRIVE_REMOTE)),
          with(drive(L"R:\\", 1e6), type(DRIVE_CDROM)), with(drive(L"S:\\", 1e6), type(DRIVE_RAMDISK)),
          with(drive(L"U:\\", 1e6), type(DRIVE_UNKNOWN)), drive(L"C:\\", 10)},
         {L"C:\\"}, L"C:\\", false},
        {"hot-plug answers",
         {with(drive(L"C:\\", 1e6), hotplug(DeviceAnswer::Answered, true, false)),
          with(drive(L"D:\\", 1e6), hotplug(DeviceAnswer::Answered, false, true)),
          with(drive(L"E:\\", 1e6), hotplug(DeviceAnswer::QueryFailed, false, false)),
          with(drive(L"F:\\", 5), hotplug(DeviceAnswer::NotOpened, false, false)),
          with(drive(L"G:\\", 4), hotplug(DeviceAnswer::Answered, false, false))},
         {L"F:\\", L"G:\\"}, L"F:\\", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeDrives drives(row.drives);
        EXPECT_EQ(helper::disk::getFixedDrives(), row.fixed);
        // Set to the wrong answer first; with no drives the call must still write false.
        bool ssd = !row.ssd;
        EXPECT_EQ(helper::disk::getBestDrive(ssd), row.best);
        EXPECT_EQ(ssd, row.ssd);
    }
}

TEST(DiskRules, PathValidity) {
    // Three drives exist: D: with space, E: with none and F: with its free space unreadable. A
    // path on another letter, such as Q:, has no drive behind it.
    FakeDrives drives({drive(L"D:\\", 20000), drive(L"E:\\", 0),
                       with(drive(L"F:\\", 100), [](FakeDrive& d) { d.freeReadable = false; })});
    struct Row {
        std::wstring path;
        bool valid;
    };
    // Outer spaces and leading backslashes are dropped before the drive is looked for, so
    // \\D:\Games passes while \\server\share\x is left without a drive letter. Repeated separators
    // are accepted, but a folder name made only of spaces is not. A bare d: is enough, yet in
    // D:Games the missing separator after the colon makes the path invalid.
    const Row rows[] = {
        {L"D:\\", true},
        {L"d:", true},
        {L"D:\\Games\\tolmira\\QXPlayer9\\", true},
        {L"D:/Games//x\\\\\\y/", true},
        {L"\\\\D:\\Games", true},  // leading backslashes go
        {L"  D:\\Games  ", true},
        {L"D:\\\u6e38\u620f", true},
        {L"D:\\a\\ \\b", false},
        {L"D:\\a\\  \\", false},
        {L"D:\\a?b", false},
        {L"D:\\a:b", false},
        {L"D:\\a*", false},
        {L"D:\\a\"b", false},
        {L"D:\\<a>", false},
        {L"D:\\a|b", false},
        {L"E:\\Games", false},  // no free space
        {L"F:\\Games", false},  // free space unreadable
        {L"Q:\\Games", false},  // no such drive
        {L"", false},
        {L"D", false},
        {L"\\", false},
        {L"..\\Games", false},
        {L"\\\\server\\share\\x", false},
        {L"D:Games", false},
    };
    for (const Row& row : rows) EXPECT_EQ(helper::disk::isValidPath(row.path), row.valid) << row.path.size();
}

TEST(DiskRules, NormalizePath) {
    struct Row {
        std::wstring in, out;
    };
    // Slashes become backslashes, pairs are halved in a single pass, outer spaces go and one
    // closing backslash is ensured. Four backslashes therefore leave two, and a doubled one can
    // remain in the result. Blank input becomes empty and gets no backslash.
    const Row rows[] = {
        {L"D:/Games", L"D:\\Games\\"},
        {L"D:\\Games\\", L"D:\\Games\\"},
        {L"D:\\\\\\Games", L"D:\\\\Games\\"},  // one pass: three backslashes leave two
        {L"D:\\\\\\\\Games", L"D:\\\\Games\\"},
        {L"D://Games", L"D:\\Games\\"},
        {L"  D:\\My Games  ", L"D:\\My Games\\"},
        {L"   ", L""},
        {L"", L""},
    };
    for (const Row& row : rows) {
        std::wstring path = row.in;
        helper::disk::normalizePath(path);
        EXPECT_EQ(path, row.out);
    }
}

TEST(DiskRules, UsableFreeSpace) {
    // D: has a counted file system, E: is exFAT and F: has an empty name, which stands for an
    // unreadable one. Plain free space ignores the file system; usable free space is 0 on exFAT.
    FakeDrives drives({drive(L"D:\\", 4096.5), drive(L"E:\\", 4096.5, false, L"exFAT"), drive(L"F:\\", 300, false, L"")});
    EXPECT_DOUBLE_EQ(helper::disk::getFreeSpaceMB(L"D:\\x"), 4096.5);
    EXPECT_DOUBLE_EQ(helper::disk::getUsableFreeSpaceMB(L"D:\\x"), 4096.5);
    EXPECT_DOUBLE_EQ(helper::disk::getFreeSpaceMB(L"E:\\x"), 4096.5);
    EXPECT_DOUBLE_EQ(helper::disk::getUsableFreeSpaceMB(L"E:\\x"), 0);
    EXPECT_DOUBLE_EQ(helper::disk::getUsableFreeSpaceMB(L"F:\\x"), 300) << "an unreadable file system counts";
    EXPECT_DOUBLE_EQ(helper::disk::getFreeSpaceMB(L"Q:\\x"), 0);
}

// Wine's own answers: drive list, type, free space and file system are real; the device queries
// are not (see the fixed-drive check below).
TEST(DiskOnWine, RealFoldersAndDrives) {
    qxtest::TempDir dir;
    // The path checks below need a folder that begins with a drive letter, since a network path is
    // not valid to isValidPath.
    ASSERT_EQ(dir.path().substr(1, 2), L":\\");
    const std::wstring root = dir.path().substr(0, 3);
    EXPECT_GT(helper::disk::getFreeSpaceMB(dir.path()), 1.0);
    // Wine's drives report NTFS; other tests running beside this one change the free space a little.
    EXPECT_NEAR(helper::disk::getUsableFreeSpaceMB(dir.path()), helper::disk::getFreeSpaceMB(dir.path()), 256);
    EXPECT_TRUE(helper::disk::isValidPath(dir.path()));
    // Folders that do not exist yet are allowed: the drive and the spelling decide.
    EXPECT_TRUE(helper::disk::isValidPath(dir.path() + L"\\not made yet\\QXPlayer9"));
    EXPECT_FALSE(helper::disk::isValidPath(dir.path() + L"\\a\\ \\b"));

    // A drive letter the system does not have.
    DWORD letters = ::GetLogicalDrives();
    std::wstring missing;
    // Bit 0 of the mask is A, so Y is bit 24. The search runs from Y down to E and stops at the
    // first letter not in use.
    for (wchar_t c = L'Y'; c > L'D' && missing.empty(); --c) {
        if (!(letters & (1u << (c - L'A')))) missing = std::wstring(1, c) + L":\\";
    }
    ASSERT_FALSE(missing.empty());
    EXPECT_FALSE(helper::disk::isValidPath(missing + L"Games"));
    EXPECT_EQ(helper::disk::getFreeSpaceMB(missing), 0);

    // A messy spelling of the folder names the same folder once cleaned up.
    std::wstring messy = L"  " + dir.path() + L"//sub\\\\";
    ASSERT_TRUE(::CreateDirectoryW((dir.path() + L"\\sub").c_str(), nullptr));
    // The two leading spaces go, the double slash becomes one backslash and the two closing
    // backslashes become one, which gives the folder created just above.
    helper::disk::normalizePath(messy);
    EXPECT_EQ(messy, dir.path() + L"\\sub\\");
    EXPECT_NE(::GetFileAttributesW(messy.c_str()), INVALID_FILE_ATTRIBUTES);

    // Fixed drives are a subset of the fixed logical drives, and the best one is among them.
    std::vector<std::wstring> fixed = helper::disk::getFixedDrives();
    // Checked in this direction only, because a drive of fixed type may still be left out for its
    // hot-plug answer.
    for (const std::wstring& r : fixed) EXPECT_EQ(::GetDriveTypeW(r.c_str()), static_cast<UINT>(DRIVE_FIXED)) << r;
    bool ssd = true;
    std::wstring best = helper::disk::getBestDrive(ssd);
    // Without a fixed drive the best one is the empty string, which could not be found in the
    // list.
    if (fixed.empty()) {
        EXPECT_EQ(best, L"");
    } else {
        EXPECT_NE(std::find(fixed.begin(), fixed.end(), best), fixed.end());
    }
}

}  // namespace
