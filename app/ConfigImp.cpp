// The machine identifier: kept encrypted in the registry, shared with the emulator.
#include "app/ConfigImp.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <ctime>
#include <vector>

#include "app/AESUtils.h"
#include "app/IdentitySettings.h"
#include "app/MachineIdRules.h"
#include "app/ProductProfile.h"
#include "utility/RegKey.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"
#include "utility/usystem.h"

namespace {

std::wstring toWide(const std::string& ansi) {
    return utility::multiByteToWide(ansi.c_str(), static_cast<int>(ansi.size()), CP_ACP);
}

std::vector<machineid::AdapterAddress> adapterAddresses() {
    std::vector<machineid::AdapterAddress> addresses;
    ULONG size = 0;
    if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return addresses;
    std::vector<unsigned char> buffer(size);
    auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (::GetAdaptersInfo(info, &size) != NO_ERROR) return addresses;
    for (; info != nullptr; info = info->Next) {
        machineid::AdapterAddress address{};
        for (size_t i = 0; i < address.size() && i < info->AddressLength; ++i) address[i] = info->Address[i];
        addresses.push_back(address);
    }
    return addresses;
}

// Reads the emulator's copy under its lock. The emulator holds the lock only briefly, so we retry
// with a short sleep between tries; a lock that stays taken (a hung emulator, or anyone else holding
// the name) must not keep the product from starting, so after a while we go on without the file.
std::string readDataFileLocked() {
    static const char kFn[] = "ConfigImp::getPCIDOld";
    DWORD begin = ::GetTickCount();
    utility::UniqueHandle lock;
    for (;;) {
        lock = utility::usystem::createNamedMutex(identity::kDataFileMutex, true, true);
        if (lock) break;
        DWORD waited = ::GetTickCount() - begin;
        if (waited >= ConfigImp::kDataFileLockWaitMs) {
            writeLog(kFn, __LINE__, L"data file lock not free after %d ms, going on without the file",
                     static_cast<int>(waited));
            return {};
        }
        ::Sleep(10);
    }
    std::string bytes;
    utility::UniqueHandle file(::CreateFileW((utility::ufile::getAppDataFolder(false) + identity::kDataFileName).c_str(),
                                             GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        char buffer[128];
        DWORD read = 0;
        if (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr)) bytes.assign(buffer, read);
    }
    return bytes;  // the lock is released as it goes out of scope
}

}  // namespace

std::string ConfigImp::getPCIDOld() {
    utility::RegKey key;
    if (key.RegRegOpen(HKEY_CURRENT_USER, identity::kRegistryKey, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS) {
        writeLog("ConfigImp::getPCIDOld", __LINE__, L"read rcmac from  user reg error %d",
                 static_cast<int>(::GetLastError()));
    } else {
        std::string plain;
        key.RegRead("pcid", plain);
        if (!plain.empty() && machineid::isValid(plain)) return plain;
    }
    key.close();

    std::string fromFile = machineid::identifierFromDataFile(readDataFileLocked());
    if (!fromFile.empty()) return fromFile;

    std::string id = machineid::hardwareForm(adapterAddresses());
    if (id.empty()) id = utility::usystem::createGuidText();
    if (!machineid::isValid(id)) id = machineid::randomDigits(static_cast<unsigned>(time(nullptr)));
    return id;
}

std::wstring ConfigImp::getPCIDNew() {
    ProductProfile& profile = ProductProfile::instance();
    if (!profile.getMachineId().empty()) return profile.getMachineId();

    std::string id;
    utility::RegKey key;
    if (key.RegRegOpen(HKEY_CURRENT_USER, identity::kRegistryKey, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS) {
        writeLog("ConfigImp::getPCIDNew", __LINE__, L"read pcmac from  user reg error %d",
                 static_cast<int>(::GetLastError()));
    } else {
        std::string stored;
        key.RegRead("pcidex", stored);
        if (!stored.empty()) {
            std::string plain;
            // A failed padding check leaves the raw decryption, which the check characters judge.
            AESUtils::aes_decrypt(utility::base64Decode(stored), plain);
            id = machineid::acceptDecrypted(plain);
        }
    }
    key.close();
    if (!id.empty()) {
        profile.setMachineId(toWide(id));
        return profile.getMachineId();
    }

    id = getPCIDOld();
    profile.setMachineId(toWide(id));
    std::string cipher;
    if (AESUtils::aes_encrypt(machineid::protectedPlain(id), cipher) &&
        key.RegCreate(HKEY_CURRENT_USER, identity::kRegistryKey, KEY_WOW64_64KEY) == ERROR_SUCCESS) {
        key.RegWrite("pcidex", utility::base64Encode(cipher));
    }
    return profile.getMachineId();
}
