// Opening a web address from a dialog's link in the user's browser; tests put a recorder in its place.
#include "ui/BrowserLink.h"

#include "utility/usystem.h"

namespace ui {

namespace {

OpenAddressCall g_openAddress = nullptr;

}  // namespace

bool openInBrowser(const std::wstring& address) {
    return g_openAddress != nullptr ? g_openAddress(address) : utility::usystem::openUrl(address);
}

OpenAddressCall setOpenAddressCall(OpenAddressCall call) {
    OpenAddressCall previous = g_openAddress;
    g_openAddress = call;
    return previous;
}

}  // namespace ui
