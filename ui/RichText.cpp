// The inline text markup of labels: "<n>" line break, "<c #RRGGBB>...</c>" colour, "<b>...</b>" bold.
#include "ui/RichText.h"

#include "ui/ColorTable.h"
#include "utility/ustring.h"

namespace ui {

// Scans the text once, gathers characters in pending, and turns them into a run when a known tag
// or the end of the text is reached. Open colours form a stack with baseColor at the bottom, bold
// is a depth counter, and flush stamps the gathered text with the state from before the tag.
std::vector<TextRun> parseMarkup(const std::wstring& text, DWORD baseColor) {
    std::vector<TextRun> runs;
    std::vector<DWORD> colors{baseColor};
    int bold = 0;
    std::wstring pending;
    auto flush = [&] {
        if (pending.empty()) return;
        TextRun run;
        run.color = colors.back();
        run.bold = bold > 0;
        // Text split by tags that change nothing rejoins the previous run: "a<b></b>b" gives the
        // single run "ab". A line break is never extended.
        if (!runs.empty() && !runs.back().lineBreak && runs.back().color == run.color && runs.back().bold == run.bold) {
            runs.back().text += pending;
        } else {
            run.text = pending;
            runs.push_back(run);
        }
        pending.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t close = text[i] == L'<' ? text.find(L'>', i) : std::wstring::npos;
        if (close == std::wstring::npos) {
            pending += text[i++];
            continue;
        }
        std::wstring tag = text.substr(i + 1, close - i - 1);
        DWORD color = 0;
        bool known = true;
        if (tag == L"n") {
            flush();
            TextRun lineBreak;
            lineBreak.lineBreak = true;
            runs.push_back(lineBreak);
        } else if (tag == L"b") {
            flush();
            ++bold;
        } else if (tag == L"/b") {
            flush();
            if (bold > 0) --bold;
        } else if (tag == L"c" || tag == L"/c") {
            flush();
            // The base colour is never popped, so a surplus closing tag has no effect and
            // colors.back() stays valid.
            if (colors.size() > 1) colors.pop_back();
        } else if (tag.size() > 2 && tag[0] == L'c' && tag[1] == L' ' && parseColor(utility::trim(tag.substr(2)), color)) {
            flush();
            colors.push_back(color);
        } else {
            known = false;
        }
        if (known) {
            i = close + 1;
        } else {
            // Only the "<" becomes text and scanning resumes right behind it, so "<x<n>" still
            // yields "<x" and a line break.
            pending += text[i++];
        }
    }
    flush();
    return runs;
}

}  // namespace ui
