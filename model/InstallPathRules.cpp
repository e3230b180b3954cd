// The install-folder rules the main window applies: a chosen folder, suggestions, the install click.
#include "model/InstallPathRules.h"

#include <windows.h>
#include <shlwapi.h>

#include <utility>

#include "app/ProductProfile.h"
#include "model/WJDownloaderModel.h"
#include "utility/disk.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace installpath {

namespace {

// Turns a chosen folder into the stored install path and decides which prompt, if any, the user
// gets. A choice runs through changePathClac: startChoice ignores, refuses or passes it on,
// onPathChanged rewrites it with applyFolderRules and stores it in the model, and
// suggestAfterChoice compares it with the path stored before. The install click has two separate
// checks that take the path as a parameter. The rules outside InstallFolderChoice keep no state,
// and prompts go back as data.
const char kChangePathFn[] = "WJDownloaderMainFrame::changePathClac";

// Below this the chosen drive is too small for games and downloads; a better drive is offered.
constexpr double kSuggestBelowMB = 17408;
// Below this a new installation is refused.
constexpr double kInstallBelowMB = 4096;

const wchar_t kTitlePrompt[] = L"提示";
const wchar_t kTitleSuggestion[] = L"安装建议";
const wchar_t kButtonOk[] = L"好的";
const wchar_t kButtonNoThanks[] = L"不，谢谢";

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Character by character with every separator skipped on both sides.
bool equalIgnoringSeparators(const std::wstring& a, const std::wstring& b) {
    size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && isSeparator(a[i])) ++i;
        while (j < b.size() && isSeparator(b[j])) ++j;
        // Trailing separators are already skipped here, so "D:\Games\" and "D:/Games" run out
        // together and are equal. It also keeps both indexes in range for the next line.
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (a[i++] != b[j++]) return false;
    }
}

Prompt suggestion(Prompt::Kind kind, std::wstring text, std::wstring acceptPath) {
    Prompt prompt;
    prompt.kind = kind;
    prompt.text = std::move(text);
    prompt.title = kTitleSuggestion;
    prompt.acceptButton = kButtonOk;
    prompt.declineButton = kButtonNoThanks;
    prompt.acceptPath = std::move(acceptPath);
    return prompt;
}

}  // namespace

FolderNames folderNamesOf(const ProductProfile& profile) {
    return FolderNames{profile.getDefaultSubFolder(), profile.getProductName()};
}

std::wstring applyFolderRules(const std::wstring& path, const FolderNames& names) {
    std::wstring p = path;
    // "D:" becomes "D:\" here, which the root test below needs. For an empty path both sides are
    // npos, so nothing is added.
    if (p.rfind(L'\\') != p.size() - 1) p += L'\\';
    if (::PathIsRootW(p.c_str())) {
        p += names.defaultSubFolder;
    } else if (utility::endsWith(utility::toLower(p), L"tolmira\\")) {
        p += names.productName;
    } else if (p.find(L"QXPlayer") == std::wstring::npos && p.find(L"ruvarevo") == std::wstring::npos) {
        // "D:\Games\" becomes "D:\Games\tolmira\QXPlayer9\". A path that already holds one of the
        // two names, in this exact case, is left alone, so applying the rules to their own result
        // does not add the sub-folder twice.
        p += names.defaultSubFolder;
    }
    if (helper::disk::isValidPath(p)) helper::disk::normalizePath(p);
    return p;
}

std::wstring systemFolderGuard() {
    wchar_t system[MAX_PATH + 1] = {};
    UINT length = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    // The length excludes the terminator on success but is the needed buffer size when the buffer
    // is too small, hence the upper bound. "C:\Windows\system32" gives "C:\".
    std::wstring root = length > 0 && length <= MAX_PATH ? std::wstring(system, length).substr(0, 3) : std::wstring();
    return root + L"Program Files";
}

ChoiceStart startChoice(const std::wstring& chosen, const std::wstring& installPath, const std::wstring& guard) {
    ChoiceStart start;
    start.path = chosen;
    // The guard is written with backslashes, so "C:/Program Files/X" has to be converted before
    // the prefix test.
    for (wchar_t& c : start.path) {
        if (c == L'/') c = L'\\';
    }
    // This comes before the guard: choosing the current folder again is ignored without a prompt,
    // even if it lies under the guard.
    if (equalIgnoringSeparators(installPath, start.path)) return start;
    // Case-sensitive as the folder browser writes it: a path typed in lower case passes.
    if (start.path.compare(0, guard.size(), guard) == 0) {
        // The match is a plain prefix, so "C:\Program Files (x86)\X" is refused too. An empty
        // guard would refuse every new choice.
        start.action = ChoiceStart::Refuse;
        start.prompt.kind = Prompt::SystemFolder;
        start.prompt.text = L"安装到系统目录下会影响引擎的运行，请选择新的目录";
        start.prompt.title = kTitlePrompt;
        return start;
    }
    start.action = ChoiceStart::Apply;
    return start;
}

Prompt suggestAfterChoice(bool typed, const std::wstring& chosen, const std::wstring& oldInstallPath,
                          const std::wstring& recommendedPath, bool recommendedIsSSD) {
    const std::wstring drive = chosen.substr(0, 2);
    // A typed choice skips this test. After a declined SSD suggestion the choice comes back as
    // typed, when the stored path is already on the chosen drive; stopping here would lose the
    // space check.
    if (!typed && drive == oldInstallPath.substr(0, 2)) {
        writeLog(kChangePathFn, __LINE__, L"same path ");
        return {};
    }
    if (recommendedPath.size() >= 3 && drive == recommendedPath.substr(0, 2)) {
        writeLog(kChangePathFn, __LINE__, L"same best path");
        return {};
    }
    // Browser choices only, so that declining does not bring the same suggestion up again.
    if (!typed && recommendedIsSSD && !recommendedPath.empty() && !helper::disk::isSSD(drive)) {
        return suggestion(Prompt::SsdSuggestion,
                          L"检测到" + chosen.substr(0, 1) + L"盘是机械硬盘，会使模拟器卡顿、加载慢。需要换成更流畅的固态硬盘(" +
                              recommendedPath.substr(0, 1) + L"盘)吗？",
                          recommendedPath);
    }
    // 17408 MB is 17 * 1024, so exactly 17 GB free passes without a suggestion.
    if (helper::disk::getUsableFreeSpaceMB(chosen) < kSuggestBelowMB) {
        writeLog(kChangePathFn, __LINE__, L"left 17G");
        // Without a recommended drive the path from before the choice is offered. Both operands
        // are wstring lvalues, so this binds to a parameter and copies nothing.
        const std::wstring& target = recommendedPath.empty() ? oldInstallPath : recommendedPath;
        // With no drive to offer there is nothing to suggest.
        if (target.empty()) return {};
        return suggestion(Prompt::SpaceSuggestion,
                          L"该目录磁盘空间不足，会影响安装游戏和下载资源，需要换成空间更大的" + target.substr(0, 1) + L"盘吗？",
                          target);
    }
    return {};
}

Prompt checkPathBeforeInstall(const std::wstring& installPath) {
    Prompt prompt;
    if (helper::disk::isValidPath(installPath)) return prompt;
    prompt.kind = Prompt::PathUnusable;
    prompt.text = L"当前安装路径不可用，请重新选择安装路径";
    prompt.title = L"prompt";
    // Only the title is looked up in the language table; the text above is shown as it stands.
    prompt.titleIsLanguageId = true;
    return prompt;
}

// The order matters: terms, path, existing installation, space. installPath must end in a
// separator, because the program's file name is appended to it directly.
InstallCheck checkInstallPath(bool termsAccepted, const std::wstring& installPath) {
    InstallCheck check;
    if (!termsAccepted) {
        // failureReason stays empty here, so declined terms are not reported as a failed install.
        check.prompt.kind = Prompt::TermsNotAccepted;
        check.prompt.text = L"MsgBox_accept_protocol";
        check.prompt.title = L"MsgBox_error";
        check.prompt.textIsLanguageId = check.prompt.titleIsLanguageId = true;
        return check;
    }
    if (!helper::disk::isValidPath(installPath)) {
        check.prompt.kind = Prompt::PathError;
        check.prompt.text = L"MsgBox_error_path";
        check.prompt.title = L"MsgBox_error";
        check.prompt.textIsLanguageId = check.prompt.titleIsLanguageId = true;
        check.failureReason = L"path_error";
        return check;
    }
    // An installation already there is updated in place: it needs no new space.
    if (utility::ufile::isExist(installPath + L"ruvarevo.exe")) {
        check.accepted = true;
        return check;
    }
    // 4096 MB is 4 * 1024, and exactly that much is accepted.
    if (helper::disk::getFreeSpaceMB(installPath) < kInstallBelowMB) {
        check.prompt.kind = Prompt::SpaceTooLow;
        check.prompt.text = L"该目录可用空间不足4G，模拟器可能运行异常。<n>请清理空间后重试，或者 <c #6666FF>下载云游戏版本<c>";
        check.prompt.title = kTitlePrompt;
        check.prompt.acceptButton = kButtonOk;
        check.failureReason = L"space_notEnough";
        return check;
    }
    check.accepted = true;
    return check;
}

// The model and the profile are held by reference, so both must outlive this object.
InstallFolderChoice::InstallFolderChoice(WJDownloaderModel& model, const ProductProfile& profile, std::wstring guard)
    : m_model(model), m_profile(profile), m_guard(std::move(guard)) {}

bool InstallFolderChoice::onPathChanged(const std::wstring& path) {
    // Exact comparison with the stored path. The rules do not run again on a path that has already
    // been through them.
    if (path == m_model.getInstallPath()) return false;
    m_model.setInstallPath(applyFolderRules(path, folderNamesOf(m_profile)));
    return true;
}

Prompt InstallFolderChoice::changePathClac(bool typed, const std::wstring& path) {
    ChoiceStart start = startChoice(path, m_model.getInstallPath(), m_guard);
    if (start.action == ChoiceStart::Ignore) return {};
    if (start.action == ChoiceStart::Refuse) return start.prompt;
    // Copied before onPathChanged overwrites it; the suggestion needs the earlier drive.
    const std::wstring old = m_model.getInstallPath();
    onPathChanged(start.path);
    return suggestAfterChoice(typed, start.path, old, m_model.recommendedPath, m_model.recommendedIsSSD);
}

Prompt InstallFolderChoice::onPathEdited(const std::wstring& text) {
    if (helper::disk::isValidPath(text)) return changePathClac(true, text);
    m_model.setInstallPath(text);
    return {};
}

}  // namespace installpath
