// Shared pure string functions: code-page conversion, trim, split, key-value pieces, tests, Base64.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace utility {

// length -1 means up to the terminating zero; a null text or another negative length gives "".
std::wstring multiByteToWide(const char* text, int length, unsigned codePage);
std::string wideToMultiByte(const wchar_t* text, int length, unsigned codePage);
std::string ansiToUtf8(const std::string& text);
// The text in the code page only when every character has a form of its own there: no look-alike (best
// fit) and no default character stands in for one. False, and "" in out, otherwise.
bool toExactMultiByte(const std::wstring& text, unsigned codePage, std::string& out);
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

// Only U+0020 counts as a space here: the inputs are file names and command-line pieces.
std::wstring trim(const std::wstring& text);
std::string trim(const std::string& text);
std::wstring toLower(const std::wstring& text);
std::string toLower(const std::string& text);

// Every piece is trimmed; empty pieces stay; empty text or separator gives no pieces.
std::vector<std::wstring> split(const std::wstring& text, const std::wstring& separator);
std::vector<std::string> split(const std::string& text, const std::string& separator);

// key (trimmed, lower-cased) before the first separator, value (trimmed) after it.
std::map<std::wstring, std::wstring> parseKeyValues(const std::vector<std::wstring>& pieces,
                                                    const std::wstring& separator);

bool isDigits(const std::wstring& text);
bool endsWith(const std::wstring& text, const std::wstring& suffix);
bool isPathPrefix(const std::wstring& prefix, const std::wstring& path);
std::string removeSpaces(const std::string& text);

// Standard Base64 ("+", "/", "=" padding) of any bytes.
std::string base64Encode(const std::string& bytes);
// Decoding stops at the first "=" or at the first character outside the alphabet; the bytes of
// the whole groups and of a last partial group before that point are returned.
std::string base64Decode(const std::string& text);

}  // namespace utility
