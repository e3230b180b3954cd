// One value of a private-profile (INI) text read and changed as Windows' profile functions do, and the file's bytes as text.
#include "utility/IniText.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "utility/ustring.h"

namespace utility {

namespace {

std::wstring trimmedBlanks(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

bool sameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::vector<std::wstring> linesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(L'\n', at);
        std::wstring line = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
        if (end == std::wstring::npos) break;
        at = end + 1;
    }
    return lines;
}

// The section's name when line is a section header.
bool sectionOf(const std::wstring& line, std::wstring& name) {
    const std::wstring trimmed = trimmedBlanks(line);
    if (trimmed.size() < 2 || trimmed.front() != L'[') return false;
    const size_t close = trimmed.find(L']');
    if (close == std::wstring::npos) return false;
    name = trimmedBlanks(trimmed.substr(1, close - 1));
    return true;
}

// The key and value of a key line.
bool entryOf(const std::wstring& line, std::wstring& key, std::wstring& value) {
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) return false;
    key = trimmedBlanks(line.substr(0, equals));
    value = trimmedBlanks(line.substr(equals + 1));
    return !key.empty();
}

}  // namespace

std::wstring iniValue(const std::wstring& text, const std::wstring& section, const std::wstring& key, bool& found) {
    found = false;
    bool inSection = false;
    for (const std::wstring& line : linesOf(text)) {
        std::wstring name, entryKey, value;
        if (sectionOf(line, name)) {
            inSection = sameName(name, trimmedBlanks(section));
        } else if (inSection && entryOf(line, entryKey, value) && sameName(entryKey, trimmedBlanks(key))) {
            found = true;
            return value;
        }
    }
    return {};
}

std::wstring iniWithValue(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                          const std::wstring& value) {
    std::vector<std::wstring> lines = linesOf(text);
    const std::wstring wantedSection = trimmedBlanks(section), wantedKey = trimmedBlanks(key);
    const std::wstring entry = wantedKey + L"=" + value;
    bool inSection = false, done = false;
    size_t lastOfSection = 0;  // the line after which a new key of the section goes
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::wstring name, entryKey, entryValue;
        if (sectionOf(lines[i], name)) {
            if (inSection) break;  // the section ended without the key
            inSection = sameName(name, wantedSection);
            lastOfSection = i;
        } else if (inSection) {
            if (entryOf(lines[i], entryKey, entryValue) && sameName(entryKey, wantedKey)) {
                lines[i] = entry;
                done = true;
            } else if (!trimmedBlanks(lines[i]).empty()) {
                lastOfSection = i;
            }
        }
    }
    if (!done && inSection) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastOfSection) + 1, entry);
    } else if (!done) {
        if (!lines.empty() && !trimmedBlanks(lines.back()).empty()) lines.push_back(L"");
        lines.push_back(L"[" + wantedSection + L"]");
        lines.push_back(entry);
    }
    std::wstring out;
    for (const std::wstring& line : lines) out += line + L"\r\n";
    return out;
}

std::wstring iniTextOf(const std::string& bytes, bool& unicode) {
    unicode = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
              static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (!unicode) return multiByteToWide(bytes.c_str(), static_cast<int>(bytes.size()), CP_ACP);
    std::wstring text((bytes.size() - 2) / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes.data() + 2, text.size() * sizeof(wchar_t));
    return text;
}

std::string iniBytesOf(const std::wstring& text, bool unicode) {
    if (!unicode) return wideToMultiByte(text.c_str(), static_cast<int>(text.size()), CP_ACP);
    std::string bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return bytes;
}

}  // namespace utility
