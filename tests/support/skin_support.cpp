// Helpers of the toolkit and skin tests: the product's embedded skin, the interface scale, the pump.
#include "support/skin_support.h"

#include "support/test_support.h"

#include "ui/LanguageTable.h"
#include "ui/Toolkit.h"
#include "utility/ustring.h"

namespace qxtest {

// Gives tests the product's own skin by loading its executable as a data file, without running its
// code. The module and the opened skin are kept in function statics and shared by the whole
// process. The scale is global to the toolkit as well, so ScopedScale objects should not be
// nested: the inner one resets to 1.0.
HMODULE productResources() {
    static HMODULE module =
        ::LoadLibraryExW(utility::fromUtf8(QX_PRODUCT_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return module;
}

bool openProductSkin() {
    // Runs once; a failure is remembered too, and later calls return it without trying again.
    static bool opened = [] {
        // The language is chosen before openSkin gets the name of the language table.
        ui::TextMap::instance().setLanguage(L"zh_CN", L"zh_CN");
        return productResources() != nullptr && ui::Toolkit::openSkin(productResources(), 129, L"multi_language.tsv");
    }();
    return opened;
}

ScopedScale::ScopedScale(float scale) { ui::Toolkit::setScale(scale, scale >= 2.0f ? 6 : 3); }
ScopedScale::~ScopedScale() { ui::Toolkit::setScale(1.0f, 0); }

bool pumpWithFilter(const std::function<bool()>& done, DWORD timeoutMs) {
    return pumpUntil(done, timeoutMs, [](MSG* msg) { return ui::Toolkit::translateMessage(msg); });
}

}  // namespace qxtest
