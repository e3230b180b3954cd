// Texts for the installer and emulator command lines, as pure functions.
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

// The emulator's program in the install folder, one backslash before its name whether or not the folder
// ends with one: the command line the emulator reads names it exactly as the folder reads.
std::wstring emulatorProgram(const std::wstring& installPath);

// "\"program\"" with " arguments" when there are any.
std::wstring quotedCommandLine(const std::wstring& program, const std::wstring& arguments);
