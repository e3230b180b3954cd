// Key material that protects the stored machine identifier; the emulator uses the same values.
// Release builds may pass other values (-DQX_PCID_AES_KEY=... -DQX_PCID_AES_IV=...), in step
// with the emulator that reads the same registry value.
#pragma once

#include <string>

#ifndef QX_PCID_AES_KEY
#define QX_PCID_AES_KEY "marrowfen731945"
#endif
#ifndef QX_PCID_AES_IV
#define QX_PCID_AES_IV "5820193746182035"
#endif

namespace identity {

// 16 key bytes: the 15 characters and one zero byte.
inline std::string aesKey() { return std::string(QX_PCID_AES_KEY, 15) + std::string(1, '\0'); }
// 16 ASCII decimal digits, the same for both directions.
inline std::string aesIv() { return std::string(QX_PCID_AES_IV, 16); }

constexpr char kRegistryKey[] = "Software\\qx\\ruvarevo";
constexpr wchar_t kDataFileMutex[] = L"{0FD6A4D5-64F8-4417-8717-FDCFAC4728AE}";
constexpr wchar_t kDataFileName[] = L"\\wendamar_tolmira.data";

}  // namespace identity
