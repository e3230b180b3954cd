// One value of a profile (INI) file inside a held folder, written through the folder's handle.
#pragma once

#include <string>

#include "utility/HeldFolder.h"

namespace utility {

// Sets key of section in the file name of folder, in the form and encoding the profile functions of
// Windows write: the change goes into a copy (name + ".new") that then replaces the file whole, so
// that a process ended meanwhile leaves the old file or the new one; only when no copy can be put in
// place is the file written in place. A file that is a link or one of several names of a file is not
// read: its name is dropped and the file starts anew. False when nothing was written.
bool writeProfileValueIn(const ufile::HeldFolder& folder, const std::wstring& name, const std::wstring& section,
                         const std::wstring& key, const std::wstring& value);

}  // namespace utility
