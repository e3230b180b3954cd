// The colour table that layouts address by "bkcolorIndex", with its "colors.ini" override.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ui {

class ColorTable {
public:
    static ColorTable& instance();
    ColorTable();

    // The AARRGGBB colour at index; false beyond the table.
    bool color(size_t index, DWORD& argb) const;
    size_t size() const { return m_colors.size(); }
    // Rebuilds the table from the section "setting" of the file when it exists; false otherwise.
    bool loadIni(const std::wstring& path);
    void reset();

private:
    std::vector<DWORD> m_colors;
};

// "FF1F1F29" or "#FF1F1F29" (six digits mean opaque); false for anything else.
bool parseColor(const std::wstring& text, DWORD& argb);

}  // namespace ui
