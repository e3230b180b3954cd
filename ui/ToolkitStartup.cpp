// The start-up steps of the window toolkit, in the order the entry function runs them.
#include "ui/ToolkitStartup.h"

#include "ui/ColorTable.h"
#include "ui/InterfaceScale.h"
#include "ui/LanguageTable.h"
#include "ui/Toolkit.h"
#include "ui/WJImageControl.h"
#include "utility/ufile.h"

namespace ui {

// Sets up the toolkit's process-wide settings in two steps: the first ends by opening the skin,
// the second adds custom controls and the scale.
void startWindowToolkit(HINSTANCE instance) {
    Toolkit::setInstance(instance);
    TextMap::instance().setLanguage(L"zh_CN", L"zh_CN");
    const std::wstring folder = utility::ufile::getModuleFolder();
    // The names are appended directly, so the folder has to end with a separator.
    Toolkit::setResourceFolder(folder + L"skin");
    ColorTable::instance().loadIni(folder + L"colors.ini");
    Toolkit::openSkin(instance, kSkinResourceId, L"multi_language.tsv");
}

void finishWindowToolkit() {
    Toolkit::setControlFactory([](const std::wstring& className) -> Control* {
        return className == L"WJImageControl" ? new WJImageControl() : nullptr;
    });
    InterfaceScale scale = desktopInterfaceScale();
    // Without scaling the default of 1.0 stays and the image cache is not emptied.
    if (scale.scaling()) Toolkit::setScale(scale.scale, scale.fontOffset);
}

}  // namespace ui
