// The file of events kept for the next run: its format in a table, and the file's own safety rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "report/UnsentReportFile.h"
#include "report/UnsentReports.h"
#include "support/log_capture.h"
#include "support/small_stack.h"
#include "support/test_support.h"

namespace {

// Makes a small valid JSON object whose id differs for each number, so that a test can tell which
// records survived and in what order.
std::string event(int i) { return "{\"eventId\":\"id-" + std::to_string(i) + "\",\"eventKey\":\"k\"}"; }

// Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failure the
// caller still gets whatever bytes there are.
std::string encoded(const std::vector<std::string>& records) {
    std::string bytes;
    EXPECT_TRUE(unsentreports::encode(records, bytes));
    return bytes;
}

// The same bytes with a fresh checksum, so that only the change itself is judged.
std::string resealed(std::string bytes) {
    // The last four bytes are the checksum of everything before them, stored low byte first:
    // 0x11223344 becomes 44 33 22 11. The input must have at least four bytes, or the subtraction
    // wraps around.
    bytes.resize(bytes.size() - 4);
    uint32_t crc = unsentreports::crc32(bytes.data(), bytes.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return bytes;
}

// Overwrites four bytes, low byte first, and needs all four to lie inside the string. The checksum
// no longer fits afterwards, so callers pass the result through resealed.
std::string withU32(std::string bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// The damaged cases rely on the layout: magic at 0, version at 4, record count at 8, length of the
// first record at 12 and its text from 16. Most are resealed, because otherwise the checksum alone
// would reject them and the check under test would never be reached.
TEST(UnsentReports, DecodeTakesOnlyWhatEncodeWrites) {
    const std::vector<std::string> two = {event(1), "{\"eventKey\":\"\xe9\x9d\x92\",\"n\":[1,2]}"};
    const std::string good = encoded(two);
    std::string flipped = good;
    // Byte 20 lies inside the first record and turns the second "e" of eventId into "d". The text
    // is still valid JSON of the same length, so only the checksum can notice.
    flipped[20] ^= 0x01;
    const std::string fullPayload(unsentreports::kMaxRecordBytes - 16, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        size_t records;
    } cases[] = {
        {"round trip", good, true, 2},
        {"no records", encoded({}), true, 0},
        {"empty file", "", false, 0},
        {"header only", good.substr(0, unsentreports::kHeaderBytes), false, 0},
        {"truncated record", good.substr(0, good.size() - 10), false, 0},
        {"truncated record, checksum redone", resealed(good.substr(0, good.size() - 6)), false, 0},
        {"wrong magic", resealed("QXUS" + good.substr(4)), false, 0},
        {"other version", resealed(withU32(good, 4, 2)), false, 0},
        {"checksum mismatch", flipped, false, 0},
        {"count over the bound", resealed(withU32(good, 8, unsentreports::kMaxRecords + 1)), false, 0},
        {"count above what is there", resealed(withU32(good, 8, 3)), false, 0},
        {"count below what is there", resealed(withU32(good, 8, 1)), false, 0},
        {"record length past the end", resealed(withU32(good, 12, 0x7FFFFFFF)), false, 0},
        {"record that is no JSON object", resealed(encoded({event(1)}).replace(16, 1, "[")), false, 0},
        {"garbage", std::string(64, '\xA5'), false, 0},
        {"over the byte bound", std::string(unsentreports::kMaxFileBytes + 1, '\0'), false, 0},
    };
    for (const Case& c : cases) {
        // The vector starts filled, so the expected count of 0 also proves that a refused file
        // leaves no earlier records behind.
        std::vector<std::string> records = {"left over"};
        EXPECT_EQ(unsentreports::decode(c.bytes, records), c.ok) << c.name;
        EXPECT_EQ(records.size(), c.records) << c.name;
        if (c.ok && c.records == 2) {
            // Only the round trip has two records; there the text must match byte for byte,
            // including the non-ASCII characters.
            EXPECT_EQ(records, two) << c.name;
        }
    }
}

// Anyone can write the file: a record nested as deeply as its bound allows is read with 128 KiB of stack
// left, which a recursive parse of its eight thousand levels overruns; only a parse that keeps the nesting
// off the stack gets through.
TEST(UnsentReports, ADeeplyNestedRecordIsReadWithoutTheStack) {
    const size_t depth = (unsentreports::kMaxRecordBytes - 8) / 2;
    const std::string record = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    ASSERT_LE(record.size(), unsentreports::kMaxRecordBytes);
    const std::string bytes = encoded({event(1), record});
    bool decoded = false;
    std::vector<std::string> records;
    EXPECT_TRUE(qxtest::runWithStackLeft(128 * 1024, [&] { decoded = unsentreports::decode(bytes, records); }))
        << "the decode ran out of stack";
    EXPECT_TRUE(decoded);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], record);
}

TEST(UnsentReports, EncodeAndTheBoundsKeepTheNewestWithinCountAndBytes) {
    std::string bytes;
    EXPECT_FALSE(unsentreports::encode({"not json"}, bytes));
    // One stray character after a complete object is enough for a refusal.
    EXPECT_FALSE(unsentreports::encode({event(1) + "x"}, bytes));
    std::vector<std::string> tooMany;
    for (uint32_t i = 0; i < unsentreports::kMaxRecords + 1; ++i) tooMany.push_back(event(static_cast<int>(i)));
    // encode refuses a list that is too long and does not shorten it, so keepWithinBounds has to
    // run first.
    EXPECT_FALSE(unsentreports::encode(tooMany, bytes));

    std::vector<std::string> kept = tooMany;
    // The return value is the number of records dropped: with one too many, event(0) goes and
    // event(1) moves to the front.
    EXPECT_EQ(unsentreports::keepWithinBounds(kept), 1u);
    ASSERT_EQ(kept.size(), unsentreports::kMaxRecords);
    EXPECT_EQ(kept.front(), event(1)) << "the oldest goes first";
    ASSERT_TRUE(unsentreports::encode(kept, bytes));
    EXPECT_LE(bytes.size(), unsentreports::kMaxFileBytes);

    // Large records: the byte bound holds before the count bound does; one over its own bound is dropped.
    const std::string big = "{\"p\":\"" + std::string(unsentreports::kMaxRecordBytes - 8, 'x') + "\"}";
    // The 8 characters of framing bring big to exactly kMaxRecordBytes, the largest size still
    // allowed. With N such records filling the payload bound, the list starts with N + 3.
    std::vector<std::string> large(unsentreports::kMaxPayloadBytes / big.size() + 3, big);
    large.push_back("{\"p\":\"" + std::string(unsentreports::kMaxRecordBytes, 'y') + "\"}");
    const size_t before = large.size();
    // Of N + 4 records N remain: the three oldest go for lack of room and the oversized one for
    // its own length, although it is the newest.
    EXPECT_EQ(unsentreports::keepWithinBounds(large), before - unsentreports::kMaxPayloadBytes / big.size());
    ASSERT_TRUE(unsentreports::encode(large, bytes));
    EXPECT_LE(bytes.size(), unsentreports::kMaxFileBytes);
    std::vector<std::string> back;
    ASSERT_TRUE(unsentreports::decode(bytes, back));
    EXPECT_EQ(back, large);
}

TEST(UnsentReportFile, SavesAtomicallyAndRefusesWhatItDidNotWrite) {
    qxtest::TempDir dir;
    UnsentReportFile file(dir.path() + L"\\", dir.path() + L"\\downloader", L"unsent_reports.dat");
    const std::vector<std::string> records = {event(1), event(2)};
    // The test does not make the downloader folder, so save has to create it below the base.
    ASSERT_TRUE(file.save(records));
    EXPECT_EQ(file.load(), records);
    EXPECT_EQ(file.load(), records) << "loading keeps the file until the events are delivered";
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((dir.path() + L"\\downloader\\*.tmp").c_str(), &entry);
    // Looks for leftovers of a save that writes under another name first.
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "no temporary file is left behind";
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);

    // A second name for the file (which could be one the user made for another file) is refused.
    const std::wstring other = dir.file(L"elsewhere.dat");
    ASSERT_TRUE(::CreateHardLinkW(other.c_str(), file.path().c_str(), nullptr));
    {
        qxtest::LogCapture log;
        EXPECT_TRUE(file.load().empty());
        EXPECT_TRUE(log.has(L"unsent reports has other names: discarded"));
    }
    EXPECT_FALSE(qxtest::fileExists(file.path()));
    // Deleting one hard link leaves the data reachable under the other, so discarding costs the
    // other file nothing.
    EXPECT_TRUE(qxtest::fileExists(other)) << "only the product's own name goes";

    // Not the product's format: discarded, and nothing is sent from it.
    ASSERT_TRUE(qxtest::writeFile(file.path(), "[{\"eventKey\":\"planted\"}]"));
    {
        qxtest::LogCapture log;
        // The planted text is valid JSON, yet it lacks the binary layout that decode demands, so
        // no event is taken from it.
        EXPECT_TRUE(file.load().empty());
        EXPECT_TRUE(log.has(L"unsent reports malformed: discarded"));
    }
    EXPECT_FALSE(qxtest::fileExists(file.path()));

    // A link in the folder's place is never followed (Wine shows a host link to a folder as the reparse
    // point that Windows would show; it shows none for a link to a file).
    const std::wstring elsewhere = dir.file(L"elsewhere");
    ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr));
    ASSERT_TRUE(qxtest::makeHostLink(dir.file(L"linked"), elsewhere));
    UnsentReportFile linked(dir.path() + L"\\", dir.file(L"linked"), L"unsent_reports.dat");
    // The folder is itself a link, so save fails, and the folder behind it must stay empty.
    EXPECT_FALSE(linked.save(records));
    EXPECT_FALSE(qxtest::fileExists(elsewhere + L"\\unsent_reports.dat"));

    // Nothing left to keep removes the file.
    ASSERT_TRUE(file.save(records));
    // An empty list counts as a successful save but leaves no file, although encode could write
    // one with zero records. The save just before puts a file there to be removed.
    ASSERT_TRUE(file.save({}));
    EXPECT_FALSE(qxtest::fileExists(file.path()));
}

}  // namespace
