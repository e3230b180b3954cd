// Rules that read the launch parameters out of the executable's name and the command line.
#pragma once

#include <map>
#include <string>

// The pieces of type_package_openid[_gameid[_mode]]_tail as they stand in the name.
struct ExeNamePieces {
    bool present = false;  // at least four pieces
    std::wstring type, package, openId, gameId, mode;
};

// The parameters kept after each piece passed its test.
struct LaunchParams {
    std::wstring package, openId, gameId, launchMode;
    int variant = 3;
};

// The executable's name from the module path: after the last backslash (else slash), without
// what follows the last full stop.
std::wstring exeFileNameFromPath(const std::wstring& modulePath);
ExeNamePieces splitExeFileName(const std::wstring& exeFileName);
// Variant number of a type keyword (compared lower-cased, whole), or -1.
int variantFromKeyword(const std::wstring& type);
// Applies the piece tests (a package that is no package name counts as absent); currentVariant is kept when the type is no keyword.
LaunchParams decideLaunchParams(const ExeNamePieces& pieces, int currentVariant);
// key=value pieces separated by "|", optionally in enclosing double quotes; keys lower-cased.
std::map<std::wstring, std::wstring> parseLaunchCommandLine(const wchar_t* commandLine);
