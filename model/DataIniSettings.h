// One "setting" key of the emulator's "data.ini", written as the emulator reads it.
#pragma once

#include <string>

#include "model/AddOnRules.h"

// A UTF-8 value goes into a file of 8-bit text as exactly its UTF-8 bytes, and every other byte of the
// file stays as it was; the other values as the system's ANSI text, as the profile call would write
// them. A file of wide text (a UTF-16 byte-order mark) is left to the profile call. A value with a line
// break is refused: it would end its line and start keys of its own. A linked name is dropped first, so
// that only the file's own name is written.
void writeDataIniSetting(const std::wstring& iniFile, const ProfileWrite& write);
