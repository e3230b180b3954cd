// One value of a private-profile (INI) text read and changed as Windows' profile functions do, and the file's bytes as text.
#pragma once

#include <string>

namespace utility {

// The value of key in section (both compared without regard to case, spaces around them ignored);
// found says whether the key was there.
std::wstring iniValue(const std::wstring& text, const std::wstring& section, const std::wstring& key, bool& found);
// The text with key of section set to value: its line replaced, or added at the end of the section, or
// the section added at the end of the text. Every other line stays as it was; lines end in CR LF.
std::wstring iniWithValue(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                          const std::wstring& value);
// A profile file's bytes as text: UTF-16 little-endian after its byte-order mark, else the ANSI code
// page, as the profile functions read them; unicode tells which, so that the file is written back
// the same way.
std::wstring iniTextOf(const std::string& bytes, bool& unicode);
std::string iniBytesOf(const std::wstring& text, bool unicode);

}  // namespace utility
