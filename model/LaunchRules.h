// Texts for the installer and emulator command lines, and the desktop-shell rule, as pure functions.
#pragma once

#include <string>

// An Android package name: ASCII letters, digits, "." and "_", at most 255 of them. A package reaches
// the emulator's command line, so a blank or any other sign there could add arguments.
bool isPackageName(const std::wstring& text);

// A text that may stand inside a command line we build: no double quote and no line break, so it can
// neither close its quotes nor add an argument of its own.
bool isSafeCommandText(const std::wstring& text);

// "-silence -downloader -openid=<id> -path=\"<folder>\"": the folder stays whole inside its quotes,
// a final backslash included.
std::wstring installerArguments(const std::wstring& openId, const std::wstring& installFolder);

// "\"program\"" with " arguments" when there are any.
std::wstring quotedCommandLine(const std::wstring& program, const std::wstring& arguments);

// The desktop-user start copies its command line into a buffer of this many characters, terminator
// included: a longer line goes through the shell instead of being cut.
constexpr size_t kDesktopCommandLineChars = 1023;
bool fitsDesktopCommandLine(const std::wstring& commandLine);

// A process is the desktop shell when the text read for it equals the expected shell path exactly
// (case-sensitive) or is the bare name "explorer.exe"; the text is its module path, or its image name
// when the module path cannot be read.
bool isDesktopShellText(const std::wstring& text, const std::wstring& expectedShellPath);
// The text to compare for a process: the module path when it was read, else the snapshot's image name.
std::wstring shellCandidateText(const std::wstring& modulePath, const std::wstring& imageName);
