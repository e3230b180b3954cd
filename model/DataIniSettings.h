// One "setting" key of the emulator's "data.ini", written as the emulator reads it.
#pragma once

#include <string>

#include "model/AddOnRules.h"
#include "utility/HeldFolder.h"

// A UTF-8 value goes into a file of 8-bit text as exactly its UTF-8 bytes, and every other byte of the
// file stays as it was; the other values as the system's ANSI text, as the profile call would write
// them. A file of wide text (a UTF-16 byte-order mark) stays wide, written as the profile call writes it.
// A value with a line break is refused: it would end its line and start keys of its own. The file is
// named in folder and written through its handle; a linked name is replaced, not written through.
void writeDataIniSetting(const utility::ufile::HeldFolder& folder, const std::wstring& name, const ProfileWrite& write);
