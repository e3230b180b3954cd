// Game add-on rules as pure functions: file names, launch and console texts, the launch decision, data.ini keys.
#include "model/AddOnRules.h"

#include <cstdint>
#include <cwctype>

#include "utility/shortcut.h"
#include "utility/ustring.h"

namespace {

// Device names that Windows opens instead of a file, whatever extension follows them.
bool isReservedDeviceName(const std::wstring& name) {
    // Only the part before the first dot counts, so "nul.tar.gz" is tested as "nul". Without a
    // dot, find gives npos and the whole name is taken. Lower-casing lets the one table below
    // match every spelling.
    std::wstring base = utility::toLower(name.substr(0, name.find(L'.')));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    static const wchar_t* const kFixed[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$", L"clock$"};
    for (const wchar_t* reserved : kFixed) {
        if (base == reserved) return true;
    }
    // Exactly one character must follow the prefix: "com1.txt" is reduced to "com1" and refused,
    // while "com10" has five characters and passes.
    if (base.size() == 4 && (base.compare(0, 3, L"com") == 0 || base.compare(0, 3, L"lpt") == 0)) {
        const wchar_t digit = base[3];
        // Windows counts the superscript digits one to three as port numbers too.
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
    }
    return false;
}

}  // namespace

bool isSafeFileName(const std::wstring& name) {
    if (!helper::disk::isPlainFileName(name)) return false;
    // An empty name is caught here too, as the search finds nothing in it. The back() calls below
    // therefore have a last character to read.
    if (name.find_first_not_of(L". ") == std::wstring::npos) return false;
    if (name.back() == L'.' || name.back() == L' ') return false;
    // DEL and the control characters 0x80 to 0x9f are refused separately from the plain-name test
    // above.
    for (wchar_t c : name) {
        if (c == 0x7f || (c >= 0x80 && c <= 0x9f)) return false;
    }
    return !isReservedDeviceName(name);
}

bool isSafeConsoleValue(const std::wstring& text) {
    // Empty text passes, so a caller for whom the argument is required must test for that itself.
    for (wchar_t c : text) {
        if (c == L'"' || std::iswspace(c)) return false;
    }
    return true;
}

// The length counts UTF-16 units: "1234" gives false, "12345" gives true.
bool wantsCampaignDocument(const std::wstring& openId) { return openId.size() > 4 || openId == L"123"; }

// A package shorter than two characters, even an empty one, simply compares unequal. The case must
// match.
bool isMiniGamePackage(const std::wstring& package) { return package.compare(0, 2, L"wx") == 0; }

int64_t leadingNumber(const std::wstring& text) {
    int64_t value = 0;
    for (wchar_t c : text) {
        // A sign or leading blank ends the loop at once, so "-5" gives 0 and "12ab" gives 12.
        if (c < L'0' || c > L'9') break;
        const int digit = c - L'0';
        // Tested before multiplying, because signed overflow is undefined. At 922337203685477580 a
        // next digit 7 still fits and gives INT64_MAX itself; with 8 the bound drops to
        // 922337203685477579 and the result is held.
        if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

std::wstring gameStartText(const std::wstring& package, const std::wstring& gameId) {
    // Tested first, so a mini-game package wins even when a game id is given as well.
    if (isMiniGamePackage(package)) return L"wxappid=" + package;
    if (!gameId.empty()) return L"downloadgameid=" + gameId + L"|package=" + package;
    if (package.empty()) return std::wstring();
    return L"downloadpackage=" + package + L"|package=" + package;
}

// The first matching case decides, so the order of the tests is part of the rule. A game id
// outside mode "1" wins over every add-on, and only the first add-on is looked at.
LaunchPlan planAfterInstall(const std::wstring& gameId, const std::wstring& launchMode, const std::wstring& package,
                            const std::vector<GameAddOn>& addOns, bool succeeded) {
    const bool modeOne = launchMode == L"1";
    if (!gameId.empty() && !modeOne) return {LaunchStep::StartGame, L""};
    if (addOns.empty()) {
        // The outcome of the installation matters only here, where there is neither a game, a
        // package nor an add-on to start.
        if (package.empty() && gameId.empty()) return {succeeded ? LaunchStep::FinishPage : LaunchStep::NoteDone, L""};
        return {LaunchStep::StartGame, L""};
    }
    const GameAddOn& a = addOns.front();
    const std::wstring head = L"apk=" + a.extra + L"|show=true|package=" + a.packageName;
    if (a.fromAppStore) {
        return {LaunchStep::StartText, head + L"|downloadapkurl=" + a.downloadUrl + L";S.package=" + a.packageName +
                                           L";S.appname=" + a.name + L";S.appicon=" + a.pictureUrl + L";S.appsize=96"};
    }
    // In mode "1" the entry's game id is passed over, and its package name and address decide
    // below.
    if (!a.gameId.empty() && !modeOne) return {LaunchStep::StartText, head + L"|downloadgameid=" + a.gameId};
    // What remains after this test has a package name but no address, so the launch text can name
    // the package alone.
    if (a.packageName.empty() || !a.downloadUrl.empty()) return {LaunchStep::DownloadPackages, L""};
    return {LaunchStep::StartText, head + L"|downloadpackage=" + a.packageName};
}

std::wstring miniGameDataText(const std::wstring& package, const std::wstring& name, const std::wstring& icon) {
    return package + L"|" + name + L"|" + icon;
}

// Strictly less, to leave room for the terminator: 255 characters fit, 256 do not.
bool fitsMiniGameBuffer(const std::wstring& text) { return text.size() < kMiniGameBufferChars; }

IconKind shortcutIconKind(const std::wstring& address) {
    // This also keeps size() - 4 below from wrapping around on a short address.
    if (address.size() <= 10) return IconKind::None;
    // Only the very end is compared, so ".PNG" or ".png?x=1" counts as Ico.
    return address.compare(address.size() - 4, 4, L".png") == 0 ? IconKind::Png : IconKind::Ico;
}

// A key is written only where a setting departs from its default branch; otherwise the value
// already in the file stays as it is.
CustomisationPlan planCustomisation(const PresentationSettings& s) {
    CustomisationPlan plan;
    if (!s.adShown) plan.writes.push_back({L"adshow", L"0", false});
    if (s.cleanMode) plan.writes.push_back({L"cleanmodel", L"1", false});
    plan.deleteRunValue = !s.adShown || s.cleanMode;
    if (s.root == RootSetting::Disabled) plan.writes.push_back({L"useroot", L"0", false});
    if (!s.runAppStore) plan.writes.push_back({L"runappstore", L"0", false});
    if (!s.title.empty()) plan.writes.push_back({L"title", s.title, true});
    if (!s.heapSize.empty()) plan.writes.push_back({L"heapsize", s.heapSize, true});
    if (!s.qqLink.empty()) plan.writes.push_back({L"qqlink", s.qqLink, false});
    if (!s.runApp.empty()) plan.writes.push_back({L"runapp", s.runApp, false});
    return plan;
}

// The name is joined unchecked, so it must have passed isSafeFileName first; a separator in it
// would lead to another folder.
std::wstring packageFilePath(const std::wstring& installPath, const std::wstring& name, bool xapk) {
    return installPath + L"\\" + name + (xapk ? L".xapk" : L".apk");
}

// The value stands unquoted, so it must have passed isSafeConsoleValue before.
std::wstring resolutionArguments(const std::wstring& resolution) {
    return L"modify --index 0 --resolution " + resolution;
}

// The quotes keep a path with blanks together as one argument; the path itself must hold no quote.
std::wstring installPackageArguments(const std::wstring& file) {
    return L"installapk --index 0 --filename \"" + file + L"\" --wait --hide";
}

bool ProgressPace::take(DWORD tick, int64_t written, int64_t total) {
    // An unknown total of 0 or less never counts as complete, so such a download is reported by
    // time alone.
    const bool complete = total > 0 && written >= total;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x200 it
    // is 768 ms, still too early. m_any lets the first call through whatever the tick is.
    if (m_any && !complete && tick - m_last < 1000) return false;
    m_any = true;
    m_last = tick;
    return true;
}
