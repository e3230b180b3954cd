// One value of a profile (INI) file inside a held folder, written through the folder's handle.
#pragma once

#include <string>

#include "utility/HeldFolder.h"

namespace utility {

// Sets key of section in the file name of folder, in the form and encoding the profile functions of
// Windows write: the change goes into a copy (name + ".new") that then replaces the file whole, so
// that a process ended meanwhile leaves the old file or the new one; only when no copy can be put in
// place is the file written in place. A file that is a link or one of several names of a file is not
// read: its name is dropped and the file starts anew. With wide, the file is written as wide text
// whatever it was (an 8-bit file's lines read as the profile functions read them): the ANSI code page
// has no form for many values. False when nothing was written.
// The bytes of the profile file name in folder: none when it is missing, or a link or one of several
// names of a file (whose name a write then replaces, leaving the file it led to alone). False when it
// cannot be read whole or is larger than a profile file (1 MiB).
bool readProfileBytesIn(const ufile::HeldFolder& folder, const std::wstring& name, std::string& bytes);

bool writeProfileValueIn(const ufile::HeldFolder& folder, const std::wstring& name, const std::wstring& section,
                         const std::wstring& key, const std::wstring& value, bool wide = false);

}  // namespace utility
