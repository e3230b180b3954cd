// The colour table that layouts address by "bkcolorIndex", with its "colors.ini" override.
#include "ui/ColorTable.h"

#include <cwchar>
#include <cwctype>

namespace ui {

// Turns hexadecimal colour text into AARRGGBB values and keeps a process-wide table of them that
// is read by position. The table starts with built-in colours; loadIni swaps in a complete new
// set, passing the values it finds through parseColor. A failed parse or an index beyond the table
// leaves the caller's argb as it was.
bool parseColor(const std::wstring& text, DWORD& argb) {
    std::wstring digits = !text.empty() && text[0] == L'#' ? text.substr(1) : text;
    if (digits.size() != 6 && digits.size() != 8) return false;
    for (wchar_t c : digits) {
        if (!std::iswxdigit(c)) return false;
    }
    argb = static_cast<DWORD>(std::wcstoul(digits.c_str(), nullptr, 16));
    // Six digits leave the top byte zero, which would mean transparent: "1F1F29" becomes
    // 0xFF1F1F29.
    if (digits.size() == 6) argb |= 0xFF000000u;
    return true;
}

ColorTable& ColorTable::instance() {
    static ColorTable table;
    return table;
}

ColorTable::ColorTable() { reset(); }

void ColorTable::reset() {
    m_colors = {0xFF1F1F29, 0xFF20203A, 0xFF21212E, 0xFF36363D, 0xFF28282E, 0xFF36363D, 0xFF3A3A3E};
}

bool ColorTable::color(size_t index, DWORD& argb) const {
    if (index >= m_colors.size()) return false;
    argb = m_colors[index];
    return true;
}

bool ColorTable::loadIni(const std::wstring& path) {
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    struct Entry {
        const wchar_t* key;
        DWORD fallback;
    };
    // The order is the index that color() takes, so setupLeftBar is index 5.
    static const Entry kEntries[] = {
        {L"mainToolbar", 0xFF06061F}, {L"mainContent", 0xFF20203A}, {L"mainToolbarPopup", 0xFF1F1F39},
        {L"toolbar", 0xFF23232C},     {L"content", 0xFF17171F},     {L"setupLeftBar", 0xFF20203A},
        {L"setupBottomBar", 0xFF36364D},
    };
    m_colors.clear();
    for (const Entry& entry : kEntries) {
        wchar_t value[64] = {};
        ::GetPrivateProfileStringW(L"setting", entry.key, L"", value, 64, path.c_str());
        DWORD argb = entry.fallback;
        // A missing key reads as empty text and keeps its fallback, as does text that parseColor
        // refuses.
        if (value[0] != 0 && !parseColor(value, argb)) argb = entry.fallback;
        m_colors.push_back(argb);
    }
    return true;
}

}  // namespace ui
