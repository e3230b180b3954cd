// Rules of the machine identifier, apart from the registry, files and adapters that feed them.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace machineid {

using AdapterAddress = std::array<unsigned char, 8>;

// At least 30 characters once every space is removed.
bool isValid(const std::string& identifier);
// The text that gets encrypted: the identifier and its characters at 6, 12 and 20.
std::string protectedPlain(const std::string& identifier);
// The identifier inside a decryption, or "" when its three check characters do not match or
// what they guard is no valid identifier.
std::string acceptDecrypted(const std::string& plain);
// 12 upper-case hex digits per adapter with a non-zero address, sorted, joined with "|",
// digested; "N-" in front when there are two or more. Empty without adapters.
std::string hardwareForm(const std::vector<AdapterAddress>& addresses);
// The joined text that hardwareForm digests.
std::string joinedAdapterText(const std::vector<AdapterAddress>& addresses);
// The emulator's data file holds the identifier as UTF-16; "" when it holds no valid one.
std::string identifierFromDataFile(const std::string& bytes);
// 32 decimal digits from a generator seeded with seed.
std::string randomDigits(unsigned seed);

}  // namespace machineid
