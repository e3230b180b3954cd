// The install-folder proposal, the folder rules, the choice's suggestions and the install-click check.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "model/InstallPathRules.h"
#include "model/WJDownloaderModel.h"
#include "support/fake_drives.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "utility/RegKey.h"
#include "utility/shortcut.h"
#include "utility/ustring.h"

namespace {

using installpath::Prompt;
using qxtest::FakeDrive;
using qxtest::FakeDrives;
using qxtest::drive;

// The first name is the tail added below an ordinary folder, with its final backslash. The second
// is a folder name that already counts as the install folder, so nothing is added below it.
const installpath::FolderNames kQX9 = {L"tolmira\\QXPlayer9\\", L"QXPlayer9"};

TEST(FolderRules, ChosenFolderBecomesTheInstallFolder) {
    // D: is the one drive given, so the Q: row has an unusable result. That is what separates the
    // two doubled-backslash rows: D:\\Games is collapsed to D:\Games, while Q:\\Games keeps both
    // backslashes.
    FakeDrives drives({drive(L"D:\\", 20000)});
    struct Row {
        std::wstring chosen, result;
    };
    const Row rows[] = {
        {L"D:\\", L"D:\\tolmira\\QXPlayer9\\"},
        {L"D:", L"D:\\tolmira\\QXPlayer9\\"},
        {L"D:\\Games", L"D:\\Games\\tolmira\\QXPlayer9\\"},
        {L"D:\\Tolmira", L"D:\\Tolmira\\QXPlayer9\\"},
        {L"D:\\tolmira\\", L"D:\\tolmira\\QXPlayer9\\"},
        {L"D:\\QXPlayer9", L"D:\\QXPlayer9\\"},
        {L"D:\\Emu\\QXPlayer64", L"D:\\Emu\\QXPlayer64\\"},
        {L"D:\\qxplayer9", L"D:\\qxplayer9\\tolmira\\QXPlayer9\\"},  // the product name is case-sensitive
        {L"D:\\apps\\ruvarevo", L"D:\\apps\\ruvarevo\\"},
        {L"D:\\\\Games", L"D:\\Games\\tolmira\\QXPlayer9\\"},  // a usable result is cleaned up
        {L"Q:\\\\Games", L"Q:\\\\Games\\tolmira\\QXPlayer9\\"},  // an unusable one is left as it is
        {L"Games", L"Games\\tolmira\\QXPlayer9\\"},
    };
    for (const Row& row : rows) EXPECT_EQ(installpath::applyFolderRules(row.chosen, kQX9), row.result) << row.chosen;

    // The names follow the profile's variant, and for QX5 the folder is QXPlayer4, not QXPlayer5.
    // A local profile is used so that the shared instance keeps its variant for the other tests.
    ProductProfile qx5;
    qx5.setVariant(kVariantQX5);
    EXPECT_EQ(installpath::applyFolderRules(L"D:\\Tolmira", installpath::folderNamesOf(qx5)), L"D:\\Tolmira\\QXPlayer4\\");
}

TEST(FolderRules, StartOfAChoice) {
    // Without a final backslash the guard works as a plain prefix, so it also covers "C:\Program
    // Files (x86)". Adding a backslash here would let that folder through.
    const std::wstring guard = L"C:\\Program Files";
    const std::wstring current = L"D:\\Games\\tolmira\\QXPlayer9\\";
    struct Row {
        std::wstring chosen;
        installpath::ChoiceStart::Action action;
        std::wstring path;
    };
    using Start = installpath::ChoiceStart;
    // Forward slashes are turned into backslashes before the guard and the current folder are
    // compared, so C:/Program Files/X is refused too. The comparison with the current folder
    // overlooks doubled and final backslashes, but the returned path still carries them.
    const Row rows[] = {
        {L"C:\\Program Files\\X", Start::Refuse, L"C:\\Program Files\\X"},
        {L"C:\\Program Files (x86)\\X", Start::Refuse, L"C:\\Program Files (x86)\\X"},
        {L"C:/Program Files/X", Start::Refuse, L"C:\\Program Files\\X"},
        {L"c:\\program files\\X", Start::Apply, L"c:\\program files\\X"},  // the guard is case-sensitive
        {L"D:/Games/tolmira/QXPlayer9", Start::Ignore, L"D:\\Games\\tolmira\\QXPlayer9"},
        {L"D:\\\\Games\\tolmira\\\\QXPlayer9\\\\", Start::Ignore, L"D:\\\\Games\\tolmira\\\\QXPlayer9\\\\"},
        {L"D:\\Games", Start::Apply, L"D:\\Games"},
    };
    for (const Row& row : rows) {
        Start start = installpath::startChoice(row.chosen, current, guard);
        EXPECT_EQ(start.action, row.action) << row.chosen;
        EXPECT_EQ(start.path, row.path);
        // A prompt is expected with a refusal alone; for Apply and Ignore the rows leave it
        // unchecked.
        if (row.action == Start::Refuse) {
            EXPECT_EQ(start.prompt.kind, Prompt::SystemFolder);
            EXPECT_EQ(start.prompt.text, L"安装到系统目录下会影响引擎的运行，请选择新的目录");
            EXPECT_EQ(start.prompt.title, L"提示");
        }
    }
    // Ties the literal guard of the rows to the one the program works out itself, so the rows test
    // the real prefix. It holds on a system whose Program Files folder is on C:.
    EXPECT_EQ(installpath::systemFolderGuard(), L"C:\\Program Files");
}

TEST(FolderRules, SuggestionAfterAChoice) {
    // The sizes sit on both sides of the limit of 17408 MB (17 * 1024): D: has exactly that much
    // and passes, F: has 0.1 MB less and fails. G: has plenty of room but the wrong file system.
    // E: and H: are the solid-state drives.
    FakeDrives drives({drive(L"C:\\", 50000), drive(L"D:\\", 17408), drive(L"E:\\", 90000, true),
                       drive(L"F:\\", 17407.9), drive(L"G:\\", 90000, false, L"exFAT"), drive(L"H:\\", 90000, true)});
    const std::wstring ssdText = L"检测到D盘是机械硬盘，会使模拟器卡顿、加载慢。需要换成更流畅的固态硬盘(E盘)吗？";
    // The letter is that of the drive being offered, not of the one that is short of space;
    // without a recommendation it comes from the old folder, hence C in that row.
    auto spaceText = [](const wchar_t* letter) {
        return std::wstring(L"该目录磁盘空间不足，会影响安装游戏和下载资源，需要换成空间更大的") + letter + L"盘吗？";
    };
    struct Row {
        const char* what;
        bool typed;
        std::wstring chosen, old, recommended;
        // Passed in as it stands, not looked up from the drives: several rows say false for E:,
        // although it is an SSD, to keep the SSD question out of the way and reach the space
        // check.
        bool recommendedIsSSD;
        Prompt::Kind kind;
        std::wstring text, acceptPath, log;
    };
    const std::wstring old = L"C:\\tolmira\\QXPlayer9\\";
    const Row rows[] = {
        {"browsed on the old drive", false, L"C:\\New", old, L"E:\\", true, Prompt::None, L"", L"", L"same path "},
        {"browsed on the old drive even when small", false, L"F:\\x", L"F:\\y\\", L"E:\\", false, Prompt::None, L"", L"",
         L"same path "},
        {"on the recommended drive", false, L"E:\\x", old, L"E:\\", true, Prompt::None, L"", L"", L"same best path"},
        {"browsed to a hard disk while an SSD is best", false, L"D:\\Games", old, L"E:\\", true, Prompt::SsdSuggestion,
         ssdText, L"E:\\", L""},
        {"browsed to another SSD", false, L"H:\\Games", old, L"E:\\", true, Prompt::None, L"", L"", L""},
        {"typed: no SSD suggestion", true, L"D:\\Games", old, L"E:\\", true, Prompt::None, L"", L"", L""},
        {"typed on the old drive is still checked", true, L"F:\\x", L"F:\\y\\", L"E:\\", false, Prompt::SpaceSuggestion,
         spaceText(L"E"), L"E:\\", L"left 17G"},
        {"17408 MB is enough", false, L"D:\\x", old, L"E:\\", false, Prompt::None, L"", L"", L""},
        {"below 17408 MB", false, L"F:\\x", old, L"E:\\", false, Prompt::SpaceSuggestion, spaceText(L"E"), L"E:\\",
         L"left 17G"},
        {"exFAT has no usable space", false, L"G:\\x", old, L"E:\\", false, Prompt::SpaceSuggestion, spaceText(L"E"),
         L"E:\\", L"left 17G"},
        {"without a recommendation the old folder is offered", false, L"F:\\x", old, L"", false, Prompt::SpaceSuggestion,
         spaceText(L"C"), old, L"left 17G"},
        {"nothing to offer", true, L"F:\\x", L"", L"", false, Prompt::None, L"", L"", L"left 17G"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new capture for each row, begun before the call, so that a line logged by an earlier
        // row cannot satisfy this one.
        qxtest::LogCapture log;
        Prompt prompt = installpath::suggestAfterChoice(row.typed, row.chosen, row.old, row.recommended,
                                                        row.recommendedIsSSD);
        EXPECT_EQ(prompt.kind, row.kind);
        EXPECT_EQ(prompt.text, row.text);
        EXPECT_EQ(prompt.acceptPath, row.acceptPath);
        if (row.kind != Prompt::None) {
            EXPECT_EQ(prompt.title, L"安装建议");
            EXPECT_EQ(prompt.acceptButton, L"好的");
            EXPECT_EQ(prompt.declineButton, L"不，谢谢");
        }
        // An empty log column means that the log is not checked, not that nothing may be logged.
        if (!row.log.empty()) {
            EXPECT_TRUE(log.has(L"WJDownloaderMainFrame::changePathClac|" + row.log));
        }
    }
}

// The window's sequence: browse to a hard disk, decline the SSD, then take the space suggestion.
TEST(FolderRules, ChoiceFollowedThroughTheAnswers) {
    // F: is neither an SSD nor large enough (1000 MB against 17408), so one choice there can raise
    // both questions in turn.
    FakeDrives drives({drive(L"C:\\", 50000), drive(L"E:\\", 90000, true), drive(L"F:\\", 1000)});
    ProductProfile profile;
    WJDownloaderModel model;
    model.setInstallPath(L"C:\\tolmira\\QXPlayer9\\");
    model.recommendedPath = L"E:\\";
    model.recommendedIsSSD = true;
    // The choice works on this model: each accepted step changes the model's install path, and the
    // next step is judged against it. The order of the calls below therefore matters.
    installpath::InstallFolderChoice choice(model, profile, L"C:\\Program Files");

    EXPECT_EQ(choice.changePathClac(false, L"C:\\Program Files\\Q").kind, Prompt::SystemFolder);
    EXPECT_EQ(model.getInstallPath(), L"C:\\tolmira\\QXPlayer9\\") << "a refused choice changes nothing";
    // This is the current folder written with slashes and no final backslash, so it is ignored: no
    // prompt and no change.
    EXPECT_EQ(choice.changePathClac(false, L"C:/tolmira/QXPlayer9").kind, Prompt::None);

    Prompt ssd = choice.changePathClac(false, L"F:/Games");
    EXPECT_EQ(ssd.kind, Prompt::SsdSuggestion);
    EXPECT_EQ(model.getInstallPath(), L"F:\\Games\\tolmira\\QXPlayer9\\") << "the choice is applied before asking";
    // Declining asks again about the same folder, now as a typed one. The model is already on F:,
    // so as a browsed choice it would end as "same path"; as a typed one it passes over the SSD
    // question and reaches the space check.
    Prompt space = choice.changePathClac(true, L"F:\\Games");  // "不，谢谢"
    EXPECT_EQ(space.kind, Prompt::SpaceSuggestion);
    // The accepted path is just E:\, and the folder rules add the tail to it. The result true
    // tells that the path changed.
    EXPECT_TRUE(choice.onPathChanged(space.acceptPath));  // "好的"
    EXPECT_EQ(model.getInstallPath(), L"E:\\tolmira\\QXPlayer9\\");
    EXPECT_FALSE(choice.onPathChanged(L"E:\\tolmira\\QXPlayer9\\")) << "the same path changes nothing";

    // Typed into the edit box: a usable text goes through the rules, anything else is kept raw.
    EXPECT_EQ(choice.onPathEdited(L"F:\\a\\ \\b").kind, Prompt::None);
    // The part between the backslashes is a single blank, which makes the text unusable, so it is
    // stored without the tail and without a prompt.
    EXPECT_EQ(model.getInstallPath(), L"F:\\a\\ \\b");
    // The recommended drive is still an SSD, yet typing brings the space question, never the SSD
    // one.
    EXPECT_EQ(choice.onPathEdited(L"F:\\Emu").kind, Prompt::SpaceSuggestion);
    EXPECT_EQ(model.getInstallPath(), L"F:\\Emu\\tolmira\\QXPlayer9\\");
}

TEST(FolderRules, InstallClick) {
    qxtest::TempDir existing;  // on drive C:, whose free space the rows give
    // The emulator's file marks a folder as installed; two bytes of content are enough for the
    // check.
    ASSERT_TRUE(qxtest::writeFile(existing.file(L"ruvarevo.exe"), "MZ"));
    // The final backslash matters: the last row passes the same folder without it, is not
    // recognised as an installation, and so fails on its 100 MB.
    const std::wstring installed = existing.path() + L"\\";
    struct Row {
        const char* what;
        bool terms;
        std::wstring path;
        double freeMB;
        bool accepted;
        Prompt::Kind kind;
        std::wstring reason;
    };
    // Each refused row breaks one condition and meets the others, so the prompt shows which check
    // answered. The space limit is inclusive: 4096 MB passes and 4095.99 does not. Refusing for
    // the terms gives no failure reason, unlike the other two.
    const Row rows[] = {
        {"terms not accepted", false, L"D:\\tolmira\\QXPlayer9\\", 90000, false, Prompt::TermsNotAccepted, L""},
        {"unusable path", true, L"Q:\\tolmira\\QXPlayer9\\", 90000, false, Prompt::PathError, L"path_error"},
        {"just below 4096 MB", true, L"C:\\tolmira\\QXPlayer9\\", 4095.99, false, Prompt::SpaceTooLow,
         L"space_notEnough"},
        {"4096 MB", true, L"C:\\tolmira\\QXPlayer9\\", 4096, true, Prompt::None, L""},
        {"an installation already there needs no space", true, installed, 100, true, Prompt::None, L""},
        {"the emulator must be right in the folder", true, existing.path(), 100, false, Prompt::SpaceTooLow,
         L"space_notEnough"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both drives get the row's free space, and Q: is missing, which makes its path unusable.
        // The drives are given anew for each row and end with it.
        FakeDrives drives({drive(L"C:\\", row.freeMB), drive(L"D:\\", row.freeMB)});
        installpath::InstallCheck check = installpath::checkInstallPath(row.terms, row.path);
        EXPECT_EQ(check.accepted, row.accepted);
        EXPECT_EQ(check.prompt.kind, row.kind);
        EXPECT_EQ(check.failureReason, row.reason);
        // The check before the install looks at the path alone: the rows with missing terms or too
        // little space pass it.
        EXPECT_EQ(installpath::checkPathBeforeInstall(row.path).kind,
                  row.kind == Prompt::PathError ? Prompt::PathUnusable : Prompt::None);
    }

    FakeDrives drives({drive(L"C:\\", 100)});
    Prompt low = installpath::checkInstallPath(true, L"C:\\x\\").prompt;
    EXPECT_EQ(low.text, L"该目录可用空间不足4G，模拟器可能运行异常。<n>请清理空间后重试，或者 <c #6666FF>下载云游戏版本<c>");
    EXPECT_EQ(low.title, L"提示");
    EXPECT_EQ(low.acceptButton, L"好的");
    // Space is short on this drive too, so getting the terms prompt shows that the terms are
    // checked first.
    Prompt terms = installpath::checkInstallPath(false, L"C:\\x\\").prompt;
    // The flags tell whether a string is the name of a language entry to be looked up or the text
    // to show. The two can differ within one prompt, as in the unusable-path prompt below, whose
    // title is a name and whose text is literal.
    EXPECT_TRUE(terms.textIsLanguageId && terms.titleIsLanguageId);
    EXPECT_EQ(terms.text + L"|" + terms.title, L"MsgBox_accept_protocol|MsgBox_error");
    Prompt error = installpath::checkInstallPath(true, L"Q:\\x\\").prompt;
    EXPECT_EQ(error.text + L"|" + error.title, L"MsgBox_error_path|MsgBox_error");
    Prompt unusable = installpath::checkPathBeforeInstall(L"Q:\\x\\");
    EXPECT_EQ(unusable.text, L"当前安装路径不可用，请重新选择安装路径");
    EXPECT_TRUE(unusable.titleIsLanguageId && !unusable.textIsLanguageId);
    EXPECT_EQ(unusable.title, L"prompt");
}

// Puts a registry value back as it was (or removes it) at the end of the test.
class SavedRegistryValue {
public:
    // The old value is read here, so the object has to exist before the test writes to the value;
    // otherwise the test's own text would be put back.
    SavedRegistryValue(const std::string& key, const std::string& name)
        : m_key(utility::fromUtf8(key)), m_name(utility::fromUtf8(name)) {
        m_had = read(m_old);
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early.
    ~SavedRegistryValue() {
        if (m_had) {
            write(m_old);
        } else {
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), m_name.c_str());
        }
    }
    // As wide text, the way the installer writes it.
    void set(const std::wstring& value) { ASSERT_EQ(write(value), ERROR_SUCCESS); }

private:
    // Returns false, with text untouched, when the value is absent or is not a string.
    bool read(std::wstring& text) const {
        wchar_t buffer[2048] = {};
        // The last character is kept out of the size offered, so the zeroed buffer always ends
        // with a null.
        DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
        if (::RegGetValueW(HKEY_CURRENT_USER, m_key.c_str(), m_name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
            ERROR_SUCCESS) {
            return false;
        }
        text = buffer;
        return true;
    }
    LONG write(const std::wstring& text) const {
        // The size is in bytes and includes the final null: "5.0.1" is (5 + 1) * 2 = 12 bytes. The
        // call creates the key if it does not exist yet, so the test also works where the product
        // was never installed.
        return ::RegSetKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), m_name.c_str(), REG_SZ, text.c_str(),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    std::wstring m_key, m_name, m_old;
    // Tells a value that was absent from one that was empty; the first is deleted at the end, the
    // second written back.
    bool m_had = false;
};

class ComScope {
public:
    ComScope() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComScope() { ::CoUninitialize(); }
};

// The desktop as a real folder on disk, where the link file can be deleted by its path. The zeroed
// buffer makes a failure an empty string.
std::wstring desktopFolder() {
    wchar_t buffer[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

// The proposal at start-up with real files, registry values and a real desktop shortcut; only the
// drives are given, so that the last step's answer is known.
TEST(InstallProposal, RememberedThenRegistryThenShortcutThenBestDrive) {
    // Shell links are COM objects, so COM has to be ready before the first shortcut is made or
    // read. Declared first, it is also released last.
    ComScope com;
    // C: holds the test's folders; it scores below E:.
    FakeDrives drives({drive(L"C:\\", 1000), drive(L"D:\\", 20000), drive(L"E:\\", 90000, true)});
    qxtest::TempDir dir;
    // Each folder has its part: remembered stays without an emulator, registered gets one and a
    // data folder, linked gets the emulator alone, and bare stays empty.
    const std::wstring remembered = dir.file(L"remembered"), registered = dir.file(L"registered"),
                       linked = dir.file(L"linked"), bare = dir.file(L"bare");
    // A folder name that no ANSI code page holds whole: the installer writes it as wide text.
    const std::wstring wide = dir.file(L"\U00020BB7\u91ce \u9752\u69d0 \u0418\u0433\u0440\u044b");
    // The order counts: CreateDirectoryW makes one level only, so registered has to come before
    // its vms folder.
    for (const std::wstring& folder : {remembered, registered, linked, bare, registered + L"\\vms", wide}) {
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    }
    ASSERT_TRUE(qxtest::writeFile(registered + L"\\ruvarevo.exe", "MZ"));
    ASSERT_TRUE(qxtest::writeFile(wide + L"\\ruvarevo.exe", "MZ"));
    ASSERT_TRUE(qxtest::writeFile(linked + L"\\ruvarevo.exe", "MZ"));

    ProductProfile& profile = ProductProfile::instance();
    // The record of the remembered folder moves into the test's folder, so the user's own record
    // is neither read nor changed.
    profile.setRememberedPathFile(dir.file(L"downloading.ini"));
    SavedRegistryValue installDir("Software\\tolmira\\QXPlayer9", "InstallDir");
    const std::wstring shortcutName = L"\u9752\u69d0\u6a21\u62df\u56689";
    const std::wstring shortcut = desktopFolder() + L"\\" + shortcutName + L".lnk";

    struct Row {
        const char* what;
        std::wstring remembered, registry, shortcutTarget;
        std::wstring installPath, detected, recommended;
        // True exactly where registered wins, since it is the one folder here with a vms folder in
        // it.
        bool existingData;
        std::wstring log;
    };
    const std::wstring best = L"E:\\tolmira\\QXPlayer9\\";
    // The places are tried in the order of the test's name, and the first acceptable one wins. The
    // remembered folder needs no emulator, while the registry's does. Remembered and registry
    // folders come back as written; one from a shortcut is the target cut after its last
    // backslash, so linked\ruvarevo.exe gives linked\.
    const Row rows[] = {
        {"a remembered folder is taken without an emulator in it", remembered, registered,
         linked + L"\\ruvarevo.exe", remembered, remembered, L"E:\\", false, L"read from reg: path is " + remembered},
        {"registry folder with the emulator and its data", L"", registered, linked + L"\\ruvarevo.exe", registered,
         registered, L"E:\\", true, L"read from reg: path is " + registered},
        {"registry folder that the ANSI code page cannot hold", L"", wide, L"", wide, wide, L"E:\\", false,
         L"read from reg: path is " + wide},
        {"registry folder without the emulator: the shortcut", L"", bare, linked + L"\\ruvarevo.exe", linked + L"\\",
         linked + L"\\", L"E:\\", false, L"read player path from shortcut " + linked + L"\\"},
        {"shortcut to a missing target: the best drive", L"", bare, bare + L"\\ruvarevo.exe", best, L"", best, false,
         L"get install path from MaxFreeSpace: " + best},
        {"nothing at all: the best drive", L"", L"", L"", best, L"", best, false, L"read player path from shortcut "},
        // Each place can be written by any program of the user: a folder from there must pass the
        // rules of a typed one, or it counts as absent.
        {"a remembered share is refused", L"\\\\127.0.0.1\\share\\QXPlayer9\\", registered,
         linked + L"\\ruvarevo.exe", registered, registered, L"E:\\", true, L"refused invalid path: \\\\127.0.0.1"},
        {"a remembered folder with a blank part is refused", L"C:\\a\\ \\b\\", registered, L"", registered,
         registered, L"E:\\", true, L"refused invalid path: C:\\a\\ \\b\\"},
        {"a remembered folder on a drive without space is refused", L"Q:\\tolmira\\", registered, L"", registered,
         registered, L"E:\\", true, L"read from reg: path is " + registered},
        {"a registry folder behind the \\\\?\\ prefix is refused", L"", L"\\\\?\\" + registered,
         linked + L"\\ruvarevo.exe", linked + L"\\", linked + L"\\", L"E:\\", false,
         L"refused invalid path: \\\\?\\" + registered},
        {"a registry share is refused before it is looked at", L"", L"\\\\127.0.0.1\\c$\\QXPlayer9", L"", best, L"",
         best, false, L"refused invalid path: \\\\127.0.0.1\\c$\\QXPlayer9"},
        {"a shortcut target behind the \\\\?\\ prefix is refused", L"", L"", L"\\\\?\\" + linked + L"\\ruvarevo.exe",
         best, L"", best, false, L"refused invalid path: \\\\?\\" + linked + L"\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row sets all three places, with empty text or no link for "nothing there", so that
        // nothing is carried over from the row before.
        profile.saveRememberedPath(row.remembered);
        installDir.set(row.registry);
        ::DeleteFileW(shortcut.c_str());
        if (!row.shortcutTarget.empty()) {
            ASSERT_TRUE(helper::disk::createShortcut(shortcutName, L"", linked, row.shortcutTarget, L""));
        }
        // Begun after the row's preparations, so that it holds what the model logs while it makes
        // the proposal.
        qxtest::LogCapture log;
        WJDownloaderModel model;
        model.initFrom(L"C:\\dl\\qxplayer9_com.example.app_1234_a.exe", nullptr);
        EXPECT_EQ(model.installPath, row.installPath);
        EXPECT_EQ(model.detectedInstallPath, row.detected);
        EXPECT_EQ(model.recommendedPath, row.recommended);
        // The best drive is worked out even when a folder was found elsewhere, because the SSD
        // suggestion needs it later; here it is E: in every row.
        EXPECT_TRUE(model.recommendedIsSSD);
        EXPECT_EQ(model.hasExistingData, row.existingData);
        EXPECT_TRUE(log.has(L"WJDownloaderModel::_calcInstallPath|" + row.log));
    }
    ::DeleteFileW(shortcut.c_str());
    // The profile outlives this test, so it must not go on pointing into a temporary folder that
    // is about to disappear.
    profile.setRememberedPathFile(L"");

    // setInstallPath stores the path as given and looks for the data folder each time.
    WJDownloaderModel model;
    // Given without a final backslash here and with one below: the data folder is looked for
    // correctly either way, and a true answer does not stick when the folder changes.
    model.setInstallPath(registered);
    EXPECT_TRUE(model.hasExistingData);
    model.setInstallPath(bare + L"\\");
    EXPECT_FALSE(model.hasExistingData);
    EXPECT_EQ(model.getInstallPath(), bare + L"\\");
}

// A system whose drives all refuse the device queries still gets an absolute folder: the system drive's.
TEST(InstallProposal, WithoutAQualifyingDriveTheSystemDriveIsProposed) {
    // There is plenty of space, so the failed device query is the one reason for this drive not to
    // qualify.
    FakeDrive refusing = drive(L"C:\\", 1000000);
    refusing.hotplugAnswer = helper::disk::DeviceAnswer::QueryFailed;
    FakeDrives drives({refusing});
    qxtest::TempDir dir;
    ProductProfile::instance().setRememberedPathFile(dir.file(L"downloading.ini"));
    SavedRegistryValue installDir("Software\\tolmira\\QXPlayer9", "InstallDir");
    // An empty registry value and a new record file leave these two places without a folder, so
    // the proposal has to go on to the drives.
    installDir.set(L"");
    WJDownloaderModel model;
    model.initFrom(L"C:\\dl\\qxplayer9_com.example.app_1234_a.exe", nullptr);
    // Done before the assertion below, which would otherwise leave the shared profile changed if
    // it failed.
    ProductProfile::instance().setRememberedPathFile(L"");
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GE(::GetWindowsDirectoryW(windows, MAX_PATH), 3u);
    EXPECT_EQ(model.installPath, std::wstring(windows, 3) + L"tolmira\\QXPlayer9\\");
}

// Taking QXPlayer5: the folder is proposed again for its names, and the record takes the QX5 entry.
TEST(InstallProposal, SwitchToTheQX5Entry) {
    FakeDrives drives({drive(L"D:\\", 20000)});
    qxtest::TempDir dir;
    ProductProfile& profile = ProductProfile::instance();
    profile.setRememberedPathFile(dir.file(L"downloading.ini"));
    // The QX5 variant has its own key, without a digit in the name; its install folder and its
    // version are both read from there.
    SavedRegistryValue installDir("Software\\tolmira\\QXPlayer", "InstallDir");
    SavedRegistryValue version("Software\\tolmira\\QXPlayer", "Version");
    // With no recorded folder under this key, the new proposal falls through to the best drive,
    // D:.
    installDir.set(L"");
    version.set(L"5.0.1");
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"tolmiraex"),
                                  R"({"ruv9":{"ver":"9","url":"u9"},"ruv5":{"ver":"5","vershow":"5.0","url":"u5"}})"));

    WJDownloaderModel model;
    // The file has to be named before getPlayerUrl is called, which reads the entries from it.
    model.setConfigOverrideFile(dir.file(L"tolmiraex"));
    model.setInstallPath(L"C:\\somewhere\\");
    model.getPlayerUrl();
    // The entries arrive asynchronously. The switch copies one of them, so it must not run before
    // they are there.
    model.waitForPlayerUrl();
    ASSERT_FALSE(model.getPlayerConfig().downloadUrl.empty());

    // The variant comes first: the switch takes the folder names and the registry key from the
    // profile, and with QX9 still set it would propose a QXPlayer9 folder.
    profile.setVariant(kVariantQX5);
    model.switchToQX5Entry();
    PlayerConfig config = model.getPlayerConfig();
    // Four fields are compared in one string. The ruv5 entry names no spare address, so nothing
    // follows the last bar; a value left over from ruv9 would show here.
    EXPECT_EQ(config.version + L"|" + config.displayVersion + L"|" + config.downloadUrl + L"|" + config.spareUrl,
              L"5|5.0|u5|") << "the entry is copied as it is";
    EXPECT_EQ(model.installedVersion, L"5.0.1");
    EXPECT_EQ(model.installPath, L"D:\\tolmira\\QXPlayer4\\");

    // A key without "Version" leaves no version behind from before the switch.
    ::RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\tolmira\\QXPlayer", "Version");
    // A version is planted so that the test can tell "cleared by the switch" from "never set".
    model.installedVersion = L"9.1.0.0";
    model.switchToQX5Entry();
    EXPECT_EQ(model.installedVersion, L"");
    // The shared profile goes back to QX9, which the other tests take for granted.
    profile.setVariant(kVariantQX9);
    profile.setRememberedPathFile(L"");
}

}  // namespace
