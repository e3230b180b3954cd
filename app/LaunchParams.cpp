// Rules that read the launch parameters out of the executable's name and the command line.
#include "app/LaunchParams.h"

#include <vector>

#include "model/LaunchRules.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

// Turns the executable's name and the command line into launch parameters, keeping no state
// between calls. The name is stripped of its folder, cut at underscores and tested piece by piece;
// a piece that fails is left out without spoiling the others. The command line goes its own way
// and comes back as untested pairs, so its caller checks them.
std::wstring exeFileNameFromPath(const std::wstring& modulePath) {
    return utility::ufile::getFileName(modulePath, false);
}

ExeNamePieces splitExeFileName(const std::wstring& exeFileName) {
    ExeNamePieces out;
    std::vector<std::wstring> pieces = utility::split(exeFileName, L"_");
    if (pieces.size() < 4) return out;
    out.present = true;
    out.type = pieces[0];
    out.package = pieces[1];
    out.openId = pieces[2];
    // The last piece is a free tail (browsers add "(1)" to duplicates), so it is never read.
    if (pieces.size() >= 5) out.gameId = pieces[3];
    // "qxplayer9_com.a.b_1234_77_2_x" has six pieces: game 77, mode 2. With five, the fifth is the
    // tail and mode stays empty.
    if (pieces.size() >= 6) out.mode = pieces[4];
    return out;
}

int variantFromKeyword(const std::wstring& type) {
    // The position here is the variant number, which also indexes ProductProfile's name table, so
    // the order must not change.
    static const wchar_t* const kKeywords[] = {L"qxplayer3", L"qxplayer4", L"qxplayer64",
                                               L"qxplayer9", L"qxplayer5", L"qxplayer5(64)"};
    std::wstring lowered = utility::toLower(type);
    for (int i = 0; i < 6; ++i) {
        if (lowered == kKeywords[i]) return i;
    }
    return -1;
}

LaunchParams decideLaunchParams(const ExeNamePieces& pieces, int currentVariant) {
    LaunchParams out;
    out.variant = currentVariant;
    if (pieces.present) {
        if (pieces.openId.size() > 2 && utility::isDigits(pieces.openId)) out.openId = pieces.openId;
        if (pieces.package.size() > 3 && isPackageName(pieces.package)) out.package = pieces.package;
        if (!pieces.gameId.empty() && utility::isDigits(pieces.gameId)) out.gameId = pieces.gameId;
        if (pieces.mode == L"1" || pieces.mode == L"2") out.launchMode = pieces.mode;
        int variant = variantFromKeyword(pieces.type);
        if (variant >= 0) out.variant = variant;
    }
    // Comes after the keyword, which may have just chosen variant 3: "qxplayer9" with the too
    // short openId "12" ends up with 999.
    if (out.openId.empty() && out.variant == 3) out.openId = L"999";
    return out;
}

std::map<std::wstring, std::wstring> parseLaunchCommandLine(const wchar_t* commandLine) {
    if (commandLine == nullptr) return {};
    std::wstring text = commandLine;
    // Each end is tested by itself; a text of five characters or fewer keeps its quotes.
    if (text.size() > 5) {
        if (text.front() == L'"') text.erase(0, 1);
        if (!text.empty() && text.back() == L'"') text.pop_back();
    }
    return utility::parseKeyValues(utility::split(text, L"|"), L"=");
}
