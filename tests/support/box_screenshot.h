// A dialog box as the X display shows it: its screenshot kept in the test screenshot folder, its panel
// whole inside the screen, and each text drawn in a face with its glyphs and cut nowhere.
#pragma once

#include <string>

namespace ui {
class Window;
}

namespace qxtest {

// Captures the box (shown and painted), saves it as fileName and checks its panel and texts.
void checkBoxOnScreen(ui::Window& box, const std::string& label, const std::wstring& fileName);

}  // namespace qxtest
