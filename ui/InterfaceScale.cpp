// The interface scale chosen from the primary screen's height and the desktop monitor's DPI.
#include "ui/InterfaceScale.h"

#include <windows.h>

#include "utility/usystem.h"

namespace ui {

// A screen below 1080 lines keeps scale 1.0 without asking for the DPI. At 144 DPI the ratio is
// exactly 1.5, which gives 1.5; at 192 DPI it is 2.0, which gives 1.5 on 1080 lines but 2.0 on
// 1440.
InterfaceScale chooseInterfaceScale(int screenHeight, const std::function<unsigned()>& readDpi) {
    InterfaceScale result;
    if (screenHeight < 1080) return result;
    // A DPI that could not be read arrives as 0, so the ratio is 0 and the scale stays 1.0.
    float ratio = static_cast<float>(readDpi()) / 96.0f;
    if (ratio > 1.5f) {
        result.scale = screenHeight < 1440 ? 1.5f : 2.0f;
    } else if (ratio > 1.0f) {
        result.scale = 1.5f;
    }
    if (result.scaling()) result.fontOffset = result.scale >= 2.0f ? 6 : 3;
    return result;
}

InterfaceScale desktopInterfaceScale() {
    return chooseInterfaceScale(::GetSystemMetrics(SM_CYSCREEN), [] {
        UINT dpiX = 0, dpiY = 0;
        return utility::usystem::getMonitorDpi(::GetDesktopWindow(), dpiX, dpiY) ? dpiX : 0u;
    });
}

}  // namespace ui
