// Opening a web address from a dialog's link in the user's browser; tests put a recorder in its place.
#pragma once

#include <string>

namespace ui {

// Opens the address with the shell's "open" operation (web addresses only).
bool openInBrowser(const std::wstring& address);

// What openInBrowser calls; returns the previous one. Null restores the shell.
using OpenAddressCall = bool (*)(const std::wstring& address);
OpenAddressCall setOpenAddressCall(OpenAddressCall call);

}  // namespace ui
