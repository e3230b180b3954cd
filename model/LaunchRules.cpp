// Texts for the installer and emulator command lines, as pure functions.
#include "model/LaunchRules.h"

// Checks and builds strings without touching the system. The builders paste their arguments in as
// given and escape nothing, so a text has to pass the checks before it is handed to them.
bool isPackageName(const std::wstring& text) {
    if (text.empty() || text.size() > 255) return false;
    for (wchar_t c : text) {
        const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        if (!letter && !(c >= L'0' && c <= L'9') && c != L'.' && c != L'_') return false;
    }
    return true;
}

bool isSafeCommandText(const std::wstring& text) { return text.find_first_of(L"\"\r\n") == std::wstring::npos; }

std::wstring installerArguments(const std::wstring& openId, const std::wstring& installFolder) {
    return L"-silence -downloader -openid=" + openId + L" -path=\"" + installFolder + L"\"";
}

std::wstring emulatorProgram(const std::wstring& installPath) {
    std::wstring folder = installPath;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder + L"\\ruvarevo.exe";
}

// With no arguments the line ends at the program's closing quote, without a trailing blank.
std::wstring quotedCommandLine(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    return line;
}
