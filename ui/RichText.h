// The inline text markup of labels: "<n>" line break, "<c #RRGGBB>...</c>" colour, "<b>...</b>" bold.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ui {

struct TextRun {
    std::wstring text;
    DWORD color = 0;  // AARRGGBB
    bool bold = false;
    bool lineBreak = false;  // a run that only ends the line
};

// Splits marked-up text into runs. A colour is "#RRGGBB", "RRGGBB" or eight digits with alpha; "</c>"
// and a bare "<c>" both end the innermost colour. Tags it does not know stay as text.
std::vector<TextRun> parseMarkup(const std::wstring& text, DWORD baseColor);

}  // namespace ui
