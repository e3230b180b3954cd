// Work inside held folders through their handles: the profile text rules, the handle's operations, and every caller against a folder swapped for a link after the hold.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "net/QXMulCurlDownloader.h"
#include "net/QXMulHttpDownloader.h"
#include "net/SegmentedDownload.h"
#include "report/UnsentReportFile.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "utility/FileHandle.h"
#include "utility/HeldFolder.h"
#include "utility/IniText.h"
#include "utility/ProfileFile.h"
#include "utility/log_writer.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

namespace ufile = utility::ufile;
using qxtest::MakerService;

// ---- the profile text, as the profile functions write and read it ----

TEST(IniText, ValuesAreSetWhereTheProfileFunctionsPutThem) {
    struct Row {
        const char* what;
        const wchar_t* text;
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {"a new file", L"", L"playerVersion", L"3", L"D:\\Emu", L"[playerVersion]\r\n3=D:\\Emu\r\n"},
        {"the key's line replaced, whatever its case and spaces", L"[Setting]\r\n ThreadCount = 4 \r\nother=1\r\n",
         L"setting", L"threadcount", L"2", L"[Setting]\r\nthreadcount=2\r\nother=1\r\n"},
        {"a new key at the end of its section, before the next one",
         L"[playerVersion]\r\n4=D:\\A\r\n\r\n[other]\r\nx=1\r\n", L"playerVersion", L"3", L"D:\\B",
         L"[playerVersion]\r\n4=D:\\A\r\n3=D:\\B\r\n\r\n[other]\r\nx=1\r\n"},
        {"a new section after the others, a blank line between", L"[other]\r\nx=1", L"setting", L"threadcount", L"2",
         L"[other]\r\nx=1\r\n\r\n[setting]\r\nthreadcount=2\r\n"},
        {"an empty value", L"[playerVersion]\r\n3=D:\\Emu\r\n", L"playerVersion", L"3", L"",
         L"[playerVersion]\r\n3=\r\n"},
        {"line feeds alone become CR LF, comments stay", L"; note\n[setting]\nthreadcount=9\n", L"setting",
         L"threadcount", L"1", L"; note\r\n[setting]\r\nthreadcount=1\r\n"},
        {"the same key of another section is not this one", L"[a]\r\nk=1\r\n[b]\r\n", L"b", L"k", L"2",
         L"[a]\r\nk=1\r\n[b]\r\nk=2\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring changed = utility::iniWithValue(row.text, row.section, row.key, row.value);
        EXPECT_EQ(changed, row.expected);
        bool found = false;
        EXPECT_EQ(utility::iniValue(changed, row.section, row.key, found), row.value);
        EXPECT_TRUE(found);
        // The system's own reader takes the text as it was meant.
        qxtest::TempDir dir;
        const std::wstring file = dir.file(L"check.ini");
        ASSERT_TRUE(qxtest::writeFile(file, utility::toUtf8(changed)));
        wchar_t read[256] = {};
        ::GetPrivateProfileStringW(row.section, row.key, L"<missing>", read, 256, file.c_str());
        EXPECT_EQ(std::wstring(read), row.value);
    }
    bool found = true;
    EXPECT_EQ(utility::iniValue(L"[a]\r\nk=1\r\n", L"b", L"k", found), L"");
    EXPECT_FALSE(found);
}

TEST(IniText, AFileIsWrittenBackInItsOwnEncoding) {
    bool unicode = true;
    const std::string ansi = "[s]\r\nk=v\r\n";
    EXPECT_EQ(utility::iniTextOf(ansi, unicode), L"[s]\r\nk=v\r\n");
    EXPECT_FALSE(unicode);
    EXPECT_EQ(utility::iniBytesOf(L"[s]\r\nk=v\r\n", false), ansi);
    const std::wstring text = L"[s]\r\nk=\u9752\r\n";
    const std::string wide = utility::iniBytesOf(text, true);
    ASSERT_GE(wide.size(), 2u);
    EXPECT_EQ(wide.substr(0, 2), std::string("\xFF\xFE", 2));
    EXPECT_EQ(utility::iniTextOf(wide, unicode), text);
    EXPECT_TRUE(unicode);
}

// ---- the held folder's own operations ----

TEST(HeldFolderRules, OnlyOneEntryOfTheFolderIsAName) {
    struct Row {
        const wchar_t* name;
        bool entry;
    };
    const Row rows[] = {
        {L"qxinst_9.0.exe", true}, {L"downloading.ini.new", true}, {L".partinfo", true},
        {L"", false},             {L".", false},                  {L"..", false},
        {L"a\\b", false},         {L"a/b", false},                {L"file:stream", false},
        {L"C:x", false},          {L"*.*", false},                {L"a?", false},
    };
    for (const Row& row : rows) EXPECT_EQ(ufile::isEntryName(row.name), row.entry) << qxtest::utf8(row.name);
}

TEST(HeldFolder, OpensMakesRenamesListsAndDeletesThroughItsHandle) {
    qxtest::TempDir dir;
    const std::wstring path = dir.file(L"held");
    ufile::FolderChain chain;
    ASSERT_TRUE(ufile::holdDriveFolder(chain, path, true));
    const ufile::HeldFolder folder = chain.folder();
    EXPECT_EQ(folder.path(), path);
    EXPECT_TRUE(folder.intact());

    utility::FileHandle file;
    ASSERT_TRUE(file.createIn(folder, L"a.bin"));
    ASSERT_TRUE(file.write("12345", 5));
    file.close();
    EXPECT_EQ(folder.fileSize(L"a.bin"), 5u);
    EXPECT_TRUE(folder.exists(L"a.bin"));
    EXPECT_FALSE(folder.exists(L"b.bin"));

    utility::UniqueHandle moving = folder.open(L"a.bin", DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN);
    ASSERT_TRUE(moving.valid());
    ASSERT_TRUE(folder.rename(moving.get(), L"b.bin", false));
    moving.reset();
    EXPECT_EQ(qxtest::readFile(dir.file(L"held\\b.bin")), "12345");
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"held\\a.bin")));

    ASSERT_TRUE(qxtest::writeFile(dir.file(L"held\\c.bin"), "c"));
    ASSERT_TRUE(::CreateDirectoryW(dir.file(L"held\\sub").c_str(), nullptr));
    std::vector<ufile::FolderEntry> entries;
    ASSERT_TRUE(folder.list(entries));
    std::map<std::wstring, bool> seen;
    for (const auto& entry : entries) seen[entry.name] = entry.folder();
    EXPECT_EQ(seen, (std::map<std::wstring, bool>{{L"b.bin", false}, {L"c.bin", false}, {L"sub", true}}));

    // A replacing rename needs it asked for; no name leaves the folder.
    moving = folder.open(L"c.bin", DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN);
    ASSERT_TRUE(moving.valid());
    EXPECT_FALSE(folder.rename(moving.get(), L"b.bin", false));
    EXPECT_FALSE(folder.rename(moving.get(), L"..\\out.bin", true));
    EXPECT_TRUE(folder.rename(moving.get(), L"b.bin", true));
    moving.reset();
    EXPECT_EQ(qxtest::readFile(dir.file(L"held\\b.bin")), "c");
    EXPECT_FALSE(folder.open(L"..\\b.bin", GENERIC_READ, FILE_SHARE_READ, FILE_OPEN).valid());

    EXPECT_TRUE(folder.remove(L"b.bin"));
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"held\\b.bin")));
    EXPECT_TRUE(folder.remove(L"b.bin")) << "a name that is not there is gone";
    EXPECT_FALSE(folder.remove(L"sub")) << "a folder is no file";
    EXPECT_TRUE(ufile::removeDirIn(folder, L"sub"));
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"held\\sub")));
}

TEST(HeldFolder, ALinkedNameIsNeverWrittenThrough) {
    qxtest::TempDir dir;
    const std::wstring secret = dir.file(L"secret.txt");
    ASSERT_TRUE(qxtest::writeFile(secret, "someone else's"));
    ASSERT_TRUE(::CreateDirectoryW(dir.file(L"held").c_str(), nullptr));
    ASSERT_TRUE(::CreateHardLinkW(dir.file(L"held\\a.ini").c_str(), secret.c_str(), nullptr));
    ASSERT_TRUE(::CreateHardLinkW(dir.file(L"held\\b.ini").c_str(), secret.c_str(), nullptr));
    ASSERT_TRUE(::CreateHardLinkW(dir.file(L"held\\c.ini").c_str(), secret.c_str(), nullptr));
    ufile::FolderChain chain;
    ASSERT_TRUE(ufile::holdDriveFolder(chain, dir.file(L"held"), false));
    const ufile::HeldFolder folder = chain.folder();

    utility::FileHandle file;
    EXPECT_FALSE(file.openReadWriteIn(folder, L"a.ini", false)) << "refused";
    ASSERT_TRUE(file.createIn(folder, L"b.ini")) << "the name goes, a file of its own comes";
    ASSERT_TRUE(file.write("own", 3));
    file.close();
    ASSERT_TRUE(utility::writeProfileValueIn(folder, L"c.ini", L"setting", L"threadcount", L"2"));
    EXPECT_EQ(qxtest::readFile(secret), "someone else's");
    EXPECT_EQ(qxtest::readFile(dir.file(L"held\\b.ini")), "own");
    EXPECT_EQ(qxtest::readFile(dir.file(L"held\\c.ini")), "[setting]\r\nthreadcount=2\r\n") << "nothing of it came along";
}

// ---- every caller, with its folder swapped for a link after the hold ----

// A folder held as the product holds it, then moved away on the host and replaced by a link to a decoy
// that holds a sentinel under every name the steps use (Wine has no junctions; a host link is what it
// shows as one). Whatever a step does then, the decoy stays as it was.
class SwappedFolder : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        ASSERT_TRUE(::CreateDirectoryW(m_decoy.c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW((m_decoy + L"\\work").c_str(), nullptr));
        for (const wchar_t* name : kSentinels) {
            ASSERT_TRUE(qxtest::writeFile(m_decoy + L"\\" + name, "sentinel " + qxtest::utf8(name)));
        }
        m_before = snapshot(m_decoy);
    }
    // The links go on the host, before the folder is removed through them.
    void TearDown() override {
        for (const std::wstring& link : m_links) {
            const std::string unix = qxtest::unixPathOf(link);
            if (!unix.empty()) qxtest::runHostProgram(L"Z:\\bin\\rm", L"-f \"" + utility::fromUtf8(unix) + L"\"");
        }
    }
    // A folder of its own for each step (name), its files set up first; held, swapped, then the step.
    void runSwapped(const std::wstring& name, const std::function<void(const std::wstring&)>& setUp,
                    const std::function<void(const ufile::HeldFolder&)>& step) {
        const std::wstring folder = m_dir.file(name), moved = m_dir.file(name + L".moved");
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
        if (setUp) setUp(folder);
        ufile::FolderChain chain;
        ASSERT_TRUE(ufile::holdDriveFolder(chain, folder, false));
        ASSERT_TRUE(qxtest::swapForHostLink(folder, moved, m_decoy));
        m_links.push_back(folder);
        ASSERT_TRUE(ufile::isLink(folder));
        step(chain.folder());
    }
    // Every file below folder, by its path relative to it, with its bytes.
    static std::map<std::wstring, std::string> snapshot(const std::wstring& folder) {
        std::map<std::wstring, std::string> files;
        std::vector<std::wstring> pending = {L""};
        while (!pending.empty()) {
            const std::wstring relative = pending.back();
            pending.pop_back();
            WIN32_FIND_DATAW data;
            HANDLE search = ::FindFirstFileW((folder + relative + L"\\*").c_str(), &data);
            if (search == INVALID_HANDLE_VALUE) continue;
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    pending.push_back(relative + L"\\" + name);
                    files[relative + L"\\" + name + L"\\"] = "";
                } else {
                    files[relative + L"\\" + name] = qxtest::readFile(folder + relative + L"\\" + name);
                }
            } while (::FindNextFileW(search, &data));
            ::FindClose(search);
        }
        return files;
    }
    std::string decoyChanges() const {
        const auto after = snapshot(m_decoy);
        std::string changes;
        for (const auto& file : after) {
            auto was = m_before.find(file.first);
            if (was == m_before.end()) changes += "added " + qxtest::utf8(file.first) + "; ";
            else if (was->second != file.second) changes += "changed " + qxtest::utf8(file.first) + "; ";
        }
        for (const auto& file : m_before) {
            if (after.count(file.first) == 0) changes += "gone " + qxtest::utf8(file.first) + "; ";
        }
        return changes;
    }

    static constexpr const wchar_t* kSentinels[] = {
        L"qxinst.exe",       L"qxinst.exe.part0",   L"qxinst.exe.part1",   L"qxinst.exe.partinfo",
        L"downloading.ini",  L"downloading.ini.new", L"th_count_9.ini",     L"th_count_9.ini.new",
        L"data.ini",         L"data.ini.new",        L"unsent_reports.dat", L"downloader.log",
        L"work\\a.txt"};
    qxtest::TempDir m_dir;
    const std::wstring m_decoy = m_dir.file(L"decoy");
    std::map<std::wstring, std::string> m_before;
    std::vector<std::wstring> m_links;
};

constexpr const wchar_t* SwappedFolder::kSentinels[];

TEST_F(SwappedFolder, NoStepInsideAHeldFolderFollowsALinkSetOnIt) {
    const std::string body(3 * 1048576 + 17, 'q');
    const std::string path = MakerService::uniquePath("qxinst.exe");
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
    const std::wstring url = utility::fromUtf8(service().httpUrl(path));
    const std::string part(5 * 1048576, 'p');
    auto parts = [&](const std::wstring& folder) {
        ASSERT_TRUE(qxtest::writeFile(folder + L"\\qxinst.exe.part0", part + "longer"));
        ASSERT_TRUE(qxtest::writeFile(folder + L"\\qxinst.exe.part1", part));
        ASSERT_TRUE(qxtest::writeFile(folder + L"\\qxinst.exe.part7", "of another layout"));
        ASSERT_TRUE(qxtest::writeFile(folder + L"\\qxinst.exe.partinfo",
                                      qxseg::formatPartsOrigin({10 * 1048576, 2, ""})));
    };
    struct Row {
        const char* what;
        std::function<void(const std::wstring&)> setUp;
        std::function<void(const ufile::HeldFolder&)> step;
    };
    const Row rows[] = {
        {"a download: the target's delete, the parts and their record, the join's rename", {},
         [&](const ufile::HeldFolder& held) {
             for (bool curl : {true, false}) {
                 qxseg::ThreadCountFile count(L"", L"");
                 qxseg::SegmentedSettings settings;
                 settings.countCache = &count;
                 settings.folder = &held;
                 int32_t code = 0, system = 0;
                 const std::wstring target = held.pathOf(L"qxinst.exe");
                 EXPECT_FALSE(curl ? QXMulCurlDownloader(settings).downloadFile(url, target, code, system)
                                   : QXMulHttpDownloader(settings).downloadFile(url, target, true, code, system));
             }
         }},
        {"the parts made ready: others deleted, the first cut back, the record written", parts,
         [](const ufile::HeldFolder& held) {
             qxseg::prepareParts(held, L"qxinst.exe", {10 * 1048576, 2, ""}, true, "test");
         }},
        {"the join: appended, renamed, the later part deleted", parts,
         [&](const ufile::HeldFolder& held) {
             int32_t code = 0, system = 0;
             EXPECT_FALSE(qxseg::joinParts(held, {L"qxinst.exe.part0", L"qxinst.exe.part1"}, L"qxinst.exe",
                                           static_cast<uint32_t>(2 * part.size() + 6), {-20, -31, -32, -33}, code,
                                           system, "test"));
         }},
        {"a part file made afresh", {},
         [](const ufile::HeldFolder& held) {
             utility::FileHandle file;
             EXPECT_FALSE(file.createIn(held, L"qxinst.exe.part0"));
             EXPECT_FALSE(file.openReadWriteIn(held, L"qxinst.exe.part1", true));
         }},
        {"removeDir's listing and deletes",
         [](const std::wstring& folder) {
             ASSERT_TRUE(::CreateDirectoryW((folder + L"\\work").c_str(), nullptr));
             ASSERT_TRUE(qxtest::writeFile(folder + L"\\work\\a.txt", "ours"));
         },
         [](const ufile::HeldFolder& held) { EXPECT_FALSE(ufile::removeDirIn(held, L"work")); }},
        {"the remembered install folder", {},
         [](const ufile::HeldFolder& held) {
             ProductProfile profile;
             profile.setRememberedPathFile(held.pathOf(L"downloading.ini"));
             profile.setSettingsFolder(held);
             profile.saveRememberedPath(L"D:\\Emu");
         }},
        {"the segment count and the emulator's settings, through the profile writer", {},
         [](const ufile::HeldFolder& held) {
             EXPECT_FALSE(utility::writeProfileValueIn(held, L"th_count_9.ini", L"setting", L"threadcount", L"2"));
             EXPECT_FALSE(utility::writeProfileValueIn(held, L"data.ini", L"setting", L"autostart", L"0"));
             qxseg::ThreadCountFile count(held.path(), L"9");
             count.setThreadCount(2);
         }},
        {"the unsent reports", {},
         [&](const ufile::HeldFolder& held) {
             UnsentReportFile file(m_dir.path() + L"\\", held.path() + L"\\", L"unsent_reports.dat");
             EXPECT_FALSE(file.save({"{\"event\":\"x\"}"}));
         }},
        {"the log file", {},
         [](const ufile::HeldFolder& held) {
             LogFileWriter writer(held.pathOf(L"downloader.log"), held);
             writer.append("line\r\n", 6);
             writer.close();
         }},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_before = snapshot(m_decoy);
        runSwapped(L"held" + std::to_wstring(index++), row.setUp, row.step);
        EXPECT_EQ(decoyChanges(), "");
    }
}

}  // namespace
