// The start-up steps of the window toolkit, in the order the entry function runs them.
#pragma once

#include <windows.h>

namespace ui {

// Resource id of the skin archive (type "ZIPRES") in the executable.
constexpr UINT kSkinResourceId = 129;

// Module, language "zh_CN", resource folder "<exe folder>skin", "colors.ini", skin archive and
// language table.
void startWindowToolkit(HINSTANCE instance);
// The "WJImageControl" factory and the interface scale of this desktop.
void finishWindowToolkit();

}  // namespace ui
