// The machine identifier: kept encrypted in the registry, shared with the emulator.
#pragma once

#include <string>

class ConfigImp {
public:
    // How long start-up waits for the emulator to let go of its data file before going on without it.
    static constexpr unsigned long kDataFileLockWaitMs = 2000;

    // The identifier; rebuilt and stored again when the stored form is missing or damaged.
    static std::wstring getPCIDNew();
    // An identifier from the older sources: plain registry value, emulator's file, adapters.
    static std::string getPCIDOld();
};
