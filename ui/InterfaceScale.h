// The interface scale chosen from the primary screen's height and the desktop monitor's DPI.
#pragma once

#include <functional>

namespace ui {

struct InterfaceScale {
    float scale = 1.0f;
    int fontOffset = 0;  // added to every font index a control names
    bool scaling() const { return scale > 1.0f; }
};

// readDpi is asked only for screens of 1080 pixels or more; 0 means the DPI could not be read.
InterfaceScale chooseInterfaceScale(int screenHeight, const std::function<unsigned()>& readDpi);
// The same for this machine: primary screen height, effective DPI of the desktop's monitor.
InterfaceScale desktopInterfaceScale();

}  // namespace ui
