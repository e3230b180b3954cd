// File helpers, the file handle and the registry key against real files, folders and keys.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "net/SegmentedDownload.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "utility/FileHandle.h"
#include "utility/RegKey.h"
#include "utility/handle.h"
#include "utility/log_writer.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

namespace ufile = utility::ufile;

TEST(FileHelpers, PathPieces) {
    struct Case {
        const wchar_t* path;
        const wchar_t* parent;
        const wchar_t* name;           // without extension
        const wchar_t* nameWithExtension;
        const wchar_t* extension;
    };
    const Case cases[] = {
        {L"C:\\x\\name.tar.gz", L"C:\\x\\", L"name.tar", L"name.tar.gz", L".gz"},
        {L"C:\\a\\b\\", L"C:\\a\\", L"", L"", L""},
        {L"C:\\a\\b", L"C:\\a\\", L"b", L"b", L""},
        {L"C:/a/b.txt/", L"C:/a/", L"", L"", L".txt/"},
        {L"C:\\a/b.txt", L"C:\\", L"a/b", L"a/b.txt", L".txt"},  // a backslash wins over a slash
        {L"file.txt", L"", L"", L"", L".txt"},
        {L"\\x", L"\\", L"x", L"x", L""},
        {L"C:\\", L"", L"", L"", L""},
        {L"a", L"", L"", L"", L""},
        {L"", L"", L"", L"", L""},
        {L"C:\\v1.2\\file", L"C:\\v1.2\\", L"file", L"file", L".2\\file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ufile::getParentFolder(c.path), c.parent) << c.path;
        EXPECT_EQ(ufile::getFileName(c.path, false), c.name) << c.path;
        EXPECT_EQ(ufile::getFileName(c.path, true), c.nameWithExtension) << c.path;
        EXPECT_EQ(ufile::getExtension(c.path), c.extension) << c.path;
    }
}

TEST(FileHelpers, ModuleAndAppDataFolders) {
    std::wstring module = ufile::getModuleFolder();
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(module.back(), L'\\');
    // The module folder ends in a backslash, so the file name is appended directly; the check also
    // ties the test to a binary called qx_tests.exe.
    EXPECT_TRUE(ufile::isExist(module + L"qx_tests.exe"));
    // The flag decides only whether a closing backslash is added, so callers that append a name
    // pass true.
    EXPECT_EQ(ufile::getAppDataFolder(false), qxtest::appDataFolder());
    EXPECT_EQ(ufile::getAppDataFolder(true), qxtest::appDataFolder() + L"\\");
}

TEST(FileHelpers, MakeDirCreatesParentsAndTakesAnExistingFolderSilently) {
    qxtest::TempDir dir;
    qxtest::LogCapture log;
    const std::wstring deep = dir.file(L"a\\b\\c");
    EXPECT_TRUE(ufile::makeDir(deep));
    EXPECT_TRUE(ufile::isExist(deep));
    // Asking again for a folder that exists counts as success and logs nothing, so callers need no
    // existence check beforehand.
    EXPECT_TRUE(ufile::makeDir(deep));
    EXPECT_TRUE(log.lines().empty());

    ASSERT_TRUE(qxtest::writeFile(dir.file(L"plain"), "x"));
    // A plain file stands where a parent folder would be needed, so nothing can be made below it.
    // The call reports this once, however many parts the path has.
    EXPECT_FALSE(ufile::makeDir(dir.file(L"plain\\sub")));
    ASSERT_EQ(log.lines().size(), 1u);
    // Position 0 makes this a prefix check; the error number after it is left open.
    EXPECT_EQ(log.lines()[0].find(L"utility::ufile::makeDir|make dir failed! error = "), 0u) << log.lines()[0];
}

// Removal carries on past a file it cannot delete: everything else goes, the result is false, and
// a second call finishes the job once the file is free. A caller may therefore retry after false,
// but must expect a half-emptied tree.
TEST(FileHelpers, RemoveDirDeletesTheTreeAroundALockedFile) {
    qxtest::TempDir dir;
    const std::wstring root = dir.file(L"tree");
    ASSERT_TRUE(ufile::makeDir(root + L"\\one\\two"));
    ASSERT_TRUE(ufile::makeDir(root + L"\\empty"));
    const std::wstring locked = root + L"\\one\\locked.bin";
    const std::wstring others[] = {root + L"\\top.txt", root + L"\\one\\a.txt", root + L"\\one\\two\\b.txt"};
    for (const auto& file : others) ASSERT_TRUE(qxtest::writeFile(file, "data"));
    ASSERT_TRUE(qxtest::writeFile(locked, "data"));

    qxtest::LogCapture log;
    {
        // The handle shares reading only, not deletion, so DeleteFile on this path fails with 32,
        // the sharing violation looked for in the log below. The inner block limits the lock to
        // the first removal.
        utility::UniqueHandle lock(::CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                 0, nullptr));
        ASSERT_TRUE(lock.valid());
        EXPECT_FALSE(ufile::removeDir(root));
    }
    for (const auto& file : others) EXPECT_FALSE(ufile::isExist(file)) << file;
    EXPECT_FALSE(ufile::isExist(root + L"\\empty"));
    EXPECT_FALSE(ufile::isExist(root + L"\\one\\two"));
    EXPECT_TRUE(ufile::isExist(locked));
    EXPECT_TRUE(log.has(L"utility::ufile::removeDir|DeleteFile fileName = " + locked + L" error = 32")) << log.lines().size();
    // The folder that still holds the locked file is not empty, so RemoveDirectory fails too and
    // gets its own log entry.
    EXPECT_TRUE(log.has(L"utility::ufile::removeDir|RemoveDirectory error = "));

    // Without this the entries of the first attempt would still be there, and the check for a
    // silent second run would fail.
    log.clear();
    EXPECT_TRUE(ufile::removeDir(root));
    EXPECT_FALSE(ufile::isExist(root));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(ufile::removeDir(root)) << "a missing folder cannot be removed";
}

// Wine has no junctions: a host symbolic link is what it shows as a reparse point, as Windows
// shows a junction planted in the user's folders.
class PlantedLinks : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against a half-built
    // setting. The link can only be made once the folder it leads to exists.
    void SetUp() override {
        ASSERT_TRUE(::CreateDirectoryW(m_precious.c_str(), nullptr));
        ASSERT_TRUE(qxtest::writeFile(m_precious + L"\\keep.txt", "someone else's"));
        ASSERT_TRUE(qxtest::makeHostLink(m_dir.file(L"link"), m_precious));
    }
    // Comparing the whole content catches appended, shortened and replaced bytes alike, which a
    // mere existence check would miss.
    bool preciousIntact() const { return qxtest::readFile(m_precious + L"\\keep.txt") == "someone else's"; }

    // Must stay declared before m_precious, whose initialiser calls it: members are built in order
    // of declaration.
    qxtest::TempDir m_dir;
    const std::wstring m_precious = m_dir.file(L"precious");
};

TEST_F(PlantedLinks, RemoveDirNeverFollowsALinkAtTheTopOrBelow) {
    qxtest::LogCapture log;
    EXPECT_TRUE(ufile::isLink(m_dir.file(L"link")));
    EXPECT_FALSE(ufile::isLink(m_precious));
    // A link given as the top folder is refused outright: the result is false, and both the link
    // and the folder behind it stay.
    EXPECT_FALSE(ufile::removeDir(m_dir.file(L"link")));
    EXPECT_TRUE(preciousIntact());
    EXPECT_TRUE(ufile::isLink(m_dir.file(L"link")));
    EXPECT_TRUE(log.has(L"utility::ufile::removeDir|" + m_dir.file(L"link") + L" is a link: not followed"));

    const std::wstring tree = m_dir.file(L"tree");
    ASSERT_TRUE(ufile::makeDir(tree + L"\\sub"));
    ASSERT_TRUE(qxtest::writeFile(tree + L"\\sub\\a.txt", "ours"));
    ASSERT_TRUE(qxtest::makeHostLink(tree + L"\\sub\\inner", m_precious));
    log.clear();
    EXPECT_FALSE(ufile::removeDir(tree)) << "the link is left in place, so the tree stays";
    EXPECT_TRUE(preciousIntact());
    // The link does not stop the work around it: its neighbour is deleted, while sub and tree
    // remain because they are not empty.
    EXPECT_FALSE(ufile::isExist(tree + L"\\sub\\a.txt"));
    EXPECT_TRUE(ufile::isLink(tree + L"\\sub\\inner"));
    EXPECT_TRUE(log.has(L"utility::ufile::removeDir|" + tree + L"\\sub\\inner is a link: not followed"));
}

// Each row asks a new chain to hold one path below the base. Refusals fall into two groups: paths
// rejected by their wording (outside the base, the base itself, "..", a colon, an empty part) and
// paths rejected by what is found on disk (a link, a file, a missing folder that may not be made).
TEST_F(PlantedLinks, FolderChainCreatesBelowItsBaseAndRefusesLinks) {
    struct Row {
        const char* what;
        std::wstring path;
        bool create, held;
        std::wstring logged;
    };
    // The base is passed with its closing backslash, and by itself it is refused, as a chain needs
    // at least one folder below it.
    const std::wstring base = m_dir.path() + L"\\";
    // The order matters: the first row makes new\deeper, which the second row then holds with
    // create set to false. The last column is a fragment of the expected log line and is read only
    // for refused rows.
    const Row rows[] = {
        {"missing folders are made one by one", m_dir.file(L"new\\deeper\\"), true, true, L""},
        {"existing folders are held as they are", m_dir.file(L"new\\deeper"), false, true, L""},
        {"nothing is made through a link", m_dir.file(L"link\\made"), true, false, L"link is a link: not followed"},
        {"a link at the end", m_dir.file(L"link"), false, false, L"link is a link: not followed"},
        {"missing and not to be made", m_dir.file(L"absent"), false, false, L"open folder "},
        {"a file is no folder", m_precious + L"\\keep.txt", false, false, L"keep.txt is no folder"},
        {"not below the base", L"C:\\windows\\temp", false, false, L"is not below"},
        {"the base alone", base, true, false, L"is not below"},
        {"no way up", m_dir.file(L"new\\..\\..\\out"), true, false, L"is not below"},
        {"no way up behind a slash", m_dir.file(L"new/../../out"), true, false, L"is not below"},
        {"no stream", m_dir.file(L"new:stream"), true, false, L"is not below"},
        {"no empty part", m_dir.file(L"new\\\\x"), true, false, L"is not below"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qxtest::LogCapture log;
        // A chain of its own for each row lets go of its folders when the row ends; otherwise the
        // last rename of this test would still be blocked.
        ufile::FolderChain chain;
        EXPECT_EQ(chain.hold(base, row.path, row.create), row.held);
        if (row.held) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_TRUE(log.has(L"utility::ufile::FolderChain::hold|"));
            EXPECT_TRUE(log.has(row.logged));
        }
    }
    EXPECT_TRUE(ufile::isExist(m_dir.file(L"new\\deeper")));
    EXPECT_FALSE(ufile::isExist(m_precious + L"\\made"));
    // From new, two steps up lead out of the temporary folder, so out would have appeared beside
    // it had the path been followed.
    EXPECT_FALSE(ufile::isExist(m_dir.path() + L"\\..\\out"));
    EXPECT_TRUE(preciousIntact());

    // While held, a folder cannot be renamed away, so nothing can be put in its place.
    ufile::FolderChain chain;
    ASSERT_TRUE(chain.hold(base, m_dir.file(L"new\\deeper"), false));
    // Both levels are tried because every folder on the way is held, not just the last: renaming
    // new would move deeper along with it.
    EXPECT_FALSE(::MoveFileW(m_dir.file(L"new").c_str(), m_dir.file(L"moved").c_str()));
    EXPECT_FALSE(::MoveFileW(m_dir.file(L"new\\deeper").c_str(), m_dir.file(L"moved").c_str()));
    chain.release();
    // The same rename as before now succeeds, which shows that the hold was what blocked it.
    EXPECT_TRUE(::MoveFileW(m_dir.file(L"new").c_str(), m_dir.file(L"moved").c_str()));
}

// Every writer of the process in a folder the user owns, with the name it writes planted as a second
// name (hard link) of someone else's file: that file keeps its bytes; a writer that starts a file
// afresh drops the planted name and writes a file of its own there. (A user cannot make a file
// symbolic link without privileges, and Wine does not show a host link to a file as one.)
TEST_F(PlantedLinks, WritersNeverWriteThroughALinkedName) {
    // The loop hands write the full planted path. The own field serves twice: null means that
    // write must return false, anything else is the exact content expected under that name.
    struct Writer {
        const char* what;
        const wchar_t* name;
        std::function<bool(const std::wstring&)> write;
        const char* own;  // what the name holds afterwards when the writer starts afresh; null: it refuses
    };
    const std::wstring folder = m_dir.path();
    const Writer writers[] = {
        {"a new file (parts, records, pictures)", L"part.bin",
         [](const std::wstring& path) {
             utility::FileHandle file;
             return file.create(path) && file.write("ours", 4);
         },
         "ours"},
        {"a resumed part", L"resumed.bin",
         [](const std::wstring& path) {
             utility::FileHandle file;
             // The steps are chained, so a refusal at any of them gives the expected false;
             // nothing may have reached the file by then.
             return file.openReadWrite(path, true) && file.seekToEnd() && file.write("ours", 4);
         },
         nullptr},
        {"the log file", L"downloader.log",
         [](const std::wstring& path) {
             {
                 // The inner block destroys the writer before the lambda returns, so its work is
                 // finished when the loop reads the file.
                 LogFileWriter writer(path);
                 writer.append("ours", 4);
             }
             return true;
         },
         "ours"},
        {"the segment count", L"th_count_9.9.ini",
         [folder](const std::wstring&) {
             // This writer builds its file name from the folder and "9.9" instead of taking the
             // path, so the name in the table has to match: th_count_9.9.ini.
             qxseg::ThreadCountFile(folder, L"9.9").setThreadCount(3);
             return true;
         },
         "[setting]\r\nthreadcount=3\r\n"},
    };
    const std::wstring secret = m_precious + L"\\keep.txt";
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.what);
        const std::wstring name = folder + L"\\" + writer.name;
        // A hard link needs both names on one volume, which holds as both lie in the same
        // temporary folder.
        ASSERT_TRUE(::CreateHardLinkW(name.c_str(), secret.c_str(), nullptr));
        EXPECT_TRUE(utility::isLinkedName(name));
        EXPECT_EQ(writer.write(name), writer.own != nullptr);
        // Both names share one set of data, so any write through the planted name would show up
        // here.
        EXPECT_TRUE(preciousIntact());
        if (writer.own != nullptr) {
            EXPECT_FALSE(utility::isLinkedName(name));
            EXPECT_EQ(qxtest::readFile(name), writer.own);
        } else {
            ::DeleteFileW(name.c_str());
        }
    }
    // Holds only if each writer that starts afresh has dropped its planted name and the loop has
    // deleted the refused one.
    EXPECT_FALSE(utility::isLinkedName(secret)) << "every planted name is gone";
}

TEST(FileHelpers, MoveRemoveAndSize) {
    qxtest::TempDir dir;
    const std::wstring a = dir.file(L"a.part"), b = dir.file(L"b.exe");
    ASSERT_TRUE(qxtest::writeFile(a, std::string(12345, 'x')));
    ASSERT_TRUE(qxtest::writeFile(b, "old"));
    uint64_t size = 0;
    EXPECT_TRUE(ufile::getFileSize(a, size));
    EXPECT_EQ(size, 12345u);

    qxtest::LogCapture log;
    // Without the replace flag an existing target blocks the move with error 183 (already exists),
    // and both files stay for the second try.
    EXPECT_FALSE(ufile::moveFile(a, b, 0));
    EXPECT_TRUE(log.has(L"utility::ufile::moveFile|move file from [ " + a + L" ] to [ " + b +
                        L" ] flag = 0 failed! error = 183."));
    EXPECT_TRUE(ufile::moveFile(a, b, MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(ufile::isExist(a));
    // 12345 bytes instead of the 3 of "old" prove that the target now holds the moved file.
    EXPECT_EQ(qxtest::readFile(b).size(), 12345u);

    EXPECT_TRUE(ufile::removeFile(b));
    EXPECT_FALSE(ufile::getFileSize(b, size));
    // The file went two lines above, so this removal meets error 2, file not found; a missing file
    // is a failure here, not a silent success.
    EXPECT_FALSE(ufile::removeFile(b));
    EXPECT_TRUE(log.has(L"utility::ufile::removeFile|removeFile file from [ " + b + L" ] error = 2."));
}

TEST(FileHandle, OpenModesSharingAndTransfers) {
    qxtest::TempDir dir;
    const std::wstring path = dir.file(L"data.bin");
    utility::FileHandle file;
    EXPECT_FALSE(file.openRead(path));
    EXPECT_FALSE(file.openReadWrite(path, false));
    // A failed open leaves the object closed and reusable, and the test goes on with the same one.
    EXPECT_FALSE(file.isOpen());

    ASSERT_TRUE(file.openReadWrite(path, true));  // made because it was missing
    EXPECT_TRUE(file.write("abc", 3));
    file.close();
    file.close();  // twice is harmless

    ASSERT_TRUE(file.openReadWrite(path, false));
    // Opening an existing file keeps its content and starts at the beginning. Without the seek,
    // "def" would overwrite "abc" and leave 3 bytes instead of 6.
    EXPECT_TRUE(file.seekToEnd());
    EXPECT_TRUE(file.write("def", 3));
    file.close();

    ASSERT_TRUE(file.openRead(path));
    EXPECT_EQ(file.size(), 6u);
    char buffer[16] = {};
    // Fewer bytes than asked for is no error: 16 are requested and 6 come back. The next read
    // returns 0, which marks the end.
    EXPECT_EQ(file.read(buffer, sizeof(buffer)), 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(file.read(buffer, sizeof(buffer)), 0u);
    EXPECT_FALSE(file.write("x", 1)) << "opened for reading only";

    // A reader shares with readers only, so a writer cannot come in while it is open.
    utility::FileHandle writer;
    EXPECT_FALSE(writer.openReadWrite(path, false));
    utility::FileHandle reader;
    EXPECT_TRUE(reader.openRead(path));
    // Both readers have to go before create, since each refuses to share the file with a writer.
    file.close();
    reader.close();

    ASSERT_TRUE(file.create(path));
    EXPECT_TRUE(writer.openReadWrite(path, false)) << "create shares for reading and writing";
    file.close();
    writer.close();
    // Starting from 1 shows that the 0 below was really written by the call; the file held 6 bytes
    // before create.
    uint64_t size = 1;
    EXPECT_TRUE(ufile::getFileSize(path, size));
    EXPECT_EQ(size, 0u) << "create always starts empty";
}

TEST(RegKeyWrapper, RoundTripAndFailures) {
    const std::string keyPath = "Software\\qxtest_" + std::to_string(::GetCurrentProcessId());
    qxtest::LogCapture log;
    {
        utility::RegKey key;
        std::string unread;
        EXPECT_EQ(key.RegRead("Version", unread), -1);
        EXPECT_TRUE(log.has(L"utility::RegKey::RegRead|m_hKey is null, query reg = Version"));
        EXPECT_EQ(key.RegWrite("Version", "1"), -1);
        EXPECT_TRUE(log.has(L"utility::RegKey::RegWrite|m_hKey is null, query reg = Version"));

        EXPECT_EQ(key.RegRegOpen(HKEY_CURRENT_USER, keyPath, KEY_READ), ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(log.has(L"utility::RegKey::RegRegOpen|open reg = " + std::wstring(keyPath.begin(), keyPath.end()) +
                            L", lastError = "));
        EXPECT_FALSE(key.isOpen());

        ASSERT_EQ(key.RegCreate(HKEY_CURRENT_USER, keyPath), ERROR_SUCCESS);
        EXPECT_EQ(key.RegWrite("Version", "9.0.1"), ERROR_SUCCESS);
        EXPECT_EQ(key.RegWrite("Long", std::string(1024, 'x')), ERROR_SUCCESS);
    }
    {
        utility::RegKey key;
        ASSERT_EQ(key.RegRegOpen(HKEY_CURRENT_USER, keyPath, KEY_READ), ERROR_SUCCESS);
        std::string text;
        EXPECT_EQ(key.RegRead("Version", text), ERROR_SUCCESS);
        EXPECT_EQ(text, "9.0.1");
        log.clear();
        EXPECT_EQ(key.RegRead("Missing", text), ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(log.has(L"utility::RegKey::RegRead|read reg lastError = "));
        // 1024 characters and the terminating zero do not fit the 1024-byte buffer.
        EXPECT_EQ(key.RegRead("Long", text), ERROR_MORE_DATA);

        // A value another program wrote as wide text comes back whole, whatever the ANSI code page holds.
        const std::wstring folder = L"D:\\\U00020BB7\u91ce \u9752\u69d0 \u0418\u0433\u0440\u044b";
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, utility::fromUtf8(keyPath).c_str(), L"InstallDir", REG_SZ,
                                    folder.c_str(), static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        std::wstring wide;
        EXPECT_EQ(key.RegReadText("InstallDir", wide), ERROR_SUCCESS);
        EXPECT_EQ(utility::toUtf8(wide), utility::toUtf8(folder));
        EXPECT_EQ(key.RegReadText("Version", wide), ERROR_SUCCESS);
        EXPECT_EQ(wide, L"9.0.1");
        log.clear();
        EXPECT_EQ(key.RegReadText("Missing", wide), ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(log.has(L"utility::RegKey::RegRead|read reg lastError = "));
        EXPECT_EQ(key.RegReadText("Long", wide), ERROR_MORE_DATA) << "1024 wide characters and the zero";
    }
    EXPECT_EQ(::RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.c_str()), ERROR_SUCCESS);
}

}  // namespace
